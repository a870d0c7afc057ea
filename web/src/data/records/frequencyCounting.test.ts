// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import {
  activityCoverage,
  countEvents,
  countsByBin,
  cumulativeCounts,
  eventGaps,
  eventMatches,
  eventStretches,
  frequencyRate,
  frequencyRatesByActivity,
} from './frequencyCounting';

const ev = (elapsed: number, behaviorIndex = 0, subject = 'target') => ({ elapsed, behaviorIndex, subject });

describe('matching events', () => {
  test.each([
    ['same subject', ev(5), { subject: 'target' }, true],
    ['other subject', ev(5, 0, 'peer'), { subject: 'target' }, false],
    ['other behaviour', ev(5, 1), { subject: 'target', behaviorIndex: 0 }, false],
    ['behaviour beyond the count', ev(5, 2), { subject: 'target', behaviorCount: 2 }, false],
    ['fractional behaviour', ev(5, 0.5), { subject: 'target', behaviorCount: 2 }, false],
    ['behaviour past a fractional count less one', ev(5, 2), { subject: 'target', behaviorCount: 2.5 }, false],
    ['at the end of the range', ev(10), { subject: 'target', to: 10 }, false],
    ['at the start of the range', ev(3), { subject: 'target', from: 3 }, true],
    ['negative time with a negative from', ev(-1), { subject: 'target', from: -5 }, false],
    ['time not a number', { ...ev(0), elapsed: '4' }, { subject: 'target' }, false],
    ['infinite time', ev(Infinity), { subject: 'target' }, false],
    ['not an object', null, { subject: 'target' }, false],
  ])('%s', (_name, event, filter, expected) => {
    expect(eventMatches(event, filter)).toBe(expected);
  });
});

describe('counts per bin', () => {
  test('events fall in the row of their bin; the end of the session is outside it', () => {
    const events = [ev(0), ev(14.9), ev(15), ev(29, 1), ev(44, 1), ev(45), ev(12, 0, 'peer'), ev(3, 2)];
    expect(countsByBin(events, 15, 45, 2)).toEqual([
      [2, 0],
      [1, 1],
      [0, 1],
    ]);
    expect(countsByBin(events, 15, 45, 2, 'peer')).toEqual([
      [1, 0],
      [0, 0],
      [0, 0],
    ]);
  });

  test.each([
    ['a part bin becomes a row', 20, 2, 1],
    ['a session of 0 s has no rows', 0, 0, 1],
    ['a negative length has no rows', -5, 0, 1],
    ['no behaviours gives empty rows', 30, 2, 0],
  ])('%s', (_name, total, rows, behaviours) => {
    const matrix = countsByBin([ev(1)], 15, total, behaviours);
    expect(matrix).toHaveLength(rows);
    for (const row of matrix) expect(row).toHaveLength(behaviours);
  });

  test.each([
    [0, 60, 1, 'countsByBin: binSec must be a positive finite number'],
    [Infinity, 60, 1, 'countsByBin: binSec must be a positive finite number'],
    [15, Number.NaN, 1, 'countsByBin: totalSec must be a finite number'],
    [15, 60, -1, 'countsByBin: behaviorCount must be a non-negative finite number'],
    [1, 3600, 200, 'countsByBin: 3600s at 1s bins x 200 behaviors allocates 720000 cells, over the 500000 limit'],
  ])('bins of %s s over %s s for %s behaviours are refused', (bin, total, behaviours, message) => {
    expect(() => countsByBin([], bin, total, behaviours)).toThrow(message);
  });

  test('a window too short for the division to count still has its one bin', () => {
    // 5e-324 / 120 rounds to 0; the event at 0 s lies inside the window all the same.
    expect(countsByBin([ev(0)], 120, 5e-324, 1)).toEqual([[1]]);
  });

  test('exactly at the cell limit is built', () => {
    expect(countsByBin([], 1, 5000, 100)).toHaveLength(5000);
  });

  test('the counts per bin add up to the events inside the session, whatever the events', () => {
    const eventArb = fc.record({
      elapsed: fc.oneof(fc.integer({ min: -5, max: 700 }), fc.double({ min: -1, max: 700, noNaN: true })),
      behaviorIndex: fc.integer({ min: -1, max: 5 }),
      subject: fc.constantFrom('target', 'peer'),
    });
    fc.assert(
      fc.property(
        fc.array(eventArb, { maxLength: 300 }),
        fc.double({ min: 0.1, max: 120, noNaN: true }),
        fc.double({ min: 0, max: 650, noNaN: true }),
        fc.integer({ min: 0, max: 5 }),
        fc.constantFrom('target', 'peer'),
        (events, bin, total, behaviours, subject) => {
          const matrix = countsByBin(events, bin, total, behaviours, subject);
          const sum = matrix.flat().reduce((a, b) => a + b, 0);
          expect(sum).toBe(countEvents(events, { subject, to: total, behaviorCount: behaviours }));
          expect(matrix).toHaveLength(total > 0 ? Math.max(1, Math.ceil(total / bin)) : 0);
          // Each row holds exactly the events of its bin.
          const rows = matrix.length;
          for (let r = 0; r < rows; r++) {
            const own = events.filter(
              (e) => eventMatches(e, { subject, to: total, behaviorCount: behaviours }) && Math.min(Math.floor(e.elapsed / bin), rows - 1) === r,
            ).length;
            expect(matrix[r].reduce((a, b) => a + b, 0)).toBe(own);
          }
        },
      ),
    );
  });
});

