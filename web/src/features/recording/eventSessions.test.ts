// @vitest-environment node
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FrequencyEvent } from '../../domain/recording/frequency';
import { frequencyRulesOf, newFrequencySession, recoverFrequencySession, stepFrequency, type FrequencyInput, type FrequencySession } from './frequencySession';
import { runSlotContent } from '../../domain/recording/run';
import { newTimedSession, pauseBlocked, recoverTimedSession, stepTimed, type TimedInput, type TimedSession } from './timedSession';

const T0 = Date.UTC(2026, 2, 3, 9);
const rules = frequencyRulesOf({ behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], peerEnabled: true, signalEnabled: true, totalMin: 2 });

/** Drives a session through timed inputs: each item is [ms since start, input]. */
function drive<S>(start: S, step: (s: S, input: never, now: number) => S, script: readonly [number, unknown][]): S {
  let s = start;
  for (const [at, input] of script) s = step(s, input as never, T0 + at);
  return s;
}
const ticksTo = (fromMs: number, toMs: number): [number, FrequencyInput][] => {
  const out: [number, FrequencyInput][] = [];
  for (let t = fromMs; t <= toMs; t += 200) out.push([t, { kind: 'tick' }]);
  return out;
};
const key = (target: number, subject?: 'peer'): FrequencyInput => ({ kind: 'command', command: { v: 1, cmd: 'mark', target, ...(subject ? { subject } : {}) } });
const phone = (cmd: Record<string, unknown>): FrequencyInput => ({ kind: 'command', command: { v: 2, _source: 'companion', ...cmd } });

describe('frequency session', () => {
  test('reads the planned length: minutes for a bounded session, none when open-ended', () => {
    expect(rules.plannedSec).toBe(120);
    expect(frequencyRulesOf({ behaviors: [], totalMin: 10, continuous: true }).plannedSec).toBeNull();
    expect(frequencyRulesOf({ behaviors: [], totalMin: 10, timerMode: 'open' }).plannedSec).toBeNull();
    expect(frequencyRulesOf({ behaviors: [], totalMin: null }).plannedSec).toBeNull();
  });

  test('the first count starts the clock; counts go at the current second, the peer apart', () => {
    const s = drive(newFrequencySession(rules), stepFrequency, [[0, key(1)], ...ticksTo(200, 3400), [3500, key(2, 'peer')]]);
    expect(s.run.clock.phase).toBe('running');
    expect(s.counts.events.map((e) => [e.behaviorIndex, e.subject, e.elapsed, e.source])).toEqual([
      [0, 'target', 0, 'keyboard'],
      [1, 'peer', 3, 'keyboard'],
    ]);
  });

  test('a phone tap is placed at the time of its stamp; one stamped in a pause is refused and the state is resent', () => {
    let s = drive(newFrequencySession(rules), stepFrequency, [[0, { kind: 'start' }], ...ticksTo(200, 10_000)]);
    s = stepFrequency(s, { kind: 'pause' }, T0 + 10_100);
    s = stepFrequency(s, { kind: 'start' }, T0 + 20_000);
    // Stamped 3 s into the run, arriving later: placed at 3 s, before later events.
    s = stepFrequency(s, key(1), T0 + 21_000);
    s = stepFrequency(s, phone({ cmd: 'mark', target: 1, ts_ms: T0 + 3_000 }), T0 + 21_500);
    expect(s.counts.events.map((e) => [e.elapsed, e.source])).toEqual([[3, 'companion'], [11, 'keyboard']]);
    const refusedBefore = s.refusedPhoneMarks;
    s = stepFrequency(s, phone({ cmd: 'mark', target: 1, ts_ms: T0 + 15_000 }), T0 + 22_000);
    expect(s.counts.events).toHaveLength(2);
    expect(s.refusedPhoneMarks).toBe(refusedBefore + 1);
  });

  test('undo by source: the phone takes back its own last count, the computer the last of any', () => {
    let s = drive(newFrequencySession(rules), stepFrequency, [
      [0, key(1)],
      [500, phone({ cmd: 'mark', target: 2, ts_ms: T0 + 400 })],
      [800, key(1)],
      [900, phone({ cmd: 'undo' })],
    ]);
    expect(s.counts.events.map((e) => e.source)).toEqual(['keyboard', 'keyboard']);
    s = stepFrequency(s, { kind: 'command', command: { v: 1, cmd: 'undo' } }, T0 + 1000);
    expect(s.counts.events).toHaveLength(1);
    s = stepFrequency(s, { kind: 'command', command: { v: 1, cmd: 'redo' } }, T0 + 1100);
    expect(s.counts.events).toHaveLength(2);
  });

  test('the planned end finishes the session with its tone; nothing is counted after it', () => {
    let s = drive(newFrequencySession(rules), stepFrequency, [[0, key(1)], ...ticksTo(200, 120_400)]);
    expect(s.run.clock.phase).toBe('finished');
    expect(s.run.clock.elapsed).toBe(120);
    expect(s.endCues).toBe(1);
    expect(s.run.clock.stopElapsedSec).toBe(120);
    s = stepFrequency(s, key(1), T0 + 121_000);
    expect(s.counts.events).toHaveLength(1);
  });

  test('a recovered session keeps its events and waits, paused, at the saved second', () => {
    const before = drive(newFrequencySession(rules), stepFrequency, [[0, key(1)], ...ticksTo(200, 5_200), [5_300, key(2)]]);
    const slot = { ...runSlotContent(before.run), frequencyEvents: before.counts.events, timestamp: T0 + 5_400 };
    const s = recoverFrequencySession(rules, JSON.parse(JSON.stringify(slot)));
    expect(s.run.clock.phase).toBe('paused');
    expect(s.run.clock.elapsed).toBe(5);
    expect(s.counts.events.map((e) => e.id)).toEqual(before.counts.events.map((e) => e.id));
    expect(s.run.pauses.open?.reason).toBe('app_closed');
  });
});

