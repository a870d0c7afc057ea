// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import {
  canCountHere,
  eventCountReducer,
  frequencyPhoneFields,
  frequencySlotContent,
  initialEventState,
  insertInOrder,
  interpretFrequencyCommand,
  judgePhoneMark,
  peerHereNotice,
  readEventList,
  type EventCountAction,
  type EventCountState,
  type FrequencyEvent,
} from './frequency';

const tap = (id: string, elapsed: number, source = 'keyboard', behaviorIndex = 0, subject: 'target' | 'peer' = 'target') => ({
  id,
  behaviorIndex,
  behaviorName: `B${behaviorIndex + 1}`,
  elapsed,
  subject,
  timestamp: '2026-01-05T09:00:00.000Z',
  source,
});

const run = (actions: EventCountAction[], state: EventCountState = initialEventState()) => actions.reduce(eventCountReducer, state);
const ids = (state: EventCountState) => state.events.map((e) => e.id);
const add = (event: ReturnType<typeof tap>): EventCountAction => ({ type: 'add_event', event });

describe('event list order', () => {
  test.each([
    ['same second keeps arrival order', [['a', 5], ['b', 5]], ['a', 'b']],
    ['a late tap with an earlier stamp goes before later events', [['a', 3], ['b', 9], ['c', 4]], ['a', 'c', 'b']],
    ['an earlier tap at the time of others goes after them', [['a', 4], ['b', 8], ['c', 4]], ['a', 'c', 'b']],
    ['an event at 0 after later ones goes first', [['a', 2], ['b', 0]], ['b', 'a']],
  ] as const)('%s', (_name, taps, expected) => {
    const state = run(taps.map(([id, t]) => add(tap(id, t))));
    expect(ids(state)).toEqual(expected);
  });

  test('a time that is not a number goes last instead of breaking the order', () => {
    const list = insertInOrder([tap('a', 1), tap('b', 2)], { ...tap('x', 0), elapsed: Number.NaN });
    expect(insertInOrder(list, tap('c', 1)).map((e) => e.id)).toEqual(['a', 'c', 'b', 'x']);
  });

  test('reading a list drops non-objects, repairs ids and restores time order', () => {
    const read = readEventList([tap('a', 9), 'junk', null, tap('a', 3), { ...tap('', 5) }, tap('z', 3)]);
    expect(read.map((e) => e.elapsed)).toEqual([3, 3, 5, 9]);
    expect(read[0].id).not.toBe('a');
    expect(read[1].id).toBe('z');
    expect(read[3].id).toBe('a');
    expect(new Set(read.map((e) => e.id)).size).toBe(4);
    expect(readEventList(null)).toEqual([]);
  });
});

describe('undo, remove and redo', () => {
  test('an undo from the phone takes back the phone’s last count, not the keyboard’s', () => {
    const state = run([add(tap('p1', 1, 'companion')), add(tap('k1', 2)), add(tap('k2', 3)), { type: 'undo', source: 'companion' }]);
    expect(ids(state)).toEqual(['k1', 'k2']);
    expect(state.redoStack.map((e) => e.id)).toEqual(['p1']);
    expect(run([{ type: 'undo', source: 'companion' }], state)).toBe(state);
  });

  test('an undo here takes back the last count whoever made it', () => {
    const state = run([add(tap('k1', 1)), add(tap('p1', 2, 'companion')), { type: 'undo', source: 'keyboard' }]);
    expect(ids(state)).toEqual(['k1']);
  });

  test('redo puts the event back in time order, and a new count empties the redo stack', () => {
    let state = run([add(tap('a', 5)), add(tap('b', 1)), { type: 'undo' }, add(tap('c', 3))]);
    expect(state.redoStack).toEqual([]);
    state = run([{ type: 'undo' }, { type: 'undo' }, { type: 'redo' }, { type: 'redo' }], state);
    expect(ids(state)).toEqual(['c', 'a']);
  });

  test('removing a mark takes it off the undo stack too', () => {
    const state = run([add(tap('a', 1)), add(tap('b', 2)), { type: 'remove_event', id: 'b' }, { type: 'undo' }]);
    expect(ids(state)).toEqual([]);
    expect(state.redoStack.map((e) => e.id)).toEqual(['b', 'a']);
    expect(run([{ type: 'remove_event', id: 'none' }], state)).toBe(state);
  });

  test('after the finish nothing is added, removed, undone or redone', () => {
    const finished = run([add(tap('a', 1)), add(tap('b', 2)), { type: 'undo' }, { type: 'finish', elapsed: 30 }]);
    const after = run([add(tap('c', 3)), { type: 'undo' }, { type: 'redo' }, { type: 'remove_event', id: 'a' }], finished);
    expect(after).toBe(finished);
    expect(finished.elapsed).toBe(30);
  });

  test('an event without an id, or with one already used, gets a fresh id', () => {
    const state = run([add(tap('a', 1)), add(tap('a', 2)), { type: 'add_event', event: { ...tap('', 3), id: undefined } }]);
    expect(new Set(ids(state)).size).toBe(3);
    expect(ids(state)[0]).toBe('a');
  });

  test('a recovered list starts with empty stacks and counts as started', () => {
    const state = initialEventState([tap('a', 4)], 10);
    expect(state).toMatchObject({ undoStack: [], redoStack: [], hasStarted: true, elapsed: 10, running: false });
    expect(initialEventState().hasStarted).toBe(false);
  });
});

