// The developer's sample roster over the in-memory backend: real data only,
// refused in demo mode, asked again before a second seeding.
import { beforeEach, expect, test, vi } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { SAMPLE_ROSTER_SEEDED_AT, SEED_AGAIN, seedSampleRoster } from './sampleRoster';

beforeEach(() => localStorage.clear());

const liveCounts = async (storage: ReturnType<typeof memoryStorage>['storage']) => ({
  students: (await storage.students.list({ includeArchived: true, isDemo: false })).length,
  demoStudents: (await storage.students.list({ includeArchived: true, isDemo: true })).length,
});

test('refused while demo mode is on; nothing written', async () => {
  const { storage } = memoryStorage(true);
  const confirm = vi.fn(async () => true);
  expect(await seedSampleRoster({ storage, demoActive: true, confirm })).toEqual({
    status: 'refused',
    message: 'Turn off demo mode first. This adds records to your real data.',
  });
  expect(await liveCounts(storage)).toEqual({ students: 0, demoStudents: 0 });
  expect(confirm).not.toHaveBeenCalled();
});

test('the first seeding writes the live database and stores its time; a second asks and then duplicates with new ids', async () => {
  const { storage } = memoryStorage(false);
  const at = new Date('2026-03-02T10:00:00.000Z');
  const confirm = vi.fn(async () => true);
  expect(await seedSampleRoster({ storage, demoActive: false, confirm, now: () => at })).toMatchObject({ status: 'seeded', message: 'Sample roster seeded into your real data' });
  expect(confirm).not.toHaveBeenCalled();
  expect(await storage.realAdapter.get(SAMPLE_ROSTER_SEEDED_AT)).toBe(at.toISOString());
  expect(await liveCounts(storage)).toEqual({ students: 6, demoStudents: 0 });

  const decline = vi.fn(async () => false);
  expect(await seedSampleRoster({ storage, demoActive: false, confirm: decline })).toEqual({ status: 'cancelled' });
  expect(decline).toHaveBeenCalledWith(SEED_AGAIN);
  expect((await liveCounts(storage)).students).toBe(6);

  expect((await seedSampleRoster({ storage, demoActive: false, confirm })).status).toBe('seeded');
  expect(confirm).toHaveBeenCalledWith(SEED_AGAIN);
  expect(await liveCounts(storage)).toEqual({ students: 12, demoStudents: 0 });
  expect(await storage.sessions.list({ includeArchived: true })).toHaveLength(60);
  expect(await storage.rooms.list()).toHaveLength(1);
});

test('a failing write is reported with its message', async () => {
  const { storage } = memoryStorage(false);
  const original = console.error;
  console.error = () => {};
  const failing = { ...storage, realAdapter: { ...storage.realAdapter, get: async () => Promise.reject(new Error('database is locked')) } } as typeof storage;
  expect(await seedSampleRoster({ storage: failing, demoActive: false, confirm: async () => true })).toEqual({ status: 'failed', message: 'Seeding failed: database is locked' });
  console.error = original;
});
