// The fictional caseload that demo mode shows. Every write names the demo
// database explicitly, so a seeding or clearing can never reach live records
// whatever the page-wide flag says while it runs.
import type { Storage } from '../storage';

export const DEMO_DATA_VERSION = 64;

const DEMO = { isDemo: true } as const;

const CASES = [
  { key: 'heroEscapeId', name: 'Jordan Avery', grade: '3', school: 'Demo Elementary', pronouns: 'he/him/his' },
  { key: 'case_0012', name: 'Mia Chen', grade: '2', school: 'Demo Elementary', pronouns: 'she/her/hers' },
  { key: 'case_0070', name: 'Leo Park', grade: '4', school: 'Demo Elementary', pronouns: 'he/him/his' },
  { key: 'case_0062', name: 'Ava Rossi', grade: '1', school: 'Demo Elementary', pronouns: 'she/her/hers' },
  { key: 'case_0229', name: 'Sam Ortiz', grade: '5', school: 'Demo Middle', pronouns: 'they/them/theirs' },
  { key: 'case_0050', name: 'Noah Singh', grade: '3', school: 'Demo Elementary', pronouns: 'he/him/his' },
] as const;

export async function clearDemoData(storage: Storage): Promise<void> {
  const students = (await storage.students.list({ includeArchived: true, isDemo: true })) ?? [];
  for (const student of students) {
    await storage.students.deleteIn(String(student.id), DEMO);
  }
}

export async function seedDemoData(storage: Storage, { clear = false } = {}): Promise<Record<string, string>> {
  if (clear) await clearDemoData(storage);
  const ids: Record<string, string> = {};
  for (const fixture of CASES) {
    const { key, ...student } = fixture;
    ids[key] = await storage.students.saveIn({ ...student, notes: 'Fictional student for demo mode.' }, DEMO);
  }
  return ids;
}
