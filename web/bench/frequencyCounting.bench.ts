// A one-hour frequency session with 5,000 events: the count matrix a read
// derives, and the counting statistics the results views take from the events.
// Run with `npx vitest bench --run bench/frequencyCounting.bench.ts`.
import { bench, describe } from 'vitest';
import { withFrequencyMatrix } from '../src/data/records/session';
import {
  countsByBin,
  cumulativeCounts,
  eventGaps,
  eventStretches,
  frequencyRate,
} from '../src/data/records/frequencyCounting';

const HOUR = 3600;
const BEHAVIORS = 5;
const EVENTS = 5000;

// A fixed pseudo-random sequence, so every run measures the same session.
let seed = 20260105;
const next = () => {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 2 ** 32;
};

const events = Array.from({ length: EVENTS }, (_v, i) => {
  const behaviorIndex = Math.floor(next() * BEHAVIORS);
  return {
    id: `e${i}`,
    behaviorIndex,
    behaviorName: `Behavior ${behaviorIndex + 1}`,
    elapsed: Math.floor(next() * HOUR),
    subject: next() < 0.8 ? 'target' : 'peer',
    timestamp: '2026-01-05T09:00:00.000Z',
    source: 'keyboard',
  };
}).sort((a, b) => a.elapsed - b.elapsed);

const activityLog = [
  { activity: 'whole-group', startElapsed: 0, endElapsed: 900 },
  { activity: 'independent', startElapsed: 900, endElapsed: 2100 },
  { activity: 'transition', startElapsed: 2100, endElapsed: 2280 },
  { activity: 'other', text: 'Centers', startElapsed: 2280, endElapsed: null },
];
const activities = ['whole-group', 'independent', 'transition', 'Centers'];

const session = {
  id: 'bench',
  method: 'FREQUENCY',
  behaviors: Array.from({ length: BEHAVIORS }, (_v, i) => ({ name: `Behavior ${i + 1}` })),
  frequencyEvents: events,
  data: [],
  peerData: null,
  intervalSec: null,
  observationDuration: HOUR,
  duration: HOUR,
  peerEnabled: true,
  activityLog,
};

function statistics(): number {
  let sink = 0;
  for (const subject of ['target', 'peer']) {
    sink += countsByBin(events, 15, HOUR, BEHAVIORS, subject).length;
    for (let b = 0; b < BEHAVIORS; b++) {
      sink += frequencyRate(events, HOUR, b, subject).total;
      for (const activity of activities) sink += frequencyRate(events, HOUR, b, subject, activity, activityLog).total;
      sink += frequencyRate(events, HOUR, b, subject, undefined, activityLog, true).total;
      sink += cumulativeCounts(events, b, subject, HOUR).length;
      sink += eventGaps(events, b, subject, HOUR).gaps.length;
      sink += eventStretches(events, b, HOUR, subject).stretches.length;
    }
  }
  return sink;
}

describe('one-hour frequency session, 5,000 events, 5 behaviours, target and peer', () => {
  bench('count matrix derived on read', () => {
    withFrequencyMatrix(session);
  });
  bench('counts per bin and statistics of every behaviour', () => {
    withFrequencyMatrix(session);
    statistics();
  });
});
