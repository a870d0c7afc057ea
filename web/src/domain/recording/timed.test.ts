// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import { durationPhoneFields, episodeTotals, recoveredEpisodesNotice, type DurationEpisode } from './duration';
import { latencyPhoneFields, latencyText, toTenths, trialOutcomeLabel } from './latency';
import {
  initialTimedState,
  interpretTimedCommand,
  recoverTimedState,
  timedSlotContent,
  timedReducer,
  type TimedAction,
  type TimedCommandContext,
  type TimedRecordingState,
} from './timed';

const ISO = '2026-01-05T09:00:00.000Z';
const run = (actions: TimedAction[], state: TimedRecordingState = initialTimedState()) => actions.reduce(timedReducer, state);
const toggle = (bIdx: number, elapsed: number, iso = ISO): TimedAction => ({ type: 'timed_toggle', bIdx, behaviorName: `B${bIdx + 1}`, elapsed, isoTimestamp: iso });
const prompt = (elapsed: number): TimedAction => ({ type: 'timed_start_trial', elapsed, isoTimestamp: ISO });
const respond = (bIdx: number, elapsed: number): TimedAction => ({ type: 'timed_record_response', bIdx, behaviorName: `B${bIdx + 1}`, elapsed });

describe('duration episodes', () => {
  test('toggles start and stop each behaviour on its own; several may run at once', () => {
    const state = run([toggle(0, 5), toggle(1, 7), toggle(0, 12, 'stop-iso'), toggle(0, 20)]);
    expect(state.durationEntries).toEqual([
      { behaviorIndex: 0, behaviorName: 'B1', startElapsed: 5, endElapsed: 12, duration: 7, timestamp: ISO, endTimestamp: 'stop-iso' },
      { behaviorIndex: 1, behaviorName: 'B2', startElapsed: 7, endElapsed: null, duration: null, timestamp: ISO },
      { behaviorIndex: 0, behaviorName: 'B1', startElapsed: 20, endElapsed: null, duration: null, timestamp: ISO },
    ]);
    expect(state.lastAction).toEqual({ kind: 'start', behaviorIndex: 0 });
  });

  test.each([
    ['undoing a start removes that episode', [toggle(0, 5), toggle(1, 8)], 9, [{ b: 0, start: 5, end: null }]],
    ['undoing a stop at 50 of an episode from 30 to 40 runs it again from 40', [toggle(0, 30), toggle(0, 40)], 50, [{ b: 0, start: 40, end: null }]],
    ['undoing a stop at once changes nothing but the stop', [toggle(0, 30), toggle(0, 40)], 40, [{ b: 0, start: 30, end: null }]],
    ['only the last step can be undone', [toggle(0, 1), toggle(0, 2), { type: 'timed_undo', elapsed: 3 } as TimedAction], 4, [{ b: 0, start: 2, end: null }]],
  ])('%s', (_name, actions, undoAt, expected) => {
    const state = run([...actions, { type: 'timed_undo', elapsed: undoAt }]);
    expect(state.durationEntries.map((e) => ({ b: e.behaviorIndex, start: e.startElapsed, end: e.endElapsed }))).toEqual(expected);
    expect(state.lastAction).toBeNull();
  });

  test('an undone stop loses its wall-clock stop', () => {
    const state = run([toggle(0, 30), toggle(0, 40), { type: 'timed_undo', elapsed: 45 }]);
    expect('endTimestamp' in state.durationEntries[0]).toBe(false);
  });

  test('closing open episodes at the finish: a wall-clock stop only when the clock ran', () => {
    const open = run([toggle(0, 3), toggle(1, 4), toggle(1, 6)]);
    const ran = run([{ type: 'timed_close_open_episodes', elapsed: 60, running: true, isoTimestamp: 'end' }], open);
    expect(ran.durationEntries[0]).toMatchObject({ endElapsed: 60, duration: 57, endTimestamp: 'end' });
    const paused = run([{ type: 'timed_close_open_episodes', elapsed: 60, running: false, isoTimestamp: 'end' }], open);
    expect(paused.durationEntries[0]).toMatchObject({ endElapsed: 60, duration: 57 });
    expect('endTimestamp' in paused.durationEntries[0]).toBe(false);
    expect(paused.durationEntries[1].endElapsed).toBe(6);
  });

  test('totals per behaviour count a running episode up to now; the recovery notice counts closed episodes', () => {
    const state = run([toggle(0, 0), toggle(0, 10), toggle(0, 20)]);
    expect(episodeTotals(state.durationEntries, 0, 25)).toEqual({ episodes: 2, totalSec: 15, running: true });
    expect(recoveredEpisodesNotice(1)).toBe('Recovered session. Closed 1 interrupted episode.');
    expect(recoveredEpisodesNotice(3)).toBe('Recovered session. Closed 3 interrupted episodes.');
  });

  test('phone fields give whole seconds and the running behaviours by number', () => {
    const entries: DurationEpisode[] = [
      { behaviorIndex: 0, behaviorName: 'B1', startElapsed: 2, endElapsed: 9, duration: 7, timestamp: ISO },
      { behaviorIndex: 2, behaviorName: 'B3', startElapsed: 4.6, endElapsed: null, duration: null, timestamp: ISO },
    ];
    expect(durationPhoneFields(entries)).toEqual({
      active_behaviors: [3],
      duration_entries: [
        { behavior_id: 1, start_elapsed_s: 2, end_elapsed_s: 9 },
        { behavior_id: 3, start_elapsed_s: 4 },
      ],
    });
  });
});

