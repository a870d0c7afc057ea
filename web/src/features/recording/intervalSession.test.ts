// @vitest-environment node
import { describe, expect, test } from 'vitest';
import fc from 'fast-check';
import { TICK_MS } from '../../domain/recording/clock';
import type { ScoreCell } from '../../domain/recording/interval';
import { intervalPhoneState, peerIntervalOf } from './intervalRules';
import {
  finishedIntervalRecord, intervalSlotContent, newIntervalSession, recoverIntervalSession, step, type IntervalSession, type IntervalSessionConfig, type SessionInput,
} from './intervalSession';
import { runSlotContent } from '../../domain/recording/run';

const T0 = Date.UTC(2026, 2, 3, 9, 0, 0);
const behaviors = [{ name: 'Off task' }, { name: 'Calling out' }];

/** A session driven by fake time: `at` is milliseconds since T0, ticks every 200 ms while `to` advances. */
class Harness {
  s: IntervalSession;
  at = 0;
  constructor(config: Partial<IntervalSessionConfig>) {
    this.s = newIntervalSession({ method: 'PARTIAL_INTERVAL', behaviors, intervalSec: 20, totalMin: 1, ...config }, 'tok');
  }
  do(input: SessionInput) {
    this.s = step(this.s, input, T0 + this.at);
    return this;
  }
  key(target: number) {
    return this.do({ kind: 'command', command: { v: 1, cmd: 'mark', target } });
  }
  phone(command: Record<string, unknown>) {
    return this.do({ kind: 'command', command: { v: 2, _source: 'companion', ...command } });
  }
  to(seconds: number) {
    const end = seconds * 1000;
    while (this.at + TICK_MS <= end) {
      this.at += TICK_MS;
      this.do({ kind: 'tick' });
    }
    this.at = end;
    return this;
  }
  get rows() {
    return this.s.grid.data;
  }
}