describe('running counts and gaps', () => {
  const events = [ev(5), ev(12), ev(12, 1), ev(20), ev(8, 0, 'peer'), ev(40)];

  test('cumulative counts step at each event and close at the end', () => {
    expect(cumulativeCounts(events, 0, 'target', 30)).toEqual([
      { t: 0, n: 0 },
      { t: 5, n: 1 },
      { t: 12, n: 2 },
      { t: 20, n: 3 },
      { t: 30, n: 3 },
    ]);
    expect(cumulativeCounts(events, 0, 'target')).toHaveLength(5);
    expect(cumulativeCounts([], 0, 'target', 0)).toEqual([{ t: 0, n: 0 }]);
  });

  test('gaps are the differences between neighbouring times, sorted first', () => {
    expect(eventGaps([ev(20), ev(5), ev(12)], 0, 'target')).toEqual({ times: [5, 12, 20], gaps: [7, 8] });
    expect(eventGaps(events, 0, 'target', 20)).toEqual({ times: [5, 12], gaps: [7] });
    expect(eventGaps([], 0, 'target').gaps).toEqual([]);
  });

  test('stretches over the whole session: edges censored, between events not', () => {
    const result = eventStretches([ev(10), ev(25), ev(25), ev(60)], 0, 60);
    expect(result.runs.map((r) => r.startSec)).toEqual([10, 25, 25]);
    expect(result.stretches).toEqual([
      { startSec: 0, durationSec: 10, censored: true },
      { startSec: 10, durationSec: 15, censored: false },
      { startSec: 25, durationSec: 35, censored: true },
    ]);
    expect(result.longest).toEqual({ startSec: 25, durationSec: 35, censored: true });
    expect(result.averageCompletedSec).toBe(15);
    expect(result.observedSec).toBe(60);
  });

  test('stretches within activity spans, clipped to the session; a span without events is one censored stretch', () => {
    const result = eventStretches([ev(5), ev(8), ev(15), ev(50)], 0, 40, 'target', [
      { start: 30, end: 70 },
      { start: -10, end: 10 },
    ]);
    expect(result.stretches).toEqual([
      { startSec: 0, durationSec: 5, censored: true },
      { startSec: 5, durationSec: 3, censored: false },
      { startSec: 8, durationSec: 2, censored: true },
      { startSec: 30, durationSec: 10, censored: true },
    ]);
    expect(result.averageCompletedSec).toBe(3);
    expect(result.observedSec).toBe(20);
    expect(result.longest?.startSec).toBe(30);
    expect(eventStretches([ev(5)], 0, 40, 'target', []).stretches).toEqual([]);
  });

  test('the average of uncensored stretches is rounded to whole seconds', () => {
    expect(eventStretches([ev(0), ev(1), ev(3)], 0, 10).averageCompletedSec).toBe(2);
    expect(eventStretches([ev(4)], 0, 10).averageCompletedSec).toBeNull();
  });
});