describe('timed session', () => {
  const duration = () => newTimedSession('duration', ['Crying', 'Out of seat']);
  const latency = () => newTimedSession('latency', ['Begins work']);
  const cmd = (c: Record<string, unknown>): TimedInput => ({ kind: 'command', command: { v: 1, ...c } });
  const tick = (s: TimedSession, from: number, to: number) => {
    for (let t = from; t <= to; t += 200) s = stepTimed(s, { kind: 'tick' }, T0 + t);
    return s;
  };

  test('duration: a toggle starts the clock; an undone stop runs on without the time between', () => {
    let s = stepTimed(duration(), cmd({ cmd: 'mark', target: 1 }), T0);
    s = tick(s, 200, 30_000);
    s = stepTimed(s, cmd({ cmd: 'timed_toggle', target: 2 }), T0 + 30_100);
    s = tick(s, 30_200, 40_000);
    s = stepTimed(s, cmd({ cmd: 'timed_toggle', target: 2 }), T0 + 40_100);
    s = tick(s, 40_200, 50_000);
    s = stepTimed(s, cmd({ cmd: 'undo' }), T0 + 50_100);
    const second = s.timed.durationEntries[1];
    expect(second).toMatchObject({ behaviorIndex: 1, startElapsed: 40, endElapsed: null });
    expect(s.cues).toEqual(['beep', 'beep', 'double']);
    s = stepTimed(s, { kind: 'end' }, T0 + 60_000);
    expect(s.run.clock.phase).toBe('finished');
    expect(s.timed.durationEntries.map((e) => [e.startElapsed, e.endElapsed, e.duration, typeof e.endTimestamp])).toEqual([
      [0, 60, 60, 'string'],
      [40, 60, 20, 'string'],
    ]);
  });

  test('latency: prompt at 12.34 s and response at 15.01 s give 2.7 s; pausing waits while a trial runs', () => {
    let s = stepTimed(latency(), cmd({ cmd: 'resume' }), T0);
    s = tick(s, 200, 12_200);
    s = stepTimed(s, cmd({ cmd: 'latency_present' }), T0 + 12_340);
    expect(pauseBlocked(s)).toBe(true);
    s = stepTimed(s, cmd({ cmd: 'pause' }), T0 + 13_000);
    expect(s.run.clock.phase).toBe('running');
    s = stepTimed(s, cmd({ cmd: 'mark', target: 1 }), T0 + 15_010);
    expect(s.timed.latencyEntries[0]).toMatchObject({ trialNumber: 1, promptElapsed: 12.3, responseElapsed: 15, latency: 2.7, noResponse: false });
    s = stepTimed(s, cmd({ cmd: 'pause' }), T0 + 16_000);
    expect(s.run.clock.phase).toBe('paused');
    // A prompt waits for the clock once it has been started and paused.
    expect(stepTimed(s, cmd({ cmd: 'start_trial' }), T0 + 17_000)).toBe(s);
  });

  test('latency: ending with a trial in progress records it as no response', () => {
    let s = stepTimed(latency(), cmd({ cmd: 'start_trial' }), T0);
    s = stepTimed(s, { kind: 'end' }, T0 + 4_000);
    expect(s.timed.latencyEntries).toEqual([expect.objectContaining({ trialNumber: 1, noResponse: true, latency: null, behaviorIndex: 0, behaviorName: '' })]);
    expect(s.run.clock.phase).toBe('finished');
  });

  test('recovery closes the episodes a crash left running, at the saved second', () => {
    let s = stepTimed(duration(), cmd({ cmd: 'mark', target: 1 }), T0);
    s = tick(s, 200, 9_000);
    const slot = { ...runSlotContent(s.run), durationEntries: s.timed.durationEntries, latencyEntries: [], timestamp: T0 + 9_100 };
    const { session, closed } = recoverTimedSession('duration', ['Crying', 'Out of seat'], JSON.parse(JSON.stringify(slot)));
    expect(closed).toBe(1);
    expect(session.timed.durationEntries[0]).toMatchObject({ startElapsed: 0, endElapsed: 9, duration: 9 });
    expect(session.timed.durationEntries[0].endTimestamp).toBeUndefined();
    expect(session.run.clock.phase).toBe('paused');
  });
});

