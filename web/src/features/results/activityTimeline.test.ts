// @vitest-environment node
// The activity timeline editor's rules: boundaries keep 5 seconds from their
// neighbours, cuts lie more than 10 seconds inside, custom names keep one
// spelling, and touching segments of one activity merge.
import { describe, expect, it } from 'vitest';
import {
  addActivityAtMiddle,
  assignActivity,
  boundaryStep,
  customNameChoices,
  customNameFor,
  cutSegment,
  lanesOf,
  moveBoundary,
  recordedEventTimes,
  snapDragTime,
  toActivityLog,
  toSegments,
  type Segment,
} from './activityTimeline';

const seg = (activity: string, start: number, end: number, text: string | null = null): Segment => ({ activity, text, start, end });

describe('segments of a log', () => {
  it('end at their own end, else at the next start, else at the session end', () => {
    const log = [
      { activity: 'whole-group', text: null, startElapsed: 0, endElapsed: null },
      { activity: 'other', text: 'Recess', startElapsed: 100, endElapsed: 200 },
      { activity: 'independent', text: null, startElapsed: 250, endElapsed: null },
    ];
    expect(toSegments(log, 600, 'whole-group')).toEqual([seg('whole-group', 0, 100), seg('other', 100, 200, 'Recess'), seg('independent', 250, 600)]);
    expect(toSegments([], 600, 'whole-group')).toEqual([seg('whole-group', 0, 600)]);
    expect(lanesOf([seg('a', 0, 10), seg('other', 10, 20, 'Recess'), seg('a', 20, 30), seg('other', 30, 40, 'recess')])).toEqual([
      { activity: 'a', text: null },
      { activity: 'other', text: 'Recess' },
    ]);
  });
});

describe('boundaries', () => {
  const two = [seg('a', 0, 100), seg('b', 100, 200)];
  it.each([
    ['moved within both neighbours', 150, 150],
    ['stopped 5 seconds inside the right neighbour', 197, 195],
    ['stopped 5 seconds inside the left neighbour', 3, 5],
  ])('%s', (_name, to, at) => {
    const moved = moveBoundary(two, 0, to);
    expect([moved[0].end, moved[1].start]).toEqual([at, at]);
  });
  it('steps by the interval length, four times with Shift', () => {
    expect([boundaryStep(15, false), boundaryStep(15, true), boundaryStep(null, false), boundaryStep(null, true)]).toEqual([15, 60, 5, 20]);
  });
});

describe('cuts and additions', () => {
  it('cuts only more than 10 seconds inside a segment', () => {
    expect(cutSegment([seg('a', 0, 100)], 0, 10)).toBeNull();
    expect(cutSegment([seg('a', 0, 100)], 0, 90)).toBeNull();
    expect(cutSegment([seg('a', 0, 100)], 0, 11)).toEqual([seg('a', 0, 11), seg('a', 11, 100)]);
  });
  it('adds an activity at the middle of the session, kept inside the segment there', () => {
    expect(addActivityAtMiddle([seg('a', 0, 600)], 600)).toEqual({ segments: [seg('a', 0, 300), seg('a', 300, 600)], index: 1 });
    // The middle falls 4 s into a segment: the split moves to 10 s inside it.
    expect(addActivityAtMiddle([seg('a', 0, 296), seg('b', 296, 600)], 600)).toEqual({ segments: [seg('a', 0, 296), seg('b', 296, 306), seg('b', 306, 600)], index: 2 });
    expect(addActivityAtMiddle([seg('a', 0, 295), seg('b', 295, 305), seg('c', 305, 600)], 600)).toBeNull();
  });
});

