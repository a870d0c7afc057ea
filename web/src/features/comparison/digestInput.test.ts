// @vitest-environment node
// What the page sends the digest prompt builder for a session: the entry of
// each recording unit and the activity breakdown computed beside it.
import { describe, expect, it } from 'vitest';
import type { Row } from '../../data/runtime';
import { activityBreakdown } from './digestActivityBreakdown';
import { buildAbcDigestEntries, buildIntervalDigestEntries, type DigestEntry } from './digestEntries';
import { digestPromptInput } from './digestPrompts';
import { noNotesDigest } from './crossSessionInputs';
import { abcSession, cells, frequencySession, intervalSession } from './testing/digestSessions';

const unit = { studentName: 'Sam Lee', runPronouns: 'he/him/his', allBehaviorNames: ['On-task', 'Calling out', 'Out of seat'] };
const intervalEntry = (session: Row, pct = 50) => buildIntervalDigestEntries({ ...unit, sessions: [session], intervalTrendData: [{ sessionId: session.id, 'On-task': pct }] })[0];
const frequencyEntry = (session: Row) => buildIntervalDigestEntries({ ...unit, sessions: [session], intervalTrendData: [] })[0];

describe('the activity breakdown of a digest entry', () => {
  const cases: [string, DigestEntry, Row[] | null][] = [
    ['a frequency behaviour bunched in half the time', frequencyEntry(frequencySession('f', [{ label: 'Math', seconds: 300, events: [8] }, { label: 'Recess', seconds: 300, events: [2] }])), [
      { activity: 'Math', timePct: 50, behaviorRates: [{ name: 'Calling out', total: 8, rate: 1.6 }] },
      { activity: 'Recess', timePct: 50, behaviorRates: [{ name: 'Calling out', total: 2, rate: 0.4 }] },
    ]],
    ['a frequency behaviour spread in proportion to time', frequencyEntry(frequencySession('f', [{ label: 'Math', seconds: 300, events: [5] }, { label: 'Recess', seconds: 300, events: [5] }])), null],
    ['a frequency session with a single activity', frequencyEntry(frequencySession('f', [{ label: 'Math', seconds: 600, events: [10] }])), null],
    ['a short activity gets no rate', frequencyEntry(frequencySession('f', [{ label: 'Math', seconds: 570, events: [2] }, { label: 'Line-up', seconds: 30, events: [8] }])), [
      { activity: 'Math', timePct: 95, behaviorRates: [{ name: 'Calling out', total: 2, rate: 0.2 }] },
      { activity: 'Line-up', timePct: 5, behaviorRates: [{ name: 'Calling out', total: 8, rate: null }] },
    ]],
    ['an interval behaviour at 60% and 40%', intervalEntry(intervalSession('i', [{ label: 'Math', cells: cells(6, 4) }, { label: 'Reading', cells: cells(4, 6) }])), [
      { activity: 'Math', timePct: 50, behaviorRates: [{ name: 'On-task', pct: 60 }] },
      { activity: 'Reading', timePct: 50, behaviorRates: [{ name: 'On-task', pct: 40 }] },
    ]],
    ['an activity with 4 scored intervals', intervalEntry(intervalSession('i', [{ label: 'Math', cells: cells(6, 4) }, { label: 'Reading', cells: cells(1, 3, 6) }])), null],
    ['an estimated interval length', intervalEntry(intervalSession('i', [{ label: 'Math', cells: cells(6, 4) }, { label: 'Reading', cells: cells(4, 6) }], { intervalSecSource: 'estimated' })), null],
  ];
  it.each(cases)('%s', (_name, entry, expected) => {
    expect(activityBreakdown(entry)).toEqual(expected);
  });

  it('reports a gap the rounded percentages would hide, decided on the counts', () => {
    // 1 of 6 against 1 of 60 is exactly 15 points, which floating-point division puts just under.
    const entry = intervalEntry(intervalSession('i', [{ label: 'Math', cells: cells(1, 5) }, { label: 'Reading', cells: cells(1, 59) }]));
    expect(activityBreakdown(entry)).toEqual([
      { activity: 'Math', timePct: 9, behaviorRates: [{ name: 'On-task', pct: 17 }] },
      { activity: 'Reading', timePct: 91, behaviorRates: [{ name: 'On-task', pct: 2 }] },
    ]);
  });

  it('keeps the rows within the budget unless the first behaviour alone needs more', () => {
    const nine = Array.from({ length: 9 }, (_, k) => ({ label: `Block ${k + 1}`, seconds: 60, events: [k === 0 ? 20 : 1, k === 1 ? 12 : 1] }));
    const breakdown = activityBreakdown(frequencyEntry(frequencySession('f', nine, ['Calling out', 'Out of seat'])));
    expect(breakdown).toHaveLength(9);
    expect(new Set(breakdown!.flatMap((row) => row.behaviorRates.map((rate) => rate.name)))).toEqual(new Set(['Calling out']));
  });
});

describe('the digest entries', () => {
  it('sends an interval session its percentages from the chart rows and its grid', () => {
    const entry = intervalEntry(intervalSession('i', [{ label: 'Math', cells: cells(1, 3) }]), 25);
    expect(entry).toMatchObject({ id: 'i', method: 'PARTIAL_INTERVAL', intervalCount: 4, intervalSec: 10, behaviorRates: [{ name: 'On-task', pct: 25 }], frequencyEvents: null, behaviors: ['On-task'] });
    expect(noNotesDigest(entry)).toBe('No observer notes were recorded for this session. partial interval observation, 1 minutes: On-task: 25.0%.');
  });

  it('sends a frequency session counts up to the window, under the student’s spelling of each behaviour', () => {
    const session = frequencySession('f', [{ label: 'Math', seconds: 900, events: [12] }], ['on-task '], { observationDuration: 900 });
    const [entry] = buildIntervalDigestEntries({ ...unit, sessions: [session], intervalTrendData: [{ sessionId: 'f', 'On-task': 0.8 }] });
    expect(entry).toMatchObject({ intervalSec: null, intervalCount: 0, data: null, derivedWindowSec: 900, behaviorRates: [{ name: 'On-task', pct: 0.8, count: 12 }] });
    expect(noNotesDigest(entry)).toBe('No observer notes were recorded for this session. frequency observation, 15 minutes: On-task: 12 occurrences (0.8/min).');
    expect(noNotesDigest({ ...entry, behaviorRates: [] })).toBe('No observer notes were recorded for this session. frequency observation, 15 minutes.');
  });

  it('folds refined ABC tags into their umbrella for counting; other entries count nothing', () => {
    const [abc] = buildAbcDigestEntries({ ...unit, sessions: [abcSession('a', '2025-03-18')], intervalTrendData: [] });
    const sent = digestPromptInput(abc);
    const counting = sent.abcCountingEntries as Row[];
    expect((counting[0].consequence as Row).tags).toEqual(['Task ended or reduced']);
    expect(counting[1]).toBe(abc.abcEntries[1]);
    expect(digestPromptInput(frequencyEntry(frequencySession('f', [{ label: 'Math', seconds: 600, events: [1] }]))).abcCountingEntries).toEqual([]);
  });
});
