// Small stored sessions, one per exhibit kind, as a reader would meet them in
// a report: two duration behaviours, a dozen latency trials with two left
// unanswered, an ABC session with a refined umbrella tag, a manual summary
// of mixed measures, an interval session with tracked activities, and
// frequency sessions with and without a counted peer.
import type { Row } from '../../data/runtime';
import { buildSessionResults, type SessionResults } from '../../domain/results/resultsRecord';

const DATE = '2026-03-05T09:00:00';

export function durationSession(overrides: Row = {}): Row {
  const episode = (behaviorIndex: number, behaviorName: string, start: number, length: number) => ({
    id: `d${start}`,
    behaviorIndex,
    behaviorName,
    startElapsed: start,
    endElapsed: start + length,
    duration: length,
  });
  return {
    id: 'duration',
    method: 'DURATION',
    date: DATE,
    studentName: 'Avery Lin',
    behaviors: [{ name: 'Task refusal' }, { name: 'Out of seat' }],
    durationEntries: [
      episode(0, 'Task refusal', 30, 95),
      episode(1, 'Out of seat', 200, 40),
      episode(0, 'Task refusal', 410, 180),
      episode(1, 'Out of seat', 700, 12),
      episode(0, 'Task refusal', 905, 60),
    ],
    observationDuration: 1199.6,
    duration: 1199.6,
    ...overrides,
  };
}

export function latencySession(): Row {
  const latencies = [4.2, 6.8, null, 3.1, 9.5, 2.4, 5.0, null, 7.7, 3.9, 4.6, 12.3];
  return {
    id: 'latency',
    method: 'LATENCY',
    date: DATE,
    studentName: 'Avery Lin',
    behaviors: [{ name: 'Begins task' }],
    latencyStimulus: 'Teacher gives a written direction.',
    latencyEntries: latencies.map((latency, i) => ({
      id: `t${i}`,
      trialNumber: i + 1,
      behaviorName: 'Begins task',
      promptElapsed: 60 + i * 90,
      ...(latency === null ? { noResponse: true } : { responseElapsed: 60 + i * 90 + latency, latency }),
    })),
    observationDuration: 1200,
    duration: 1200,
  };
}

export function abcSession(): Row {
  const entry = (i: number, behaviors: string[], antecedent: string[], consequence: string[], refined: string[] = [], text = '') => ({
    id: `abc${i}`,
    behaviors,
    antecedent: { tags: antecedent, text },
    consequence: { tags: consequence, refinedTags: refined },
  });
  return {
    id: 'abc',
    method: 'ABC',
    date: DATE,
    studentName: 'Avery Lin',
    behaviors: [{ name: 'Calling out' }, { name: 'Leaves seat' }],
    abcEntries: [
      entry(1, ['Calling out'], ['Task/direction given'], ['Task ended or reduced']),
      entry(2, ['Calling out'], ['Task/direction given'], ['Break provided'], ['Break provided']),
      entry(3, ['Calling out'], ['Transition/change in activity'], ['Break provided'], ['Break provided']),
      entry(4, ['Calling out'], ['Task/direction given', 'Adult attention diverted to another student'], ['Demand lowered'], ['Demand lowered']),
      entry(5, ['Calling out'], [], ['Corrective attention'], [], 'Asked to read aloud in front of the class'),
      entry(6, ['Calling out'], ['Task/direction given'], ['Peer attention']),
      entry(7, ['Leaves seat'], ['Transition/change in activity'], ['Peer attention']),
      entry(8, ['Leaves seat'], [], []),
    ],
    observationDuration: 1800,
    duration: 1800,
  };
}

export function manualSummarySession(): Row {
  return {
    id: 'manual',
    method: 'PARTIAL_INTERVAL',
    sessionKind: 'manual-summary',
    date: '2026-03-05',
    studentName: 'Avery Lin',
    summaryData: {
      sessionDurationMin: 30,
      behaviors: [
        { name: 'Off-task behavior during independent seatwork', type: 'percentage', value: 40 },
        { name: 'Calling out', type: 'percentage', value: 12.5 },
        { name: 'Hand-raising', type: 'frequency', value: 7 },
        { name: 'Out of seat', type: 'duration', value: 4.5 },
      ],
    },
  };
}

/** Forty 15-second intervals of two behaviours over three activities, with a peer every fourth interval. */
export function intervalActivitySession(): Row {
  const data = Array.from({ length: 40 }, (_, i) => [i % 3 === 0, i % 5 === 0 || i > 30]);
  return {
    id: 'interval',
    method: 'PARTIAL_INTERVAL',
    date: DATE,
    studentName: 'Avery Lin',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
    data,
    intervalSec: 15,
    peerEnabled: true,
    peerEveryN: 4,
    activityLog: [
      { activity: 'large-group', startElapsed: 0, endElapsed: 180 },
      { activity: 'independent', startElapsed: 180, endElapsed: 420 },
      { activity: 'other', text: 'Read-aloud on the carpet', startElapsed: 420, endElapsed: 600 },
    ],
    activitySet: { id: 'set-general', name: 'General', activities: [] },
    observationDuration: 600,
    duration: 600,
  };
}

/** A frequency session: `count` marks spread over the behaviours, some by the peer when one is counted. */
export function frequencySession(options: { behaviors?: string[]; peer?: boolean; count?: number; seconds?: number; names?: string } = {}): Row {
  const names = options.behaviors ?? ['Calling out', 'Out of seat'];
  const seconds = options.seconds ?? 1800;
  const count = options.count ?? 60;
  let seed = 99;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const events = Array.from({ length: count }, (_, k) => ({
    id: `f${k}`,
    subject: options.peer && random() < 0.3 ? 'peer' : 'target',
    behaviorIndex: Math.floor(random() * names.length),
    behaviorName: '',
    elapsed: Math.floor(random() * seconds),
    timestamp: '',
    source: 'keyboard',
  })).sort((a, b) => a.elapsed - b.elapsed);
  return {
    id: 'frequency',
    method: 'FREQUENCY',
    date: DATE,
    studentName: options.names ?? 'Avery Lin',
    behaviors: names.map((name) => ({ name })),
    frequencyEvents: events,
    peerEnabled: options.peer === true,
    intervalSec: 15,
    observationDuration: seconds,
    duration: seconds,
  };
}

export const resultsOf = (session: Row): SessionResults => buildSessionResults(session, { interventions: [] });