describe('what may be counted', () => {
  const clock = { finished: false, started: true, running: true, elapsed: 30, plannedSec: 60 };
  test.each([
    ['running', {}, true],
    ['before the first start', { started: false, running: false, elapsed: 0 }, true],
    ['paused', { running: false }, false],
    ['finished', { finished: true }, false],
    ['at the planned end', { elapsed: 60 }, false],
    ['open-ended past an hour', { plannedSec: null, elapsed: 4000 }, true],
  ])('on this computer, %s', (_name, change, expected) => {
    expect(canCountHere({ ...clock, ...change })).toBe(expected);
  });

  const phoneClock = { ...clock, nowMs: 100_000, peerEnabled: false, pauses: [{ startMs: 50_000, endMs: 60_000 }, { startMs: 90_000, endMs: null }] };
  test.each([
    ['stamped before a pause', { tsMs: 40_000, stampElapsed: 12 }, { accepted: true, elapsed: 12 }],
    ['stamped at a pause’s start', { tsMs: 50_000, stampElapsed: 20 }, { accepted: false }],
    ['stamped at a pause’s end', { tsMs: 60_000, stampElapsed: 20 }, { accepted: true, elapsed: 20 }],
    ['stamped inside a pause still open', { tsMs: 95_000, stampElapsed: 29 }, { accepted: false }],
    ['without a stamp while running', { stampElapsed: null }, { accepted: true, elapsed: 30 }],
    ['stamped at the planned end', { tsMs: 70_000, stampElapsed: 60 }, { accepted: false }],
    ['for the peer with peer counting off', { tsMs: 40_000, stampElapsed: 12, subject: 'peer' }, { accepted: false }],
  ])('from the phone, %s', (_name, mark, expected) => {
    expect(judgePhoneMark(mark, phoneClock)).toMatchObject(expected);
  });

  test('from the phone without a stamp while paused is refused; a peer mark with peer counting on is taken', () => {
    expect(judgePhoneMark({ stampElapsed: null }, { ...phoneClock, running: false }).accepted).toBe(false);
    expect(judgePhoneMark({ stampElapsed: 5, tsMs: 1, subject: 'peer' }, { ...phoneClock, peerEnabled: true })).toEqual({
      accepted: true,
      elapsed: 5,
      subject: 'peer',
    });
  });
});

describe('phone state', () => {
  test('counts by behaviour number, the phone’s undo target and 15-second bins', () => {
    const state = run([
      add(tap('a', 1, 'keyboard', 0)),
      add(tap('b', 2, 'companion', 2)),
      add(tap('c', 3, 'keyboard', 0)),
      add(tap('d', 4, 'companion', 1, 'peer')),
      add(tap('e', 5, 'keyboard', 1, 'peer')),
    ]);
    expect(frequencyPhoneFields(state, { elapsed: 47, running: true, plannedSec: 300, peerEnabled: true })).toEqual({
      interval: 3,
      interval_remaining_s: 13,
      total: 20,
      frequency_counts: { 1: 2, 3: 1 },
      frequency_total: 3,
      frequency_undo_target_id: 2,
      frequency_undo_subject: 'peer',
      frequency_peer_counts: { 2: 2 },
      frequency_peer_total: 2,
    });
    const open = frequencyPhoneFields(initialEventState(), { elapsed: 15, running: false, plannedSec: null, peerEnabled: false });
    expect(open).toEqual({ interval: 1, frequency_counts: {}, frequency_total: 0, frequency_undo_target_id: null, frequency_undo_subject: null });
  });
});

