// @vitest-environment node
import { describe, expect, test } from 'vitest';
import fc from 'fast-check';
import {
  clipPauses, clockAt, clockReducer, commandElapsed, elapsedAtWall, initialClock, pauseEdge, preciseElapsed, recordedInWindow, recoverClock, wallAtElapsed,
  type ClockAction, type RecordedSpan, type SessionClock,
} from './clock';
import { initialRun, runReducer } from './run';

const T0 = 1_700_000_000_000;
const run = (clock: SessionClock, ...actions: [ClockAction['type'], number][]) =>
  actions.reduce((c, [type, at]) => clockReducer(c, { type, now: T0 + at }), clock);

describe('clock transitions', () => {
  test('the fraction before each pause is not counted, and each segment records where it stopped', () => {
    const c = run(initialClock(), ['start', 0], ['pause', 10_600], ['start', 20_000], ['pause', 25_600]);
    expect(c.elapsed).toBe(15);
    expect(c.pausedPreciseElapsed).toBeCloseTo(15.6);
    expect(c.segments).toEqual([
      { wallStartMs: T0, elapsedAtStart: 0, stop: { wallMs: T0 + 10_600, elapsed: 10 } },
      { wallStartMs: T0 + 20_000, elapsedAtStart: 10, stop: { wallMs: T0 + 25_600, elapsed: 15 } },
    ]);
    expect(c.startTime).toBe(T0);
    expect(c.phase).toBe('paused');
  });

  test('ticks inside one second leave the state as it was', () => {
    const c = run(initialClock(), ['start', 0], ['tick', 1_200]);
    expect(c.elapsed).toBe(1);
    expect(clockReducer(c, { type: 'tick', now: T0 + 1_400 })).toBe(c);
  });

  test('a tick past the planned length stops at it and marks the maximum reached', () => {
    const c = run(initialClock(60), ['start', 0], ['tick', 59_800], ['tick', 61_000]);
    expect(c).toMatchObject({ elapsed: 60, reachedMax: true, phase: 'paused', pausedPreciseElapsed: 60 });
    expect(c.segments.at(-1)?.stop).toEqual({ wallMs: T0 + 61_000, elapsed: 60 });
  });

  test.each<[string, [ClockAction['type'], number][], Partial<SessionClock>]>([
    ['start while held does nothing', [['hold', 0], ['start', 1_000]], { phase: 'ready', promptHold: { resume: false } }],
    ['release of a hold begun while paused does not start', [['start', 0], ['pause', 3_000], ['hold', 4_000], ['release', 9_000]], { phase: 'paused', elapsed: 3, promptHold: null }],
    ['release of a hold begun while running runs on', [['start', 0], ['hold', 4_500], ['release', 9_000], ['tick', 11_000]], { phase: 'running', elapsed: 6, promptHold: null }],
    ['a second hold keeps the first', [['start', 0], ['hold', 2_000], ['hold', 3_000]], { promptHold: { resume: true } }],
    ['pause of a paused clock does nothing', [['start', 0], ['pause', 2_000], ['pause', 9_000]], { elapsed: 2, segments: [{ wallStartMs: T0, elapsedAtStart: 0, stop: { wallMs: T0 + 2_000, elapsed: 2 } }] }],
    ['finish keeps the fraction apart', [['start', 0], ['finish', 7_250]], { phase: 'finished', elapsed: 7, stopElapsedSec: 7.25, endTime: T0 + 7_250 }],
    ['a finished clock ignores everything', [['start', 0], ['finish', 1_000], ['start', 2_000], ['tick', 9_000]], { phase: 'finished', elapsed: 1, segments: [{ wallStartMs: T0, elapsedAtStart: 0, stop: { wallMs: T0 + 1_000, elapsed: 1 } }] }],
    ['finish while held clears the hold', [['start', 0], ['hold', 2_000], ['finish', 5_000]], { phase: 'finished', elapsed: 2, promptHold: null }],
  ])('%s', (_name, actions, expected) => {
    expect(run(initialClock(), ...actions)).toMatchObject(expected);
  });

  test('a wall clock set back while running does not take recording time back', () => {
    const c = run(initialClock(), ['start', 10_000], ['tick', 15_000], ['tick', 2_000]);
    expect(c.elapsed).toBe(5);
    expect(preciseElapsed(c, T0)).toBe(5);
  });
});