describe('interval ends and marks per method', () => {
  test('whole interval, unprompted: an unmarked interval ends occurred; one press means stopped, a second takes it back', () => {
    const h = new Harness({ method: 'WHOLE_INTERVAL', totalMin: 1 }).do({ kind: 'start' }).to(21);
    expect(h.rows[0]).toEqual([true, true]);
    h.key(2).to(25);
    expect(h.rows[1]).toEqual([null, false]);
    h.key(2).key(1).to(41);
    expect(h.rows[1]).toEqual([false, true]);
  });

  test('partial interval, unprompted: an unmarked interval ends defaulted to no', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(5).key(1).to(21);
    expect(h.rows[0]).toEqual([true, 'defaulted_no']);
    expect(h.s.cues).toBe(0);
  });

  test('interval cues are counted only when the audio signal is on', () => {
    const h = new Harness({ signalEnabled: true }).do({ kind: 'start' }).to(41);
    expect(h.s.cues).toBe(2);
    h.to(61);
    expect(h.s).toMatchObject({ cues: 2, endCues: 1 });
  });

  test('momentary sampling: keys between bells do nothing, the bell holds the clock, Continue fills no', () => {
    const h = new Harness({ method: 'MOMENTARY_TIME' }).do({ kind: 'start' }).to(5).key(1);
    expect(h.rows[0]).toEqual([null, null]);
    h.to(20.2);
    expect(h.s.grid).toMatchObject({ mtsPaused: true, mtsInterval: 0, currentInterval: 1 });
    expect(h.s.run.clock).toMatchObject({ phase: 'paused', elapsed: 20, promptHold: { resume: true } });
    expect(h.s.run.pauses.open?.reason).toBe('check_prompt');
    h.to(60);
    expect(h.s.run.clock.elapsed).toBe(20);
    h.key(2).do({ kind: 'continue' });
    expect(h.rows[0]).toEqual([false, true]);
    expect(h.s.run.clock.phase).toBe('running');
    h.to(61);
    expect(h.s.run.clock.elapsed).toBe(21);
  });

  test('momentary sampling: a phone answer scores every behaviour and closes the prompt', () => {
    const h = new Harness({ method: 'MOMENTARY_TIME' }).do({ kind: 'start' }).to(20.2);
    h.phone({ cmd: 'mark_mts', value: 'yes', interval: 0 });
    expect(h.rows[0]).toEqual([true, true]);
    expect(h.s.grid.mtsPaused).toBe(false);
    expect(h.s.run.clock.phase).toBe('running');
  });

  test('a late phone answer turns default-filled cells into needs review and nothing else', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(3).key(2).to(21);
    h.phone({ cmd: 'mark_mts', value: 'yes', interval: 0 });
    expect(h.rows[0]).toEqual(['needs_review', true]);
    h.phone({ cmd: 'mark_mts', value: 'yes', interval: 9 });
    expect(h.rows).toHaveLength(3);
  });

  test('prompted partial interval: keys score during the interval, the prompt asks for the rest', () => {
    const h = new Harness({ promptEachInterval: true }).do({ kind: 'start' }).to(3).key(1);
    expect(h.rows[0]).toEqual([true, null]);
    // From the phone, only an unvalued tap on the live interval counts outside the prompt.
    h.phone({ cmd: 'mark', target: 2, value: 'yes', interval: 0 });
    h.phone({ cmd: 'mark', target: 2 });
    expect(h.rows[0]).toEqual([true, null]);
    h.phone({ cmd: 'mark', target: 2, interval: 0 });
    expect(h.rows[0]).toEqual([true, true]);
    h.to(20.2);
    expect(h.s.grid.mtsPaused).toBe(true);
    h.phone({ cmd: 'mark', target: 1, value: 'no', interval: 0 });
    expect(h.rows[0]).toEqual([false, true]);
    h.phone({ cmd: 'finish_mts', interval: 1 });
    expect(h.s.grid.mtsPaused).toBe(true);
    h.phone({ cmd: 'finish_mts', interval: 0 });
    expect(h.s.grid.mtsPaused).toBe(false);
  });

  test('pause and resume are refused while a prompt is open', () => {
    const h = new Harness({ method: 'MOMENTARY_TIME' }).do({ kind: 'start' }).to(20.2);
    h.key(0); // refused by the dispatcher
    h.do({ kind: 'command', command: { v: 1, cmd: 'resume' } });
    expect(h.s.run.clock.phase).toBe('paused');
    h.do({ kind: 'continue' }).do({ kind: 'command', command: { v: 1, cmd: 'pause' } });
    expect(h.s.run.clock.phase).toBe('paused');
    expect(h.s.run.pauses.open?.reason).toBe('observer');
  });

  test('a phone tap naming an earlier interval scores that interval', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(25);
    h.phone({ cmd: 'mark', target: 1, interval: 0 });
    expect(h.rows[0]).toEqual([true, 'defaulted_no']);
    expect(h.rows[1]).toEqual([null, null]);
  });

  test('the first key starts a session nobody started', () => {
    const h = new Harness({}).key(2);
    expect(h.s.run.clock.phase).toBe('running');
    expect(h.rows[0]).toEqual([null, true]);
  });

  test('undo after moving into a new interval does nothing; the phone\'s undo skips the observer\'s keys', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(3).phone({ cmd: 'mark', target: 1 }).key(2).phone({ cmd: 'undo' });
    expect(h.rows[0]).toEqual([null, true]);
    h.key(1).to(21).do({ kind: 'command', command: { v: 1, cmd: 'undo' } });
    expect(h.rows[0]).toEqual([true, true]);
  });

  test('past cells are edited from their popover and can be cleared', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(41);
    h.do({ kind: 'popover', interval: 0, bIdx: 1, value: true }).do({ kind: 'popover', interval: 1, bIdx: 0, value: null });
    expect(h.rows.slice(0, 2)).toEqual([['defaulted_no', true], [null, 'defaulted_no']]);
  });
});