describe('frequency screen commands', () => {
  const ctx = (clock: object = {}, change: object = {}) => ({
    clock: { finished: false, started: true, running: true, elapsed: 30, plannedSec: 60, nowMs: 100_000, pauses: [{ startMs: 50_000, endMs: 60_000 }], ...clock },
    peerEnabled: false,
    behaviors: ['Out of seat', 'Calling out'],
    stampElapsed: null,
    isoNow: 'now',
    ...change,
  });
  test.each([
    ['a key counts at the current second', { cmd: 'mark', bIdx: 1, source: 'keyboard' }, ctx(), { action: { type: 'add_event', event: { behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 30, subject: 'target', timestamp: 'now', source: 'keyboard' } } }],
    ['the first count starts the clock', { cmd: 'mark', bIdx: 0, source: 'keyboard' }, ctx({ started: false, running: false, elapsed: 0 }), { clock: 'start', action: { event: { elapsed: 0 } } }],
    ['a key while paused does nothing', { cmd: 'mark', bIdx: 0, source: 'keyboard' }, ctx({ running: false }), null],
    ['a behaviour that does not exist does nothing', { cmd: 'mark', bIdx: 2, source: 'keyboard' }, ctx(), null],
    ['Alt with a key counts the peer when peer counting is on', { cmd: 'mark', bIdx: 0, subject: 'peer', source: 'keyboard' }, ctx({}, { peerEnabled: true }), { action: { event: { subject: 'peer' } } }],
    ['a phone count goes at its stamp', { cmd: 'mark', bIdx: 0, ts_ms: 40_000, source: 'companion' }, ctx({}, { stampElapsed: 12 }), { action: { event: { elapsed: 12, source: 'companion' } } }],
    ['a phone count stamped in a pause is refused and the state resent', { cmd: 'mark', bIdx: 0, ts_ms: 55_000, source: 'companion' }, ctx({}, { stampElapsed: 25 }), { resendState: true }],
    ['a phone peer count without peer counting is refused', { cmd: 'mark', bIdx: 0, subject: 'peer', source: 'companion' }, ctx(), { resendState: true }],
    ['undo carries its source', { cmd: 'undo', source: 'companion' }, ctx(), { action: { type: 'undo', source: 'companion' } }],
    ['redo', { cmd: 'redo', source: 'keyboard' }, ctx(), { action: { type: 'redo' } }],
    ['anything else does nothing', { cmd: 'timed_toggle', source: 'keyboard' }, ctx(), null],
  ])('%s', (_name, command, context, expected) => {
    const effect = interpretFrequencyCommand(command, context);
    if (expected === null) expect(effect).toBeNull();
    else expect(effect).toMatchObject(expected);
  });

  test('a refused phone count leaves the counts alone', () => {
    const effect = interpretFrequencyCommand({ cmd: 'mark', bIdx: 0, ts_ms: 55_000, source: 'companion' }, ctx({}, { stampElapsed: 25 }));
    expect(effect?.action).toBeUndefined();
    expect(interpretFrequencyCommand({ cmd: 'mark', bIdx: 0, source: 'keyboard' }, ctx())?.clock).toBeUndefined();
  });
});

describe('crash slot and screen texts', () => {
  test('the slot keeps events and notes, and an open-ended finish keeps its length', () => {
    const events = [tap('a', 1)] as FrequencyEvent[];
    const notes = { logEntries: [{ id: 'n1' }], sessionNotes: 'Math block' };
    expect(frequencySlotContent(events, notes)).toEqual({ ...notes, frequencyEvents: events });
    expect(frequencySlotContent(events, notes, { elapsed: 90 })).toEqual({
      ...notes,
      frequencyEvents: events,
      totalMin: 1.5,
      observationDuration: 90,
      duration: 90,
    });
  });

  test.each([
    ['Sam', false, 'Count the peer here. Companion counts Sam only.'],
    ['Sam', true, 'Count the peer here. Companion counts [Student] only.'],
    ['', false, 'Count the peer here. Companion counts the student only.'],
    [null, false, 'Count the peer here. Companion counts the student only.'],
  ])('peer notice for %j, masked %s', (name, masked, text) => {
    expect(peerHereNotice(name, masked)).toBe(text);
  });
});

// Properties: any sequence of inputs keeps every event accounted for and the list in time order.