describe('recovered clock', () => {
  test('closes the open segment at the last save and waits paused', () => {
    const c = recoverClock({
      elapsed: 42,
      startTime: T0,
      timestamp: T0 + 50_000,
      runSegments: [
        { wallStartMs: T0, elapsedAtStart: 0, stop: { wallMs: T0 + 5_000, elapsed: 5 } },
        { wallStartMs: 'bad', elapsedAtStart: 5, stop: null },
        { wallStartMs: T0 + 13_000, elapsedAtStart: 5, stop: null },
      ],
    });
    expect(c).toMatchObject({ phase: 'paused', started: true, elapsed: 42, startTime: T0 });
    expect(c.segments).toEqual([
      { wallStartMs: T0, elapsedAtStart: 0, stop: { wallMs: T0 + 5_000, elapsed: 5 } },
      { wallStartMs: T0 + 13_000, elapsedAtStart: 5, stop: { wallMs: T0 + 50_000, elapsed: 42 } },
    ]);
    const resumed = run(c, ['start', 60_000], ['tick', 63_000]);
    expect(resumed.elapsed).toBe(45);
  });

  test.each([
    [{}, 'ready', false],
    [{ elapsed: 3 }, 'paused', true],
    [{ startTime: T0 }, 'paused', true],
  ])('slot %j starts %s', (slot, phase, started) => {
    expect(recoverClock(slot)).toMatchObject({ phase, started });
  });
});

describe('phone taps on the recording time line', () => {
  const clock = run(initialClock(), ['start', 0], ['pause', 10_600], ['start', 20_000], ['tick', 24_000]);

  test.each([
    [-5_000, 0],
    [3_500, 3],
    [10_600, 10],
    [15_000, 10], // during the pause
    [22_500, 12],
  ])('at wall +%i ms the clock read %i', (at, expected) => {
    expect(clockAt(clock, T0 + at)).toBe(expected);
  });

  test('a tap stamped 3 s before a pause that arrives after it lands at its stamp', () => {
    const paused = run(initialClock(), ['start', 0], ['pause', 10_000]);
    expect(commandElapsed(T0 + 7_000, T0 + 12_000, paused)).toBe(7);
    expect(commandElapsed(T0 + 99_000, T0 + 12_000, paused)).toBe(10);
    expect(commandElapsed('soon', T0, paused)).toBeNull();
  });
});

describe('clock properties', () => {
  const action = fc.record({
    type: fc.constantFrom<ClockAction['type']>('start', 'pause', 'tick', 'tick', 'tick', 'hold', 'release', 'finish'),
    // Mostly forward steps, with the odd wall clock set back.
    dt: fc.oneof(fc.integer({ min: 0, max: 30_000 }), fc.integer({ min: -20_000, max: 0 })),
  });

  test('elapsed never runs backwards and the run segments stay in order', () => {
    fc.assert(
      fc.property(fc.array(action, { maxLength: 60 }), fc.option(fc.integer({ min: 1, max: 600 }), { nil: null }), (actions, max) => {
        let c = initialClock(max);
        let now = T0;
        let lastPrecise = 0;
        for (const a of actions) {
          now += a.dt;
          const next = clockReducer(c, { type: a.type, now });
          expect(next.elapsed).toBeGreaterThanOrEqual(c.elapsed);
          const p = preciseElapsed(next, now);
          expect(p).toBeGreaterThanOrEqual(next.elapsed);
          // A restart drops the fraction run before the pause, never a whole second.
          if (a.dt >= 0) expect(p).toBeGreaterThanOrEqual(Math.floor(lastPrecise + 1e-9));
          lastPrecise = p;
          if (max !== null && next.started) expect(next.elapsed).toBeLessThanOrEqual(max);
          c = next;
        }
        let previousEnd = 0;
        c.segments.forEach((s, i) => {
          expect(s.elapsedAtStart).toBeGreaterThanOrEqual(previousEnd);
          if (s.stop) {
            expect(s.stop.elapsed).toBeGreaterThanOrEqual(s.elapsedAtStart);
            previousEnd = s.stop.elapsed;
          } else expect(i).toBe(c.segments.length - 1);
        });
        if (c.phase !== 'running') expect(c.segments.every((s) => s.stop !== null)).toBe(true);
      }),
      { numRuns: 400 },
    );
  });
});

