// Sessions for the digest and cross-session tests: an interval grid split
// between two activities, frequency events over an activity log, an ABC
// session with a refined tag, and the chart rows that go with them.
import type { Row } from '../../../data/runtime';

/** A partial-interval session of 10-second intervals: per activity, the cells of one behaviour in order. */
export function intervalSession(id: string, activities: { label: string; cells: (boolean | null)[] }[], extra: Row = {}): Row {
  const data: (boolean | null)[][] = [];
  const activityLog: Row[] = [];
  for (const { label, cells } of activities) {
    activityLog.push({ activity: label, startElapsed: data.length * 10, endElapsed: (data.length + cells.length) * 10 });
    for (const cell of cells) data.push([cell]);
  }
  return { id, method: 'PARTIAL_INTERVAL', date: '2025-03-04', behaviors: [{ name: 'On-task' }], data, intervalSec: 10, duration: data.length * 10, activityLog, ...extra };
}

export const cells = (occurred: number, notOccurred: number, unscored = 0): (boolean | null)[] => [
  ...Array<boolean>(occurred).fill(true),
  ...Array<boolean>(notOccurred).fill(false),
  ...Array<null>(unscored).fill(null),
];

/** A 600-second frequency session: per activity its span and how many events of each behaviour fall in it. */
export function frequencySession(id: string, activities: { label: string; seconds: number; events: number[] }[], names = ['Calling out'], extra: Row = {}): Row {
  const activityLog: Row[] = [];
  const frequencyEvents: Row[] = [];
  let start = 0;
  for (const { label, seconds, events } of activities) {
    activityLog.push({ activity: label, startElapsed: start, endElapsed: start + seconds });
    events.forEach((count, behaviorIndex) => {
      for (let k = 0; k < count; k++) frequencyEvents.push({ subject: 'target', behaviorIndex, elapsed: start + ((k + 0.5) * seconds) / count });
    });
    start += seconds;
  }
  return { id, method: 'FREQUENCY', date: '2025-03-11', behaviors: names.map((name) => ({ name })), frequencyEvents, duration: start, observationDuration: start, activityLog, ...extra };
}

export function abcSession(id: string, date: string, extra: Row = {}): Row {
  return {
    id,
    method: 'ABC',
    date,
    behaviors: [{ name: 'Elopement' }],
    abcEntries: [
      { id: 'e1', behaviors: ['Elopement'], antecedent: { tags: ['Demand placed'] }, consequence: { tags: ['Task ended', 'Task ended or reduced'], refinedTags: ['Task ended'] } },
      { id: 'e2', behaviors: ['Elopement'], antecedent: { tags: ['Transition'] }, consequence: { tags: ['Adult attention given'] } },
    ],
    ...extra,
  };
}

export const noted = (text: string): Row => ({ observationEntries: [{ role: 'note', text, elapsed: 42 }] });