describe('planned end and ending early', () => {
  test('an unprompted session finishes at its planned end and leaves the last interval as marked', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(45).key(1).to(61);
    expect(h.s.run.clock).toMatchObject({ phase: 'finished', elapsed: 60, reachedMax: true });
    expect(h.rows).toEqual([['defaulted_no', 'defaulted_no'], ['defaulted_no', 'defaulted_no'], [true, null]]);
    expect(finishedIntervalRecord(h.s)).toMatchObject({ intervalCount: 3, observedSeconds: 60 });
  });

  test('a prompted session asks for its last interval and finishes when the prompt closes', () => {
    const h = new Harness({ method: 'MOMENTARY_TIME' }).do({ kind: 'start' });
    h.to(20.2).do({ kind: 'continue' }).to(40.4).do({ kind: 'continue' }).to(61);
    expect(h.s.grid).toMatchObject({ mtsPaused: true, mtsInterval: 2, currentInterval: 2 });
    expect(h.s.run.clock.phase).toBe('paused');
    h.key(1).do({ kind: 'continue' });
    expect(h.s.run.clock.phase).toBe('finished');
    expect(h.rows[2]).toEqual([true, false]);
  });

  test.each<[string, Partial<IntervalSessionConfig>, number[], ScoreCell[]]>([
    ['whole: a scored row is filled occurred', { method: 'WHOLE_INTERVAL', promptEachInterval: true }, [1], [false, true]],
    ['whole: an unscored row stays unscored', { method: 'WHOLE_INTERVAL', promptEachInterval: true }, [], [null, null]],
    ['partial: a row with an occurrence is filled no', { promptEachInterval: true }, [2], [false, true]],
    ['momentary: nothing marked stays unscored', { method: 'MOMENTARY_TIME' }, [], [null, null]],
  ])('ending with the prompt open, %s', (_n, config, keys, row) => {
    const h = new Harness({ ...config, totalMin: 2 }).do({ kind: 'start' }).to(20.2);
    keys.forEach((k) => h.key(k));
    h.do({ kind: 'end' });
    expect(h.rows[0]).toEqual(row);
    expect(h.s.run.clock.phase).toBe('finished');
  });

  test('ending a bounded session during interval 7 of 60 saves 7 rows', () => {
    const h = new Harness({ totalMin: 20 }).do({ kind: 'start' }).to(130).do({ kind: 'end' });
    expect(h.s.grid.currentInterval).toBe(6);
    expect(finishedIntervalRecord(h.s).data).toHaveLength(7);
    expect(h.rows).toHaveLength(60);
  });

  test('an open-ended session ended at 65 s keeps 3 rows and reports 60 observed seconds', () => {
    const h = new Harness({ continuous: true, totalMin: 1 }).do({ kind: 'start' }).to(65).do({ kind: 'end' });
    expect(finishedIntervalRecord(h.s)).toMatchObject({ intervalCount: 3, observedSeconds: 60 });
    expect(h.rows[2]).toEqual(['defaulted_no', 'defaulted_no']);
    expect(intervalSlotContent(h.s)).toMatchObject({ intervalCount: 3, totalMin: 1, observationDuration: 60, duration: 60, peerData: null });
  });

  test('an open-ended prompted session ended before its prompt opened drops the unanswered interval', () => {
    const h = new Harness({ continuous: true, promptEachInterval: true }).do({ kind: 'start' }).to(19).key(1);
    // The wall clock has passed 20 s, but no tick has handled the interval end yet.
    h.at = 20_150;
    h.do({ kind: 'end' });
    expect(finishedIntervalRecord(h.s)).toMatchObject({ intervalCount: 0, observedSeconds: 0 });
  });

  test('an open-ended unprompted session fills the interval that ended before the finish', () => {
    const h = new Harness({ continuous: true }).do({ kind: 'start' }).to(19).key(1);
    h.at = 20_150;
    h.do({ kind: 'end' });
    expect(finishedIntervalRecord(h.s).data).toEqual([[true, 'defaulted_no']]);
  });

  test('a phone end finishes once, and nothing is taken after it', () => {
    const h = new Harness({}).do({ kind: 'start' }).to(5).phone({ cmd: 'end' });
    const finished = h.s;
    h.phone({ cmd: 'mark', target: 1 }).key(1).to(30);
    expect(h.s).toBe(finished);
  });
});