describe('latency trials', () => {
  test('prompt at 12.34 s and response at 15.01 s record 12.3, 15.0 and a latency of 2.7 s', () => {
    const state = run([prompt(12.34), respond(1, 15.01)]);
    expect(state.latencyEntries).toEqual([
      { behaviorIndex: 1, behaviorName: 'B2', trialNumber: 1, promptElapsed: 12.3, responseElapsed: 15, latency: 2.7, noResponse: false, timestamp: ISO },
    ]);
    expect(state.activeTrial).toBeNull();
    expect(state.trialCounter).toBe(1);
  });

  test.each([
    ['a second prompt while one is active is ignored', [prompt(1), prompt(4), respond(0, 5)], [{ n: 1, latency: 4 }]],
    ['a response without an active trial does nothing', [respond(0, 5)], []],
    ['no response records an empty trial', [prompt(2), { type: 'timed_mark_no_response' } as TimedAction], [{ n: 1, latency: null }]],
    ['a cancelled trial leaves no record and keeps the numbering', [prompt(2), { type: 'timed_cancel_trial' } as TimedAction, prompt(3), respond(0, 3.5)], [{ n: 1, latency: 0.5 }]],
    ['undo removes the last trial and the next one takes its number', [prompt(1), respond(0, 2), prompt(3), respond(0, 5), { type: 'timed_undo', elapsed: 6 } as TimedAction, prompt(7), respond(0, 8)], [{ n: 1, latency: 1 }, { n: 2, latency: 1 }]],
  ])('%s', (_name, actions, expected) => {
    expect(run(actions).latencyEntries.map((t) => ({ n: t.trialNumber, latency: t.latency }))).toEqual(expected);
  });

  test('a no-response trial has no behaviour', () => {
    const [trial] = run([prompt(2), { type: 'timed_mark_no_response' }]).latencyEntries;
    expect(trial).toMatchObject({ behaviorIndex: 0, behaviorName: '', responseElapsed: null, latency: null, noResponse: true });
  });

  test('ending with an active trial adds one no-response trial and finishes', () => {
    const state = run([prompt(2), respond(0, 3), prompt(9), { type: 'timed_close_active_trial_no_response' }]);
    expect(state.latencyEntries.map((t) => t.noResponse)).toEqual([false, true]);
    expect(state.finished).toBe(true);
    expect(run([prompt(20)], state)).toBe(state);
  });

  test('a detail is set, and a blank one removes it; undo still finds the trial', () => {
    let state = run([prompt(1), respond(0, 2), { type: 'timed_set_trial_detail', trialNumber: 1, promptDetail: 'Line up please' }]);
    expect(state.latencyEntries[0].promptDetail).toBe('Line up please');
    state = run([{ type: 'timed_set_trial_detail', trialNumber: 1, promptDetail: '   ' }], state);
    expect('promptDetail' in state.latencyEntries[0]).toBe(false);
    expect(run([{ type: 'timed_undo', elapsed: 3 }], state).latencyEntries).toEqual([]);
  });

  test('recovered trials continue the numbering', () => {
    const recovered = run([prompt(1), respond(0, 2), prompt(3), { type: 'timed_mark_no_response' }]).latencyEntries;
    const state = run([prompt(40), respond(0, 41)], initialTimedState({ latencyEntries: recovered, elapsed: 38 }));
    expect(state.latencyEntries.map((t) => t.trialNumber)).toEqual([1, 2, 3]);
    const restored = run([{ type: 'restore_from_crash', state: { latencyEntries: recovered, elapsed: 12 } }]);
    expect(restored).toMatchObject({ trialCounter: 2, elapsed: 12 });
  });

  test('list texts and phone fields', () => {
    const [responded, none] = run([prompt(1.25), respond(1, 3), prompt(4), { type: 'timed_mark_no_response' }]).latencyEntries;
    expect([trialOutcomeLabel(responded, 2), trialOutcomeLabel(responded, 1), trialOutcomeLabel(none, 2)]).toEqual(['B2', 'Responded', 'No response']);
    expect([latencyText(responded), latencyText(none)]).toEqual(['1.7s', '—']);
    expect(latencyPhoneFields([responded, none], { promptElapsed: 9, timestamp: ISO })).toEqual({
      trial_active: true,
      latency_entries: [{ start_elapsed_s: 1.3, behavior_id: 2, end_elapsed_s: 3 }, { start_elapsed_s: 4 }],
    });
    expect(toTenths(0.05)).toBe(0.1);
  });
});

