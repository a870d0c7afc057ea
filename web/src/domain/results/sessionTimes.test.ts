// @vitest-environment node
// Changing a saved session's times: the trims of live recordings (what is
// kept, what is lost and what the confirmation says), the refusals, and the
// plain moves of sessions typed in by hand.
import { describe, expect, it } from 'vitest';
import type { Row } from '../../data/runtime';
import {
  commitTimeEdit,
  NO_COMPLETE_INTERVALS_MESSAGE,
  NO_RECORDED_TIME_MESSAGE,
  NOT_SAVED_MESSAGE,
  PAIRED_MESSAGE,
  planTrim,
  spanText,
  TIME_FORMAT_MESSAGE,
  TIME_ORDER_MESSAGE,
  type TrimPlan,
} from './sessionTimes';

// Local times, as the observer types them.
const at = (h: number, m: number, s = 0) => new Date(2026, 2, 2, h, m, s).getTime();
const iso = (ms: number) => new Date(ms).toISOString();
const START = at(9, 0);

const interval = (extra: Row = {}): Row => ({
  id: 'i',
  method: 'PARTIAL_INTERVAL',
  date: iso(START),
  duration: 1800,
  observationDuration: 1800,
  intervalSec: 20,
  behaviors: [{ name: 'Off task' }],
  data: Array.from({ length: 90 }, (_, i) => [i % 2 === 0]),
  pauses: [],
  ...extra,
});

const frequency = (extra: Row = {}): Row => ({
  id: 'f',
  method: 'FREQUENCY',
  date: iso(START),
  duration: 1800,
  observationDuration: 1800,
  behaviors: [{ name: 'Out of seat' }, { name: 'Calling out' }],
  peerEnabled: true,
  frequencyEvents: [
    { id: 'a', subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 100 },
    { id: 'b', subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 1300 },
    { id: 'c', subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 1400 },
    { id: 'd', subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 1500 },
    { id: 'e', subject: 'target', behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 1250 },
    { id: 'f', subject: 'peer', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 1210 },
    { id: 'g', subject: 'peer', behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 1799 },
  ],
  pauses: [],
  ...extra,
});

const saved = (plan: TrimPlan) => {
  if (plan.kind !== 'save') throw new Error(`expected a save, got ${JSON.stringify(plan)}`);
  return plan;
};