// Properties over any sequence of inputs.

const frequencyInput = fc.oneof(
  fc.record({ kind: fc.constant('key' as const), target: fc.integer({ min: 0, max: 3 }), peer: fc.boolean() }),
  fc.record({ kind: fc.constant('phoneMark' as const), target: fc.integer({ min: 1, max: 2 }), backMs: fc.integer({ min: -2_000, max: 60_000 }), peer: fc.boolean() }),
  fc.record({ kind: fc.constant('undo' as const), phone: fc.boolean() }),
  fc.constant({ kind: 'redo' as const }),
  fc.constant({ kind: 'pause' as const }),
  fc.constant({ kind: 'resume' as const }),
  fc.record({ kind: fc.constant('remove' as const), pick: fc.nat() }),
  fc.record({ kind: fc.constant('wait' as const), ms: fc.integer({ min: 0, max: 40_000 }) }),
  fc.constant({ kind: 'end' as const }),
);

type Step = typeof frequencyInput extends fc.Arbitrary<infer T> ? T : never;

describe('properties', () => {
  // Out-of-range targets are part of the inputs; their warnings are expected.
  beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  test('no input loses a mark, counts one twice or runs recording time backwards', () => {
    fc.assert(
      fc.property(fc.boolean(), fc.array(frequencyInput, { maxLength: 60 }), (bounded, steps: Step[]) => {
        const r = frequencyRulesOf({ behaviors: [{ name: 'A' }, { name: 'B' }], peerEnabled: true, totalMin: bounded ? 1 : null });
        let s: FrequencySession = newFrequencySession(r);
        let now = T0;
        for (const step of steps) {
          const before = s;
          let input: FrequencyInput;
          let taken: 'add' | 'drop1' | 'any' | 'none' = 'none';
          switch (step.kind) {
            case 'key':
              input = key(step.target, step.peer ? 'peer' : undefined);
              taken = 'add';
              break;
            case 'phoneMark':
              input = phone({ cmd: 'mark', target: step.target, ts_ms: now - step.backMs, ...(step.peer ? { subject: 'peer' } : {}) });
              taken = 'add';
              break;
            case 'undo':
              input = step.phone ? phone({ cmd: 'undo' }) : { kind: 'command', command: { v: 1, cmd: 'undo' } };
              taken = 'drop1';
              break;
            case 'redo':
              input = { kind: 'command', command: { v: 1, cmd: 'redo' } };
              taken = 'add';
              break;
            case 'remove': {
              const events = s.counts.events;
              input = { kind: 'remove', id: events.length ? events[step.pick % events.length].id : 'none' };
              taken = 'drop1';
              break;
            }
            case 'pause':
            case 'resume':
              input = { kind: 'command', command: { v: 1, cmd: step.kind } };
              break;
            case 'end':
              input = { kind: 'end' };
              break;
            case 'wait':
              // Ticks every 200 ms over the wait, as the screen's timer would.
              for (let t = 0; t < step.ms; t += 200) {
                now += 200;
                s = stepFrequency(s, { kind: 'tick' }, now);
                expect(s.run.clock.elapsed).toBeGreaterThanOrEqual(before.run.clock.elapsed);
              }
              continue;
          }
          now += 37;
          s = stepFrequency(s, input, now);
          const ids = (list: readonly FrequencyEvent[]) => new Set(list.map((e) => e.id));
          const was = ids(before.counts.events);
          const is = ids(s.counts.events);
          const lost = [...was].filter((id) => !is.has(id));
          const gained = [...is].filter((id) => !was.has(id));
          // Every mark still there unless this very input took one back; at most one changes per input.
          if (taken === 'drop1') expect(lost.length).toBeLessThanOrEqual(1);
          else expect(lost).toEqual([]);
          if (taken === 'add') expect(gained.length).toBeLessThanOrEqual(1);
          else expect(gained).toEqual([]);
          expect(is.size).toBe(s.counts.events.length);
          // The list stays in time order, no mark lies after the clock, and time never runs back.
          const times = s.counts.events.map((e) => e.elapsed);
          expect(times).toEqual([...times].sort((a, b) => a - b));
          expect(Math.max(-1, ...times)).toBeLessThanOrEqual(s.run.clock.elapsed + 1);
          expect(s.run.clock.elapsed).toBeGreaterThanOrEqual(before.run.clock.elapsed);
          if (r.plannedSec !== null) expect(Math.max(-1, ...times)).toBeLessThan(r.plannedSec);
          if (before.run.clock.phase === 'finished') expect(s).toBe(before);
        }
      }),
      { numRuns: 300 },
    );
  });

  test('timed inputs never make an episode negative, lose a completed trial, or run time backwards', () => {
    const timedStep = fc.oneof(
      fc.record({ cmd: fc.constantFrom('timed_toggle', 'mark', 'latency_response'), target: fc.integer({ min: 0, max: 3 }) }),
      fc.record({ cmd: fc.constantFrom('latency_present', 'latency_no_response', 'cancel_trial', 'pause', 'resume', 'undo', 'end') }),
      fc.record({ cmd: fc.constant('wait'), ms: fc.integer({ min: 0, max: 20_000 }) }),
    );
    fc.assert(
      fc.property(fc.constantFrom('duration' as const, 'latency' as const), fc.array(timedStep, { maxLength: 50 }), (mode, steps) => {
        let s = newTimedSession(mode, ['A', 'B']);
        let now = T0;
        for (const step of steps) {
          const before = s;
          if (step.cmd === 'wait') {
            for (let t = 0; t < (step as { ms: number }).ms; t += 200) s = stepTimed(s, { kind: 'tick' }, (now += 200));
          } else if (step.cmd === 'end') {
            s = stepTimed(s, { kind: 'end' }, (now += 37));
          } else {
            s = stepTimed(s, cmd(step), (now += 37));
          }
          expect(s.run.clock.elapsed).toBeGreaterThanOrEqual(before.run.clock.elapsed);
          for (const e of s.timed.durationEntries) {
            if (e.endElapsed != null) expect(e.endElapsed).toBeGreaterThanOrEqual(e.startElapsed);
            // A toggle between two ticks lands on the second the clock has reached, which the next tick shows.
            expect(e.startElapsed).toBeLessThanOrEqual(s.run.clock.elapsed + 1);
          }
          for (const t of s.timed.latencyEntries) if (t.latency != null) expect(t.latency).toBeGreaterThanOrEqual(0);
          // Trials are numbered 1, 2, 3 ... in order; only an undo may take the last one back.
          expect(s.timed.latencyEntries.map((t) => t.trialNumber)).toEqual(s.timed.latencyEntries.map((_, i) => i + 1));
          if (step.cmd !== 'undo') expect(s.timed.latencyEntries.length).toBeGreaterThanOrEqual(before.timed.latencyEntries.length);
          // A trial in progress always holds the clock running.
          if (s.timed.activeTrial && s.run.clock.phase !== 'finished') expect(s.run.clock.phase).toBe('running');
          if (s.run.clock.phase === 'finished') {
            expect(s.timed.activeTrial).toBeNull();
            expect(s.timed.durationEntries.every((e) => e.endElapsed != null)).toBe(true);
          }
        }
      }),
      { numRuns: 300 },
    );
    function cmd(c: Record<string, unknown>): TimedInput {
      return { kind: 'command', command: { v: 1, ...c } };
    }
  });
});