describe('rates', () => {
  const log = [
    { activity: 'reading', startElapsed: 0, endElapsed: 60 },
    { activity: 'math', startElapsed: 60, endElapsed: 105 },
    { activity: 'other', text: 'Assembly', startElapsed: 150, endElapsed: null },
    { activity: 'late', startElapsed: 50, endElapsed: 70 },
  ];
  const events = [ev(10), ev(20), ev(59), ev(65), ev(110), ev(120), ev(160), ev(200), ev(12, 1)];

  test('without a filter the rate is over the whole window', () => {
    expect(frequencyRate(events, 240, 0)).toEqual({ total: 8, rate: 2, n: 8, spanSec: 240, observed: true });
    expect(frequencyRate(events, 0, 0)).toEqual({ total: 0, rate: null, n: 0, spanSec: 0, observed: false });
    expect(frequencyRate(events, 240).total).toBe(9);
  });

  test.each([
    ['an activity seen for 60 s with 3 events gives 3 per minute', 'reading', false, { total: 3, rate: 3, spanSec: 60 }],
    ['an activity seen for 45 s has no rate', 'math', false, { total: 1, rate: null, spanSec: 45, observed: true }],
    ['a custom activity is found by its words and runs to the window’s end', 'Assembly', false, { total: 2, rate: 0.8, spanSec: 150 }],
    ['an entry whose time an earlier entry holds covers nothing', 'late', false, { total: 0, rate: null, spanSec: 0, observed: false }],
    ['untracked time is what no activity covers', undefined, true, { total: 2, spanSec: 45, rate: null }],
  ])('%s', (_name, activity, untracked, expected) => {
    expect(frequencyRate(events, 300, 0, 'target', activity, log, untracked)).toMatchObject(expected);
  });

  test('an entry without a label holds its time: its events are neither untracked nor any activity of that name', () => {
    const unlabelled = [
      { activity: '', startElapsed: 0, endElapsed: 60 },
      { startElapsed: 60, endElapsed: 90 },
      { activity: 'reading', startElapsed: 90, endElapsed: 150 },
    ];
    const marks = [ev(10), ev(70), ev(100), ev(160), ev(170)];
    expect(frequencyRate(marks, 180, 0, 'target', null, unlabelled, true)).toMatchObject({ total: 2, spanSec: 30, rate: null });
    expect(frequencyRate(marks, 180, 0, 'target', '', unlabelled)).toMatchObject({ total: 0, spanSec: 0, observed: false });
    expect(frequencyRate(marks, 180, 0, 'target', 'reading', unlabelled)).toMatchObject({ total: 1, spanSec: 60, rate: 1 });
    expect(activityCoverage(unlabelled, 180).map((piece) => piece.label)).toEqual([null, null, 'reading']);
  });

  test('a list that is not a list holds no events and no activities', () => {
    expect(countEvents({ length: 2, 0: ev(1) }, { subject: 'target' })).toBe(0);
    expect(frequencyRate('events', 120, 0)).toMatchObject({ total: 0, spanSec: 120 });
    expect(activityCoverage({ startElapsed: 0 }, 120)).toEqual([]);
  });

  test('without a window nothing is clipped at the end and an open entry has no length', () => {
    const log = [{ activity: 'a', startElapsed: -10, endElapsed: 500 }, { activity: 'b', startElapsed: 400, endElapsed: null }];
    expect(activityCoverage(log, null)).toEqual([{ start: 0, end: 500, label: 'a' }]);
  });

  test('overlapping log entries: the earlier one keeps the overlap', () => {
    expect(activityCoverage(log, 300).map(({ start, end, label }) => [label, start, end])).toEqual([
      ['reading', 0, 60],
      ['math', 60, 105],
      ['Assembly', 150, 300],
    ]);
    expect(activityCoverage([{ activity: 'a', startElapsed: 10, endElapsed: 20 }, { activity: 'b', startElapsed: 0, endElapsed: 30 }], 30)).toEqual([
      { start: 10, end: 20, label: 'a' },
      { start: 0, end: 10, label: 'b' },
      { start: 20, end: 30, label: 'b' },
    ]);
  });
});