describe('trimming a live recording', () => {
  type Refusal = [name: string, stored: Row | null, start: number, end: number, message: string, paired?: boolean];
  const refusals: Refusal[] = [
    ['a session that is not stored', null, at(9, 5), at(9, 20), NOT_SAVED_MESSAGE],
    ['a session paired for agreement', interval(), at(9, 5), at(9, 20), PAIRED_MESSAGE, true],
    ['a start before the recording', interval(), at(8, 55), at(9, 20), 'Choose times within the recorded session: 9:00–9:30 AM.'],
    ['an end after the recording', interval(), at(9, 5), at(9, 45), 'Choose times within the recorded session: 9:00–9:30 AM.'],
    // 45-second intervals: 9:01 is 60 s in (first whole interval starts at 90 s), 9:02 is 120 s in (the 2nd ends at 90 s).
    ['a window holding no whole interval', interval({ intervalSec: 45, data: Array.from({ length: 40 }, () => [true]) }), at(9, 1), at(9, 2), NO_COMPLETE_INTERVALS_MESSAGE],
    [
      'a window that lies inside a pause',
      frequency({ observationDuration: 1500, pauses: [{ start: iso(at(9, 10)), end: iso(at(9, 15)), reason: 'observer' }] }),
      at(9, 11),
      at(9, 14),
      NO_RECORDED_TIME_MESSAGE,
    ],
  ];
  it.each(refusals)('refuses %s', (_name, stored, start, end, message, paired) => {
    expect(planTrim(stored, start, end, { paired })).toEqual({ kind: 'refused', message });
  });

  it('counts times retyped within their own minutes as unchanged', () => {
    const stored = interval({ date: iso(at(9, 0, 20)), duration: 1780 });
    expect(planTrim(stored, at(9, 0), at(9, 30))).toEqual({ kind: 'unchanged' });
    expect(commitTimeEdit(stored, { start: '09:00', end: '09:30' }, { start: '09:00', end: '09:30' })).toEqual({ kind: 'none' });
  });

  it('keeps whole intervals from a multiple of the peer cycle, and shows the snapped span with seconds', () => {
    const stored = interval({ peerEnabled: true, peerEveryN: 5, logEntries: [{ id: 'n1', text: 'early', elapsed: 30, interval: 1 }, { id: 'n2', text: 'later', elapsed: 130, interval: 6 }] });
    const plan = saved(planTrim(stored, at(9, 1, 10), at(9, 30)));
    // 70 s in: the first whole interval is the 5th (index 4), moved up to index 5.
    expect(plan.patch.intervalCount).toBe(85);
    expect(plan.patch.data).toEqual((stored.data as unknown[]).slice(5));
    expect(plan.patch.date).toBe(iso(at(9, 1, 40)));
    expect(plan.patch.duration).toBe(1700);
    expect(plan.patch.observationDuration).toBe(1700);
    expect(plan.patch.logEntries).toEqual([{ id: 'n2', text: 'later', elapsed: 30, interval: 1 }]);
    expect(plan.confirmation).toEqual({
      title: 'Delete recorded intervals?',
      confirm: 'Delete intervals',
      body: '5 intervals and 1 note will be permanently deleted, including any that cross the new start time. Only complete intervals are kept, so the session will cover 9:01:40–9:30:00 AM.',
    });
  });

  it('cuts events per behaviour and names the peer events apart', () => {
    const plan = saved(planTrim(frequency(), at(9, 0), at(9, 20)));
    expect((plan.patch.frequencyEvents as Row[]).map((e) => e.id)).toEqual(['a']);
    expect(plan.loss.targetEvents).toEqual([
      { index: 0, name: 'Out of seat', count: 3 },
      { index: 1, name: 'Calling out', count: 1 },
    ]);
    expect(plan.confirmation).toEqual({
      title: 'Delete recorded events?',
      confirm: 'Delete events',
      body: '3 Out of seat events, 1 Calling out event and 2 peer comparison events after 9:20 AM will be permanently deleted. The session will cover 9:00–9:20 AM.',
    });
    expect(plan.patch).toMatchObject({ date: iso(START), duration: 1200, observationDuration: 1200 });
  });

  it('calls a single behaviour’s events student events when peer events go too, and shifts what is kept', () => {
    const stored = frequency({ behaviors: [{ name: 'Out of seat' }], frequencyEvents: [
      { id: 'a', subject: 'target', behaviorIndex: 0, elapsed: 100 },
      { id: 'b', subject: 'target', behaviorIndex: 0, elapsed: 700 },
      { id: 'p', subject: 'peer', behaviorIndex: 0, elapsed: 200 },
      { id: 'n', subject: 'target', behaviorIndex: 0 },
    ] });
    const plan = saved(planTrim(stored, at(9, 5), at(9, 30)));
    expect(plan.patch.frequencyEvents).toEqual([
      { id: 'b', subject: 'target', behaviorIndex: 0, elapsed: 400 },
      { id: 'n', subject: 'target', behaviorIndex: 0 },
    ]);
    expect(plan.confirmation?.body).toBe('1 student event and 1 peer comparison event before 9:05 AM will be permanently deleted. The session will cover 9:05–9:30 AM.');
  });

  it('cuts at the start of a pause that holds the new end', () => {
    const pause = { start: iso(at(9, 10)), end: iso(at(9, 15)), reason: 'observer' };
    const stored: Row = {
      id: 'd',
      method: 'DURATION',
      date: iso(START),
      duration: 1800,
      observationDuration: 1500,
      behaviors: [{ name: 'Out of seat' }],
      pauses: [pause],
      durationEntries: [
        { behaviorIndex: 0, behaviorName: 'Out of seat', startElapsed: 100, endElapsed: 700, duration: 600, timestamp: iso(at(9, 1, 40)) },
        { behaviorIndex: 0, behaviorName: 'Out of seat', startElapsed: 900, endElapsed: 950, duration: 50, timestamp: iso(at(9, 20)) },
      ],
    };
    const plan = saved(planTrim(stored, at(9, 0), at(9, 12)));
    expect(plan.patch).toMatchObject({ date: iso(START), duration: 600, observationDuration: 600, pauses: [] });
    expect(plan.patch.durationEntries).toEqual([
      { behaviorIndex: 0, behaviorName: 'Out of seat', startElapsed: 100, endElapsed: 600, duration: 500, timestamp: iso(at(9, 1, 40)), durationWindowClip: { start: false, end: true }, endTimestamp: iso(at(9, 10)) },
    ]);
    expect(plan.confirmation?.title).toBe('Delete recorded episodes?');
    expect(plan.confirmation?.body).toBe('1 episode after 9:10 AM will be permanently deleted. The session will cover 9:00–9:10 AM.');
  });

  it('clips an episode that crosses a cut start and drops trials outside, renumbering the rest', () => {
    const latency: Row = {
      id: 'l',
      method: 'LATENCY',
      date: iso(START),
      duration: 1800,
      observationDuration: 1800,
      behaviors: [{ name: 'Starts work' }],
      latencyEntries: [
        { trialNumber: 1, promptElapsed: 100, responseElapsed: 103, latency: 3, noResponse: false },
        { trialNumber: 2, promptElapsed: 400, responseElapsed: null, latency: null, noResponse: true },
        { trialNumber: 3, promptElapsed: 290, responseElapsed: 310, latency: 20, noResponse: false },
        { trialNumber: 4, promptElapsed: 700, responseElapsed: 702.5, latency: 2.5, noResponse: false },
      ],
    };
    const plan = saved(planTrim(latency, at(9, 5), at(9, 30)));
    expect(plan.patch.latencyEntries).toEqual([
      { trialNumber: 1, promptElapsed: 100, responseElapsed: null, latency: null, noResponse: true },
      { trialNumber: 2, promptElapsed: 400, responseElapsed: 402.5, latency: 2.5, noResponse: false },
    ]);
    expect(plan.confirmation).toEqual({
      title: 'Delete recorded trials?',
      confirm: 'Delete trials',
      body: '2 trials before 9:05 AM will be permanently deleted. The session will cover 9:05–9:30 AM.',
    });

    const duration: Row = { ...latency, method: 'DURATION', latencyEntries: [], durationEntries: [{ behaviorIndex: 0, startElapsed: 200, endElapsed: 500, duration: 300, timestamp: iso(at(9, 3, 20)) }] };
    const clipped = saved(planTrim(duration, at(9, 5), at(9, 30)));
    expect(clipped.patch.durationEntries).toEqual([{ behaviorIndex: 0, startElapsed: 0, endElapsed: 200, duration: 200, timestamp: iso(at(9, 5)), durationWindowClip: { start: true, end: false } }]);
    // Clipping loses no episode, so nothing needs confirming.
    expect(clipped.confirmation).toBeNull();
  });

  it('asks about notes alone when only notes are lost, and judges ABC entries by their trustworthy timestamp', () => {
    const stored: Row = {
      id: 'a',
      method: 'ABC',
      date: iso(START),
      duration: 1800,
      observationDuration: 1800,
      behaviors: [{ name: 'Yelling' }],
      abcEntries: [
        // Its elapsed says inside, its desktop timestamp says before the new start.
        { id: 'x', elapsed: 400, timestamp: at(9, 4), _source: 'desktop' },
        { id: 'y', elapsed: 400, timestamp: at(9, 4), _source: 'desktop', _timeEdited: true },
      ],
      logEntries: [{ id: 'n', text: 'left room', elapsed: 30 }],
    };
    const plan = saved(planTrim(stored, at(9, 5), at(9, 30)));
    expect((plan.patch.abcEntries as Row[]).map((e) => [e.id, e.elapsed])).toEqual([['y', 100]]);
    expect(plan.confirmation?.title).toBe('Delete recorded entries?');

    const notesOnly = saved(planTrim({ ...stored, abcEntries: [] }, at(9, 5), at(9, 30)));
    expect(notesOnly.confirmation).toEqual({
      title: 'Delete recorded notes?',
      confirm: 'Delete notes',
      body: '1 note before 9:05 AM will be permanently deleted. The session will cover 9:05–9:30 AM.',
    });
  });

  it('writes a trim that loses nothing without a confirmation', () => {
    const plan = saved(planTrim(frequency({ frequencyEvents: [] }), at(9, 2), at(9, 28)));
    expect(plan.confirmation).toBeNull();
    expect(plan.patch).toMatchObject({ date: iso(at(9, 2)), duration: 1560, observationDuration: 1560, dateOnly: false });
  });
});