describe('choosing an activity', () => {
  const segments = [seg('a', 0, 100), seg('other', 100, 200, 'Recess'), seg('b', 200, 300), seg('other', 300, 400, 'Recess')];
  it('merges with a neighbour of the same activity', () => {
    expect(assignActivity(segments, 2, { custom: 'recess' }).map((s) => [s.activity, s.text, s.start, s.end])).toEqual([
      ['a', null, 0, 100],
      ['other', 'Recess', 100, 400],
    ]);
  });
  it('renames every segment when the segment’s own name is retyped in another case', () => {
    expect(assignActivity(segments, 1, { custom: 'RECESS' }).filter((s) => s.activity === 'other').map((s) => s.text)).toEqual(['RECESS', 'RECESS']);
  });
  it('stores whole seconds', () => {
    expect(toActivityLog([seg('a', 0, 99.6), seg('a', 99.6, 200.2)])).toEqual([{ activity: 'a', text: null, startElapsed: 0, endElapsed: 200 }]);
  });
});

describe('custom names', () => {
  const segments = [seg('a', 0, 100), seg('other', 100, 200, 'Recess'), seg('b', 200, 300), seg('other', 300, 400, 'Recess'), seg('other', 400, 500, 'Art')];
  it.each([
    ['the own name in another case renames every segment of it', 1, 'rECESS', { name: 'rECESS', renames: true }, ['rECESS', 'rECESS', 'Art']],
    ['a name of the session in another case keeps the session’s spelling (and merges with the touching one)', 4, 'recess', { name: 'Recess', renames: false }, ['Recess', 'Recess']],
    ['a built-in stretch given a session name in another case takes its spelling', 2, 'ART', { name: 'Art', renames: false }, ['Recess', 'Art', 'Recess', 'Art']],
    ['a new name is taken as typed, spaces tidied', 0, '  Snack   time ', { name: 'Snack time', renames: false }, ['Snack time', 'Recess', 'Recess', 'Art']],
    ['an empty name changes nothing', 0, '   ', null, ['Recess', 'Recess', 'Art']],
  ])('%s', (_name, i, typed, chosen, names) => {
    expect(customNameFor(segments, i, typed)).toEqual(chosen);
    expect(assignActivity(segments, i, { custom: typed }).filter((s) => s.activity === 'other').map((s) => s.text)).toEqual(names);
  });

  it('offers the recent names first, then the session’s, once each ignoring case', () => {
    expect(customNameChoices(['Library', 'recess', 'Lunch'], segments)).toEqual(['Library', 'recess', 'Lunch', 'Art']);
    expect(customNameChoices([], segments)).toEqual(['Recess', 'Art']);
  });
});

describe('dragging a boundary', () => {
  // 600 s over 600 px: one pixel a second.
  const base = { lengthSec: 600, pxPerSec: 1, eventTimes: [100, 212, 590], intervalSec: null };
  it.each([
    ['lands on an event 12 px away', 112, base, 100],
    ['lands on the nearer of two events in reach', 205, { ...base, eventTimes: [196, 212] }, 212],
    ['steps by 5 s when the nearest event is 13 px away', 113, base, 115],
    ['steps by the interval length for interval sessions', 131, { ...base, eventTimes: [], intervalSec: 20 }, 140],
    ['measures the 12 px on the screen: at 2 px a second an event 7 s away is too far', 107, { ...base, pxPerSec: 2 }, 105],
    ['lands on an event at the session end', 598, base, 590],
    ['stays within the session past its end', 640, { ...base, eventTimes: [] }, 600],
    ['stays within the session before its start', -30, { ...base, eventTimes: [] }, 0],
    ['ignores events outside the session', 603, { ...base, eventTimes: [605] }, 600],
  ])('%s', (_name, raw, options, expected) => {
    expect(snapDragTime(raw, options)).toBe(expected);
  });

  it('collects the times of what was recorded', () => {
    expect(
      recordedEventTimes({
        frequencyEvents: [{ elapsed: 30 }, { elapsed: 'x' }],
        abcEntries: [{ elapsed: 12 }],
        durationEntries: [{ startElapsed: 40, endElapsed: 55 }],
        latencyEntries: [{ promptElapsed: 70, responseElapsed: null }],
        logEntries: [{ elapsed: 30 }],
      }),
    ).toEqual([12, 30, 40, 55, 70]);
  });
});