describe('counting properties', () => {
  const eventsArb = fc.array(
    fc.record({ elapsed: fc.integer({ min: 0, max: 400 }), behaviorIndex: fc.integer({ min: 0, max: 2 }), subject: fc.constantFrom('target', 'peer') }),
    { maxLength: 120 },
  );
  const logArb = fc.array(
    fc.record({
      activity: fc.constantFrom('a', 'b', 'c'),
      startElapsed: fc.integer({ min: -20, max: 400 }),
      length: fc.option(fc.integer({ min: 0, max: 200 }), { nil: null }),
    }).map(({ activity, startElapsed, length }) => ({ activity, startElapsed, endElapsed: length == null ? null : startElapsed + length })),
    { maxLength: 6 },
  );

  test('activities and untracked time split the window and its events without overlap or loss', () => {
    fc.assert(
      fc.property(eventsArb, logArb, fc.integer({ min: 1, max: 400 }), (events, log, window) => {
        const whole = frequencyRate(events, window, 0, 'target');
        const parts = [...['a', 'b', 'c'].map((activity) => frequencyRate(events, window, 0, 'target', activity, log)), frequencyRate(events, window, 0, 'target', null, log, true)];
        expect(parts.reduce((sum, part) => sum + part.total, 0)).toBe(whole.total);
        expect(parts.reduce((sum, part) => sum + part.spanSec, 0)).toBeCloseTo(window, 9);
        for (const part of parts) if (part.rate !== null) expect(part.spanSec).toBeGreaterThanOrEqual(60);
      }),
    );
  });

  test('entries without a label still keep their time and events out of the untracked part', () => {
    const mixedLogArb = fc.array(
      fc.record({
        activity: fc.constantFrom('a', 'b', '', undefined),
        startElapsed: fc.integer({ min: -20, max: 400 }),
        length: fc.option(fc.integer({ min: 0, max: 200 }), { nil: null }),
      }).map(({ activity, startElapsed, length }) => ({ activity, startElapsed, endElapsed: length == null ? null : startElapsed + length })),
      { maxLength: 6 },
    );
    fc.assert(
      fc.property(eventsArb, mixedLogArb, fc.integer({ min: 1, max: 400 }), (events, log, window) => {
        const coverage = activityCoverage(log, window);
        const unlabelledSec = coverage.filter((piece) => piece.label === null).reduce((sum, piece) => sum + piece.end - piece.start, 0);
        const inUnlabelled = events.filter((e) => eventMatches(e, { subject: 'target', behaviorIndex: 0, to: window }) && coverage.some((p) => p.label === null && p.start <= e.elapsed && e.elapsed < p.end)).length;
        const parts = [...['a', 'b'].map((activity) => frequencyRate(events, window, 0, 'target', activity, log)), frequencyRate(events, window, 0, 'target', null, log, true)];
        expect(parts.reduce((sum, part) => sum + part.total, 0) + inUnlabelled).toBe(frequencyRate(events, window, 0, 'target').total);
        expect(parts.reduce((sum, part) => sum + part.spanSec, 0) + unlabelledSec).toBe(window);
      }),
    );
  });

  test('the rates of every activity from one pass are those of each activity asked for alone', () => {
    const mixedLogArb = fc.array(
      fc.record({
        activity: fc.constantFrom('a', 'b', 'c', '', undefined),
        startElapsed: fc.integer({ min: -20, max: 400 }),
        length: fc.option(fc.integer({ min: 0, max: 200 }), { nil: null }),
      }).map(({ activity, startElapsed, length }) => ({ activity, startElapsed, endElapsed: length == null ? null : startElapsed + length })),
      { maxLength: 8 },
    );
    fc.assert(
      fc.property(eventsArb, mixedLogArb, fc.integer({ min: 0, max: 400 }), fc.constantFrom('target', 'peer'), (events, log, window, subject) => {
        const activities = ['a', 'b', 'c', 'missing'];
        const together = frequencyRatesByActivity(events, window, 1, subject, activities, log);
        for (const activity of activities) expect(together.get(activity)).toEqual(frequencyRate(events, window, 1, subject, activity, log));
      }),
    );
  });

  test('stretches and events tile the observed spans exactly', () => {
    fc.assert(
      fc.property(eventsArb, fc.integer({ min: 0, max: 400 }), logArb, fc.boolean(), (events, total, log, bySpans) => {
        const spans = bySpans ? log.map((entry) => ({ start: entry.startElapsed, end: entry.endElapsed ?? total })) : undefined;
        const result = eventStretches(events, 1, total, 'target', spans);
        expect(result.stretches.reduce((sum, s) => sum + s.durationSec, 0)).toBe(result.observedSec);
        for (const s of result.stretches) expect(s.durationSec).toBeGreaterThan(0);
        if (result.longest) expect(Math.max(...result.stretches.map((s) => s.durationSec))).toBe(result.longest.durationSec);
      }),
    );
  });
});
