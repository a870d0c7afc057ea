// The developer's way to put the demo caseload into real data, for trying
// screens against a full roster. It never runs in demo mode, asks before
// writing the set a second time, and then gives the records new ids.
import { invalidateAllCaches } from '../../data/dataCache';
import { bindStorage, type Storage } from '../../data/storage';

export const SAMPLE_ROSTER_SEEDED_AT = 'settings:devSampleRosterSeededAt';

export interface SeedAgainQuestion {
  title: string;
  message: string;
  confirmLabel: string;
}

export const SEED_AGAIN: SeedAgainQuestion = {
  title: 'Seed sample roster again?',
  message: 'The sample roster was already seeded. Seeding again will duplicate all 6 students.',
  confirmLabel: 'Seed again',
};

export type SampleRosterOutcome =
  | { status: 'refused'; message: string }
  | { status: 'cancelled' }
  | { status: 'seeded'; message: string; seededAt: string }
  | { status: 'failed'; message: string };

/** "Last seeded …." for the stored time, or null before the first seeding. */
export function lastSeededText(stored: unknown): string | null {
  if (typeof stored !== 'string' || Number.isNaN(Date.parse(stored))) return null;
  return `Last seeded ${new Date(stored).toLocaleString()}.`;
}

export async function seedSampleRoster({
  storage,
  demoActive,
  confirm,
  now = () => new Date(),
}: {
  storage: Storage;
  demoActive: boolean;
  confirm: (question: SeedAgainQuestion) => Promise<boolean>;
  now?: () => Date;
}): Promise<SampleRosterOutcome> {
  if (demoActive) return { status: 'refused', message: 'Turn off demo mode first. This adds records to your real data.' };
  try {
    const seededBefore = lastSeededText(await storage.realAdapter.get(SAMPLE_ROSTER_SEEDED_AT)) !== null;
    if (seededBefore && !(await confirm(SEED_AGAIN))) return { status: 'cancelled' };
    const { seedDemoData } = await import('./demoDataSet');
    // Bound to the live database for the whole run: it is real data this adds to.
    await seedDemoData(bindStorage(storage, false), { clear: false, freshSessionIds: seededBefore });
    const seededAt = now().toISOString();
    await storage.realAdapter.set(SAMPLE_ROSTER_SEEDED_AT, seededAt);
    invalidateAllCaches();
    return { status: 'seeded', message: 'Sample roster seeded into your real data', seededAt };
  } catch (error) {
    console.error('[settings] Dev sample roster seed failed:', error);
    return { status: 'failed', message: `Seeding failed: ${error instanceof Error ? error.message : String(error)}` };
  }
}