const sourceArb = fc.constantFrom('keyboard', 'companion');
const actionArb: fc.Arbitrary<EventCountAction> = fc.oneof(
  { weight: 5, arbitrary: fc.record({ t: fc.integer({ min: 0, max: 600 }), source: sourceArb, b: fc.integer({ min: 0, max: 3 }) }).map(({ t, source, b }) => add(tap('', t, source, b))) },
  { weight: 2, arbitrary: fc.option(sourceArb, { nil: undefined }).map((source): EventCountAction => ({ type: 'undo', source })) },
  { weight: 2, arbitrary: fc.constant<EventCountAction>({ type: 'redo' }) },
  { weight: 1, arbitrary: fc.nat(40).map((n): EventCountAction => ({ type: 'remove_event', id: `#${n}` })) },
  { weight: 1, arbitrary: fc.constant<EventCountAction>({ type: 'finish' }) },
);

describe('event state properties', () => {
  test('no sequence of inputs loses an event or puts the list out of time order', () => {
    fc.assert(
      fc.property(fc.array(actionArb, { maxLength: 80 }), (actions) => {
        let state = initialEventState();
        for (const raw of actions) {
          // Removals name an event that exists, by its position, when there is one.
          const action: EventCountAction =
            raw.type === 'remove_event' && state.events.length
              ? { type: 'remove_event', id: state.events[Number(raw.id.slice(1)) % state.events.length].id }
              : raw;
          const before = new Set(ids(state));
          state = eventCountReducer(state, action);
          const after = new Set(ids(state));

          const times = state.events.map((e) => e.elapsed);
          expect(times).toEqual([...times].sort((a, b) => a - b));
          expect(after.size).toBe(state.events.length);
          const gone = [...before].filter((id) => !after.has(id));
          const added = [...after].filter((id) => !before.has(id));
          if (action.type === 'undo' || action.type === 'remove_event') {
            // Only the one event taken back leaves, and it waits on the redo stack.
            expect(added).toEqual([]);
            expect(gone.length).toBeLessThanOrEqual(1);
            if (gone.length) expect(state.redoStack.at(-1)?.id).toBe(gone[0]);
          } else {
            // Nothing else ever takes an event out of the list.
            expect(gone).toEqual([]);
            expect(added.length).toBeLessThanOrEqual(1);
          }
          // The undo stack only ever holds events of the list.
          for (const e of state.undoStack) expect(after.has(e.id)).toBe(true);
        }
      }),
    );
  });

  test('an undo followed by a redo gives back the same list', () => {
    fc.assert(
      fc.property(fc.array(actionArb, { maxLength: 40 }), fc.option(sourceArb, { nil: undefined }), (actions, source) => {
        const state = run(actions.filter((a) => a.type === 'add_event'));
        const undone = eventCountReducer(state, { type: 'undo', source });
        if (undone === state) return;
        expect(eventCountReducer(undone, { type: 'redo' }).events.map((e: FrequencyEvent) => e.id).sort()).toEqual(ids(state).sort());
      }),
    );
  });
});

describe('many counts at once', () => {
  const tapArb = fc.record({ id: fc.constantFrom('', 'p', 'q', 'r'), t: fc.integer({ min: 0, max: 20 }), b: fc.integer({ min: 0, max: 3 }) });
  // What a list says apart from the fresh random ids: a given id that was kept, or "new".
  const shape = (list: readonly FrequencyEvent[], given: ReadonlySet<string>) => list.map((e) => [given.has(e.id) ? e.id : 'new', e.elapsed, e.behaviorIndex]);

  test('place, number and stack the events as the same adds one by one, whatever came before', () => {
    fc.assert(
      fc.property(fc.array(actionArb, { maxLength: 30 }), fc.array(tapArb, { maxLength: 20 }), (before, taps) => {
        const start = run(before.map((a) => (a.type === 'finish' ? { type: 'pause' } : a)));
        const events = taps.map(({ id, t, b }) => tap(id, t, 'companion', b));
        const oneByOne = run(events.map(add), start);
        const atOnce = eventCountReducer(start, { type: 'add_events', events });
        const given = new Set(['p', 'q', 'r']);
        expect(shape(atOnce.events, given)).toEqual(shape(oneByOne.events, given));
        expect(shape(atOnce.undoStack, given)).toEqual(shape(oneByOne.undoStack, given));
        expect(new Set(ids(atOnce)).size).toBe(atOnce.events.length);
        // The ids stay known after an undo: a taken id is replaced, a freed one is kept.
        const undone = eventCountReducer(atOnce, { type: 'undo', source: 'companion' });
        const again = eventCountReducer(undone, add(tap('p', 1)));
        expect(ids(again).filter((id) => id === 'p')).toHaveLength(1);
      }),
    );
  });
});
