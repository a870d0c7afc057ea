// A returned journal of 5,000 phone commands: the check (parse, numbering,
// digest) and the replay through the recording engines, for an interval grid
// and a frequency session.
// Run with `npx vitest bench --run bench/journalReplay.bench.ts`.
import { bench, describe } from 'vitest';
import { checkJournal } from '../src/features/companion/journal/journalCheck';
import { replayCommands, type ReplayConfig } from '../src/features/companion/journal/replay';
import { journalText } from '../src/features/companion/testing';

const COMMANDS = 5000;
const T0 = Date.UTC(2026, 11, 20, 9, 0, 0);
const behaviors = [1, 2, 3, 4, 5].map((n) => ({ name: `Behavior ${n}` }));

// A fixed pseudo-random sequence, so every run measures the same journal.
let seed = 20261220;
const next = () => {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 2 ** 32;
};

const commands = Array.from({ length: COMMANDS }, (_v, i) => {
  const roll = next();
  const body =
    roll < 0.9 ? { cmd: 'mark', target: 1 + Math.floor(next() * 5) } : roll < 0.95 ? { cmd: 'undo' } : { cmd: 'activity_change', activity: next() < 0.5 ? 'small-group' : 'transition' };
  return { seq: i + 2, session_token: 'bench-token-1', ts_ms: T0 + Math.floor((i * 3600_000) / COMMANDS), ...body };
});
const header = { session_token: 'bench-token-1', start_ts_ms: T0, packet: { label: 'Bench', manifest: { kind: 'interval' } } };
const text = await journalText(header, commands);

const base: ReplayConfig = {
  method: 'PARTIAL_INTERVAL',
  behaviors,
  abcTags: { antecedents: [], consequences: [] },
  intervalSec: 10,
  totalIntervals: 360,
  plannedDurationSec: 3600,
  startTimeMs: T0,
  endTimeMs: T0 + 3600_000,
  transcripts: {},
};
const frequency: ReplayConfig = { ...base, method: 'FREQUENCY', intervalSec: 0, totalIntervals: 0 };

describe('journal of 5,000 commands', () => {
  bench('check and replay, partial interval (360 intervals)', async () => {
    const checked = await checkJournal(text);
    replayCommands(checked.commands, base);
  });
  bench('check and replay, frequency', async () => {
    const checked = await checkJournal(text);
    replayCommands(checked.commands, frequency);
  });
  bench('check only', async () => {
    await checkJournal(text);
  });
});