describe('peer intervals, phone state and recovery', () => {
  test('a 20-minute session of 20-second intervals with a peer every 5th has 12 peer intervals', () => {
    const s = newIntervalSession({ method: 'PARTIAL_INTERVAL', behaviors, intervalSec: 20, totalMin: 20, peerEnabled: true, peerEveryN: 5 });
    const peer = s.grid.data.map((_, i) => i).filter((i) => peerIntervalOf(s.rules, i));
    expect(s.grid.data).toHaveLength(60);
    expect(peer).toEqual([4, 9, 14, 19, 24, 29, 34, 39, 44, 49, 54, 59]);
  });

  test.each<[string, ScoreCell[], number[]]>([
    ['WHOLE_INTERVAL', [null, false], [1]],
    ['WHOLE_INTERVAL', ['defaulted_no', true], [2]],
    ['PARTIAL_INTERVAL', [true, 'defaulted_no'], [1]],
  ])('%s row %j shows %j as marked on the phone', (method, row, marked) => {
    const h = new Harness({ method });
    h.s = { ...h.s, grid: { ...h.s.grid, data: [row, [null, null], [null, null]] } };
    expect(intervalPhoneState(h.s.grid, h.s.rules, 7)).toEqual({ interval: 0, total: 3, interval_remaining_s: 13, marked_targets: marked });
  });

  test('an open prompt is sent as the prompt frame', () => {
    const h = new Harness({ method: 'MOMENTARY_TIME' }).do({ kind: 'start' }).to(20.2);
    expect(intervalPhoneState(h.s.grid, h.s.rules, 20)).toEqual({ state: 'mts_pause', prompt: true, interval: 0 });
  });

  test('a recording recovered from its slot keeps its grid and waits at the interval of its elapsed time', () => {
    const h = new Harness({ totalMin: 2 }).do({ kind: 'start' }).to(3).key(1).to(45).key(2).to(47);
    const slot = JSON.parse(JSON.stringify({ ...runSlotContent(h.s.run), data: h.rows, peerData: null, timestamp: T0 + 47_000 }));
    const r = recoverIntervalSession({ method: 'PARTIAL_INTERVAL', behaviors, intervalSec: 20, totalMin: 2 }, slot);
    expect(r.grid.data).toEqual(h.rows);
    expect(r.grid.currentInterval).toBe(2);
    expect(r.run.clock).toMatchObject({ phase: 'paused', elapsed: 47 });
    expect(r.run.pauses.open?.reason).toBe('app_closed');
    const resumed = step(step(r, { kind: 'start' }, T0 + 100_000), { kind: 'tick' }, T0 + 114_000);
    expect(resumed.grid.data[2]).toEqual(['defaulted_no', true]);
    expect(resumed.grid.currentInterval).toBe(3);
  });
});

// --- properties ----------------------------------------------------------------

const methods = ['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME'] as const;

const inputArb = fc.oneof(
  { weight: 6, arbitrary: fc.record({ kind: fc.constant('wait' as const), ms: fc.integer({ min: 0, max: 25_000 }) }) },
  { weight: 6, arbitrary: fc.record({ kind: fc.constant('key' as const), target: fc.integer({ min: 0, max: 4 }) }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant('phone' as const), target: fc.integer({ min: 1, max: 3 }), interval: fc.option(fc.integer({ min: -1, max: 8 }), { nil: undefined }), value: fc.constantFrom(undefined, 'yes', 'no', true, 7) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constantFrom('undo' as const, 'redo' as const, 'phoneUndo' as const) }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constantFrom('start' as const, 'pause' as const, 'continue' as const, 'mts' as const) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('end' as const) }) },
);
type In = typeof inputArb extends fc.Arbitrary<infer T> ? T : never;

