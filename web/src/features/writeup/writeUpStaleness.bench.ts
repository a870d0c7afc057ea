// Telling drafted passages out of date after one edit, over a student's 20
// selected sessions of 50 ABC entries each, every entry and session drafted:
// each round edits one entry of the next session, as the editor would.
// Run: cd web && npx vitest bench --run src/features/writeup/writeUpStaleness.bench.ts
import { bench, describe } from 'vitest';
import { staleEventInserts, staleSessionInserts, type EventInsertRef, type SessionInsertRecord } from './writeUpDrafting';
import { buildEventAtomInputs, buildSessionWriteUpInput } from './writeUpInputs';
import { abcSession, side } from './writeUpSessions.fixture';
import { hashSessionInput } from '../../domain/writeup/writeUpWording';

type Row = Record<string, unknown>;

const SESSIONS = 20;
const ENTRIES = 50;
const BEHAVIORS = ['Out of seat', 'Calling out', 'Eloping'];

const sessions = Array.from({ length: SESSIONS }, (_, s) =>
  abcSession({
    id: `session-${s}`,
    abcEntries: Array.from({ length: ENTRIES }, (_, e) => ({
      id: `e${e}`,
      elapsed: 30 * e,
      behaviors: e % 7 === 0 ? BEHAVIORS.slice(0, 2) : [BEHAVIORS[e % 3]],
      behaviorDescription: `left the room toward the door, try ${e}`,
      antecedent: side(e % 2 ? 'asked to start worksheet' : ''),
      consequence: side('teacher redirected'),
    })),
  }),
);
const student = { pronouns: 'he/him' };
const inserts: EventInsertRef[] = sessions.flatMap((session) =>
  [...buildEventAtomInputs(session, student.pronouns)].map(([entryId, atom]) => ({
    insertId: `${String(session.id)}/${entryId}`,
    sessionId: String(session.id),
    entryId,
    digest: atom.digest,
  })),
);
const records: Record<string, SessionInsertRecord> = Object.fromEntries(
  sessions.map((session) => [
    `section-${String(session.id)}`,
    {
      sourceBlock: 'session',
      behaviors: [],
      sessionBasis: { selectedSessionIds: [String(session.id)] },
      sessionInputDigest: hashSessionInput(buildSessionWriteUpInput({ session, student })),
      insertedAt: '2026-03-03T10:00:00.000Z',
    },
  ]),
);

let round = 0;
function edited(): Row[] {
  const at = round++ % SESSIONS;
  const entries = sessions[at].abcEntries as Row[];
  const edit = { ...entries[0], behaviorDescription: `edit ${round}` };
  sessions[at] = { ...sessions[at], abcEntries: [edit, ...entries.slice(1)] };
  return sessions;
}

describe(`staleness after one edit, ${SESSIONS} sessions × ${ENTRIES} entries`, () => {
  bench('event and session write-ups', () => {
    const current = edited();
    staleEventInserts({ inserts, sessions: current, pronouns: student.pronouns, review: true, logLabel: 'event inputs unavailable:' });
    staleSessionInserts({ records, selectedSessions: current, student, review: true });
  });
  bench('baseline: every session derived again', () => {
    const fresh = edited().map((session) => ({ ...session }));
    staleEventInserts({ inserts, sessions: fresh, pronouns: student.pronouns, review: true, logLabel: 'event inputs unavailable:' });
    staleSessionInserts({ records, selectedSessions: fresh, student, review: true });
  });
});