describe('crash recovery', () => {
  test('episodes running at the crash stop at the slot’s time; trials go on from the recovered ones', () => {
    const crashed = run([toggle(0, 5), toggle(1, 8), toggle(1, 20), toggle(2, 30), prompt(31), respond(0, 33)]);
    const slot = { ...timedSlotContent(crashed, { logEntries: [], sessionNotes: 'Room 4' }), elapsed: 42 };
    expect(slot).toMatchObject({ sessionNotes: 'Room 4', logEntries: [] });
    const { state, closed } = recoverTimedState(JSON.parse(JSON.stringify(slot)));
    expect(closed).toBe(2);
    expect(state.durationEntries.map((e) => [e.behaviorIndex, e.startElapsed, e.endElapsed, e.duration])).toEqual([
      [0, 5, 42, 37],
      [1, 8, 20, 12],
      [2, 30, 42, 12],
    ]);
    expect('endTimestamp' in state.durationEntries[0]).toBe(false);
    expect(state.durationEntries[1].endTimestamp).toBe(ISO);
    expect(state).toMatchObject({ elapsed: 42, trialCounter: 1, hasStarted: true, running: false, finished: false });
    expect(run([prompt(50), respond(0, 51)], state).latencyEntries.map((t) => t.trialNumber)).toEqual([1, 2]);
  });

  test('a slot with nothing usable gives an empty state', () => {
    expect(recoverTimedState({ elapsed: 'x', durationEntries: [null, 3], latencyEntries: 'no' })).toEqual({ state: initialTimedState(), closed: 0 });
  });
});

