// A session returned from the phone with refinement questions still open asks
// them the first time its results are opened, stores the answers and then
// shows the results; the questions come back only when the answers were lost.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { CATEGORY_FAILED_TEXT } from '../../domain/recording/declaredCategories';
import ResultsScreen from './ResultsScreen';
import { openPendingSteps, PENDING_SAVE_FAILED_TEXT } from './pendingRefinement';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const entry = (id: string, c: string[], tagIds?: string[]): Row => ({
  id,
  elapsed: 10,
  timestamp: 1010,
  behaviors: ['Hitting'],
  antecedent: { tags: ['Told no'], text: '' },
  consequence: { tags: c, text: '', ...(tagIds ? { tagIds } : {}) },
  behaviorDescription: '',
  _source: 'companion',
});

const ENTRIES = [entry('e1', ['Task ended or reduced']), entry('e2', ['Gets a sticker'], ['sticker'])];
const TAGS = {
  antecedents: [{ id: 'told-no', label: 'Told no' }],
  consequences: [
    { id: 'task-ended-or-reduced', label: 'Task ended or reduced', category: 'escape' },
    { id: 'sticker', label: 'Gets a sticker', category: null },
  ],
};

async function returned(pending: string[] | null): Promise<SessionRecord> {
  const id = crypto.randomUUID();
  const session: SessionRecord = { id, method: 'ABC', studentId: `st-${id}`, studentName: 'Sam Lee', source: 'companion-untethered' };
  Object.assign(session, { date: '2026-03-02T09:00:00.000Z', behaviors: [{ name: 'Hitting' }], duration: 600, observationDuration: 600 });
  Object.assign(session, { abcTags: TAGS, abcEntries: ENTRIES }, pending ? { refinementPending: pending } : {});
  await storage.sessions.save(session);
  return (await storage.sessions.get(String(session.id)))!;
}

const storedOf = async (id: unknown) => (await storage.sessions.get(String(id)))!;
const resultsShown = () => screen.findByRole('region', { name: 'ABC Entries' });

describe('the open steps of a stored session', () => {
  test.each([
    { listed: ['e1:task-outcome', 'custom:gets a sticker'], open: ['e1:task-outcome', 'custom:gets a sticker'] },
    { listed: ['e1:task-outcome'], open: ['e1:task-outcome'] },
    { listed: ['custom:gets a sticker'], open: ['custom:gets a sticker'] },
    // A key that names no step any more, or an entry that is gone, opens nothing.
    { listed: ['e9:task-outcome', 'custom:a tag no longer used'], open: [] },
    { listed: [], open: [] },
  ])('listed $listed opens $open', async ({ listed, open }) => {
    const session = await returned(listed);
    expect(openPendingSteps(session).steps.map((s) => s.key)).toEqual(open);
  });
});

describe('opening the results of a returned session', () => {
  test('asks the open questions first, stores the answers, then shows the results and asks no more', async () => {
    const write = vi.spyOn(abcTagSets, 'writeDeclaredCategory').mockResolvedValue(undefined as never);
    const session = await returned(['e1:task-outcome', 'custom:gets a sticker']);
    const { unmount } = render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('1 of 2');
    expect(screen.queryByRole('region', { name: 'ABC Entries' })).toBeNull();
    // By keyboard: 2 picks "Break provided", Enter moves on; 2 picks "Attention", Enter completes.
    fireEvent.keyDown(dialog, { key: '2' });
    fireEvent.keyDown(dialog, { key: 'Enter' });
    await waitFor(() => expect(screen.getByRole('dialog').textContent).toContain('2 of 2'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: '2' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    await resultsShown();
    const stored = await storedOf(session.id);
    expect(stored.refinementPending ?? null).toBeNull();
    expect(((stored.abcEntries as Row[])[0].consequence as Row).tags).toEqual(['Break provided']);
    expect((stored.abcTags as typeof TAGS).consequences.find((t) => t.id === 'sticker')?.category).toBe('attention');
    expect(write).toHaveBeenCalledWith('sticker', 'attention', session.studentId);
    unmount();
    render(<ResultsScreen session={stored} openedFromHistory onBack={() => undefined} />);
    await resultsShown();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test.each([
    {
      name: 'a failed save says the questions come back and keeps them',
      fail: 'update' as const,
      notice: PENDING_SAVE_FAILED_TEXT,
      log: '[refine] saving the pending refine answers failed:',
      keptPending: true,
    },
    {
      name: 'a Library that refuses the categories says so, with the answers stored',
      fail: 'library' as const,
      notice: CATEGORY_FAILED_TEXT,
      log: null,
      keptPending: false,
    },
  ])('$name', async ({ fail, notice, log, keptPending }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (fail === 'update') vi.spyOn(storage.sessions, 'update').mockRejectedValueOnce(new Error('database is locked'));
    vi.spyOn(abcTagSets, 'writeDeclaredCategory').mockImplementation(async () => {
      if (fail === 'library') throw new Error('library locked');
      return undefined as never;
    });
    const session = await returned(['custom:gets a sticker']);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    const dialog = await screen.findByRole('dialog');
    fireEvent.keyDown(dialog, { key: '3' });
    fireEvent.keyDown(dialog, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe(notice);
    await resultsShown();
    if (log) expect(error).toHaveBeenCalledWith(log, expect.any(Error));
    expect(((await storedOf(session.id)).refinementPending ?? null) !== null).toBe(keptPending);
  });

  test('with nothing left to ask the stored keys are cleared and the results open at once', async () => {
    const session = await returned(['e9:task-outcome']);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    await resultsShown();
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(async () => expect((await storedOf(session.id)).refinementPending ?? null).toBeNull());
  });

  test('a failed read is logged and the results open as they are', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const session = await returned(['e1:task-outcome']);
    vi.spyOn(storage.sessions, 'get').mockRejectedValueOnce(new Error('database is locked'));
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    await resultsShown();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(error).toHaveBeenCalledWith('[refine] reading the pending refine questions failed:', expect.any(Error));
  });
});