function drive(h: Harness, input: In) {
  switch (input.kind) {
    case 'wait':
      return h.to(h.at / 1000 + input.ms / 1000);
    case 'key':
      return h.key(input.target);
    case 'phone':
      return h.phone({ cmd: 'mark', target: input.target, interval: input.interval, value: input.value });
    case 'undo':
      return h.do({ kind: 'command', command: { v: 1, cmd: 'undo' } });
    case 'redo':
      return h.do({ kind: 'command', command: { v: 1, cmd: 'redo' } });
    case 'phoneUndo':
      return h.phone({ cmd: 'undo' });
    case 'mts':
      return h.phone({ cmd: 'mark_mts', value: 'yes' });
    default:
      return h.do({ kind: input.kind });
  }
}

describe('interval recording properties', () => {
  test('no sequence of inputs runs elapsed time backwards or changes a cell without an input that names it', () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...methods),
        fc.boolean(),
        fc.boolean(),
        fc.array(inputArb, { maxLength: 50 }),
        (method, prompt, continuous, inputs) => {
          const h = new Harness({ method, promptEachInterval: prompt, continuous, behaviors: behaviors.concat({ name: 'Out of seat' }), totalMin: 2 });
          for (const input of inputs) {
            const before = h.s;
            drive(h, input);
            const after = h.s;
            expect(after.run.clock.elapsed).toBeGreaterThanOrEqual(before.run.clock.elapsed);
            expect(after.grid.currentInterval).toBeGreaterThanOrEqual(before.grid.currentInterval);
            const trimmed = after.grid.finished && !before.grid.finished && continuous;
            if (!trimmed) expect(after.grid.data.length).toBeGreaterThanOrEqual(before.grid.data.length);
            // A scored cell changes only through an input that scores, undoes or redoes, or a lost answer.
            const explicit = ['key', 'phone', 'undo', 'redo', 'phoneUndo', 'mts'].includes(input.kind);
            before.grid.data.forEach((row, i) =>
              row.forEach((cell, b) => {
                const now = after.grid.data[i]?.[b];
                if (now === undefined || cell === null || now === cell) return;
                expect(explicit || (cell === 'defaulted_no' && now === 'needs_review')).toBe(true);
              }),
            );
          }
        },
      ),
      { numRuns: 300 },
    );
  });

  test('every key press of an unprompted partial-interval session is in the grid', () => {
    fc.assert(
      fc.property(
        fc.array(fc.oneof(fc.record({ kind: fc.constant('wait' as const), ms: fc.integer({ min: 0, max: 15_000 }) }), fc.record({ kind: fc.constant('key' as const), target: fc.integer({ min: 1, max: 2 }) }), fc.record({ kind: fc.constantFrom('pause' as const, 'start' as const) })), { maxLength: 60 }),
        (inputs) => {
          const h = new Harness({ totalMin: 2 });
          const presses = new Map<string, number>();
          for (const input of inputs) {
            if (input.kind === 'key' && h.s.run.clock.phase !== 'finished') {
              const k = `${h.s.grid.currentInterval}:${input.target - 1}`;
              presses.set(k, (presses.get(k) ?? 0) + 1);
            }
            drive(h, input);
          }
          const ended = h.s.grid.currentInterval;
          h.s.grid.data.forEach((row, i) =>
            row.forEach((cell, b) => {
              const n = presses.get(`${i}:${b}`) ?? 0;
              const unmarked = i < ended ? 'defaulted_no' : null;
              expect(cell).toBe(n % 2 === 1 ? true : n > 0 ? false : unmarked);
            }),
          );
        },
      ),
      { numRuns: 300 },
    );
  });
});