describe('committing the time fields', () => {
  const manual: Row = {
    id: 'm',
    source: 'manual',
    method: 'ABC',
    date: iso(at(10, 0)),
    duration: 1200,
    abcEntries: [{ id: 'e', elapsed: 90, timestamp: at(10, 1, 30) }],
  };
  type Case = [name: string, session: Row, typed: [string, string], opened: [string, string], expected: unknown];
  const cases: Case[] = [
    ['no change', manual, ['10:00', '10:20'], ['10:00', '10:20'], { kind: 'none' }],
    ['a malformed time', manual, ['13.00', '13:20'], ['10:00', '10:20'], { kind: 'refused', message: TIME_FORMAT_MESSAGE }],
    ['an hour past 23', manual, ['24:00', '13:20'], ['10:00', '10:20'], { kind: 'refused', message: TIME_FORMAT_MESSAGE }],
    ['an emptied field', manual, ['', '13:20'], ['10:00', '10:20'], { kind: 'refused', message: TIME_FORMAT_MESSAGE }],
    ['an end before the start', manual, ['13:00', '12:20'], ['10:00', '10:20'], { kind: 'refused', message: TIME_ORDER_MESSAGE }],
    [
      'a hand-typed session moved whole',
      manual,
      ['13:00', '13:20'],
      ['10:00', '10:20'],
      { kind: 'moved', patch: { date: iso(at(13, 0)), duration: 1200, dateOnly: false, abcEntries: [{ id: 'e', elapsed: 90, timestamp: at(13, 1, 30) }] } },
    ],
    ['an untimed session left empty', { ...manual, dateOnly: true, date: '2026-03-02' }, ['', ''], ['', ''], { kind: 'none' }],
    [
      'an untimed session given only a start',
      { ...manual, dateOnly: true, date: '2026-03-02', abcEntries: [] },
      ['14:00', ''],
      ['', ''],
      { kind: 'moved', patch: { date: iso(at(14, 0)), duration: 1200, dateOnly: false } },
    ],
    [
      'an untimed session given only an end',
      { ...manual, dateOnly: true, date: '2026-03-02', abcEntries: [] },
      ['', '14:00'],
      ['', ''],
      { kind: 'moved', patch: { date: iso(at(13, 40)), duration: 1200, dateOnly: false } },
    ],
    ['a live recording goes to the trim', interval(), ['09:05', '09:30'], ['09:00', '09:30'], { kind: 'trim', startMs: at(9, 5), endMs: START + 1800_000 }],
  ];
  it.each(cases)('%s', (_name, session, typed, opened, expected) => {
    expect(commitTimeEdit(session, { start: typed[0], end: typed[1] }, { start: opened[0], end: opened[1] })).toEqual(expected);
  });

  it('keeps the seconds of an unchanged field', () => {
    const session = { ...manual, date: iso(at(10, 0, 20)), duration: 1170 };
    expect(commitTimeEdit(session, { start: '10:00', end: '10:10' }, { start: '10:00', end: '10:20' })).toMatchObject({ kind: 'moved', patch: { date: iso(at(10, 0, 20)), duration: 580 } });
  });

  it('refuses to move a session with pauses to where nothing was recorded', () => {
    const paused = { ...manual, pauses: [{ start: iso(at(10, 5)), end: iso(at(10, 6)), reason: 'observer' }] };
    expect(commitTimeEdit(paused, { start: '13:00', end: '13:20' }, { start: '10:00', end: '10:20' })).toEqual({ kind: 'refused', message: NO_RECORDED_TIME_MESSAGE });
  });
});

describe('span text', () => {
  it.each([
    [at(9, 5), at(9, 35), false, '9:05–9:35 AM'],
    [at(11, 50), at(12, 10), false, '11:50 AM–12:10 PM'],
    [at(9, 1, 40), at(9, 30), true, '9:01:40–9:30:00 AM'],
  ])('%#', (a, b, seconds, text) => expect(spanText(a, b, seconds)).toBe(text));
});