describe('recording time of a stored session', () => {
  const iso = (ms: number) => new Date(T0 + ms).toISOString();
  // Ran 10.6 s, paused 20 s, ran 30 s: 40 recorded seconds, the 0.6 s before the pause not counted.
  const span: RecordedSpan = { recordedSec: 40, spanStartMs: T0, spanEndMs: T0 + 60_600, pauses: [{ start: iso(10_600), end: iso(30_600), reason: 'observer' }] };

  test.each([
    [-1_000, 0],
    [5_000, 5],
    [10_000, 10],
    [10_600, 10],
    [20_000, 10],
    [30_600, 10],
    [45_600, 25],
    [60_600, 40],
    [99_000, 40],
  ])('at wall +%i ms the recording time was %f', (at, expected) => {
    expect(elapsedAtWall(span, T0 + at)).toBeCloseTo(expected, 3);
  });

  test.each<[number, 'first' | 'last', number]>([
    [10, 'first', 10_000],
    [10, 'last', 30_600],
    [0, 'first', 0],
    [25, 'first', 45_600],
    [40, 'last', 60_600],
  ])('recording time %i (%s) is at wall +%i ms', (s, mode, at) => {
    expect(wallAtElapsed(span, s, mode)).toBe(T0 + at);
  });

  test.each([
    [0, 60_600, 40],
    [0, 10_600, 10],
    [10_600, 30_600, 0],
    [30_600, 45_600, 15],
  ])('window +%i..+%i ms holds %i recorded seconds', (from, to, expected) => {
    expect(recordedInWindow(span, T0 + from, T0 + to)).toBe(expected);
  });

  test('pause edges and pauses cut to a window', () => {
    expect(pauseEdge(T0 + 20_000, span.pauses, 'forward')).toBe(T0 + 30_600);
    expect(pauseEdge(T0 + 20_000, span.pauses, 'backward')).toBe(T0 + 10_600);
    expect(pauseEdge(T0 + 10_600, span.pauses, 'forward')).toBe(T0 + 10_600);
    expect(clipPauses(span.pauses, T0 + 20_000, T0 + 40_000)).toEqual([{ start: iso(20_000), end: iso(30_600), reason: 'observer' }]);
    expect(clipPauses(span.pauses, T0 + 40_000, T0 + 50_000)).toEqual([]);
  });

  test('a stored session reads back the recording time its live clock showed', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(fc.integer({ min: 1, max: 20_000 }), fc.integer({ min: 1, max: 20_000 })), { minLength: 1, maxLength: 6 }), (runs) => {
        let r = initialRun(null, 'prop');
        let now = T0;
        for (const [ran, paused] of runs) {
          r = runReducer(r, { type: 'start', now });
          now += ran;
          r = runReducer(r, { type: 'pause', now });
          now += paused;
        }
        r = runReducer(r, { type: 'finish', now });
        const stored: RecordedSpan = { recordedSec: r.clock.elapsed, spanStartMs: T0, spanEndMs: now, pauses: r.pauses.closed };
        for (let t = T0; t <= now; t += 250) {
          expect(Math.floor(elapsedAtWall(stored, t) + 1e-9)).toBe(clockAt(r.clock, t));
        }
        expect(recordedInWindow(stored, T0, now)).toBe(r.clock.elapsed);
      }),
      { numRuns: 150 },
    );
  });
});