describe('timed screen commands', () => {
  const ctx = (change: Partial<TimedCommandContext> = {}): TimedCommandContext => ({
    mode: 'duration',
    state: initialTimedState(),
    behaviors: ['Out of seat', 'Calling out'],
    clockRunning: true,
    clockStarted: true,
    elapsed: 12,
    preciseElapsed: 12.46,
    isoNow: ISO,
    ...change,
  });

  test.each([
    ['a toggle before the first start starts the clock with a beep', { cmd: 'timed_toggle', target: 2 }, { clockRunning: false, clockStarted: false }, { clock: 'start', cue: 'beep', action: { type: 'timed_toggle', bIdx: 1, behaviorName: 'Calling out', elapsed: 12 } }],
    ['a toggle while paused does nothing', { cmd: 'timed_toggle', target: 1 }, { clockRunning: false }, null],
    ['a target beyond the behaviours does nothing', { cmd: 'mark', target: 3 }, {}, null],
    ['a target of 0 does nothing', { cmd: 'timed_toggle', target: 0 }, {}, null],
    ['mark stops a running episode with the double tone', { cmd: 'mark', target: 1 }, { state: run([toggle(0, 2)]) }, { cue: 'double' }],
    ['a prompt in latency mode chimes at the precise time', { cmd: 'latency_present' }, { mode: 'latency' }, { cue: 'chime', action: { type: 'timed_start_trial', elapsed: 12.46 } }],
    ['a prompt in duration mode does nothing', { cmd: 'start_trial' }, {}, null],
    ['a second prompt does nothing', { cmd: 'start_trial' }, { mode: 'latency', state: run([prompt(3)]) }, null],
    ['mark in latency mode records the response', { cmd: 'mark', target: 1 }, { mode: 'latency', state: run([prompt(3)]) }, { cue: 'beep', action: { type: 'timed_record_response', bIdx: 0, elapsed: 12.46 } }],
    ['no response needs an active trial', { cmd: 'no_response' }, { mode: 'latency' }, null],
    ['no response sounds the double tone', { cmd: 'latency_no_response' }, { mode: 'latency', state: run([prompt(3)]) }, { cue: 'double', action: { type: 'timed_mark_no_response' } }],
    ['pause while running pauses', { cmd: 'resume' }, {}, { clock: 'pause' }],
    ['pause while paused starts', { cmd: 'pause' }, { clockRunning: false }, { clock: 'start' }],
    ['pause during a latency trial is blocked', { cmd: 'pause' }, { mode: 'latency', state: run([prompt(3)]) }, null],
    ['undo without a last step does nothing', { cmd: 'undo' }, {}, null],
    ['undo after a toggle undoes it', { cmd: 'undo' }, { state: run([toggle(0, 2)]) }, { action: { type: 'timed_undo', elapsed: 12 } }],
    ['an unknown command does nothing', { cmd: 'abc_tag' }, {}, null],
  ])('%s', (_name, command, change, expected) => {
    const effect = interpretTimedCommand(command, ctx(change as Partial<TimedCommandContext>));
    if (expected === null) expect(effect).toBeNull();
    else expect(effect).toMatchObject(expected);
  });
});

// Properties: whatever the observer presses, no episode or trial runs backwards or vanishes unasked.

const stepArb = fc.oneof(
  fc.record({ kind: fc.constant('toggle' as const), b: fc.integer({ min: 0, max: 2 }) }),
  fc.record({ kind: fc.constantFrom('prompt' as const, 'none' as const, 'cancel' as const, 'undo' as const) }),
  fc.record({ kind: fc.constant('respond' as const), b: fc.integer({ min: 0, max: 2 }) }),
);

describe('timed state properties', () => {
  test('times never run backwards and only undo takes a record away', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(stepArb, fc.integer({ min: 0, max: 30 })), { maxLength: 60 }), (steps) => {
        let state = initialTimedState();
        let clock = 0;
        for (const [step, advance] of steps) {
          clock += advance;
          const action: TimedAction =
            step.kind === 'toggle' ? toggle(step.b, clock)
              : step.kind === 'respond' ? respond(step.b, clock + 0.04)
                : step.kind === 'prompt' ? prompt(clock + 0.01)
                  : step.kind === 'none' ? { type: 'timed_mark_no_response' }
                    : step.kind === 'cancel' ? { type: 'timed_cancel_trial' }
                      : { type: 'timed_undo', elapsed: clock };
          const before = state;
          state = timedReducer(state, action);

          for (const e of state.durationEntries) {
            expect(e.startElapsed).toBeLessThanOrEqual(clock);
            if (e.endElapsed != null) {
              expect(e.endElapsed).toBeGreaterThanOrEqual(e.startElapsed);
              expect(e.duration).toBe(e.endElapsed - e.startElapsed);
            }
          }
          for (let b = 0; b < 3; b++) {
            expect(state.durationEntries.filter((e) => e.behaviorIndex === b && e.endElapsed == null).length).toBeLessThanOrEqual(1);
          }
          for (const t of state.latencyEntries) if (t.latency != null) expect(t.latency).toBeGreaterThanOrEqual(0);
          expect(state.latencyEntries.map((t) => t.trialNumber)).toEqual(state.latencyEntries.map((_t, i) => i + 1));
          expect(state.trialCounter).toBe(state.latencyEntries.length);
          if (action.type !== 'timed_undo') {
            expect(state.durationEntries.length).toBeGreaterThanOrEqual(before.durationEntries.length);
            expect(state.latencyEntries.length).toBeGreaterThanOrEqual(before.latencyEntries.length);
          } else {
            const lost = before.durationEntries.length - state.durationEntries.length + before.latencyEntries.length - state.latencyEntries.length;
            expect(lost).toBeLessThanOrEqual(1);
          }
        }
      }),
    );
  });
});
