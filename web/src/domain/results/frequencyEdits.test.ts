// @vitest-environment node
// The event list corrections of a frequency session and their saving: every
// operation keeps the valid events in time order, a held key writes once after
// its pause, and a flush on leaving writes the newest list after any write
// under way, again when an earlier write failed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { createEventListSaver, DEBOUNCE_MS, deleteEvent, deletePeerEvents, latestEventTime, moveEvent, restoreEvent, retimeEvent, validEvents } from './frequencyEdits';

const ev = (id: string, elapsed: number, extra: Row = {}): Row => ({ id, subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed, ...extra });
const ids = (list: Row[]) => list.map((e) => e.id);
const list = [ev('a', 10), ev('b', 20), ev('p', 20, { subject: 'peer' }), ev('c', 30)];

describe('list operations', () => {
  it.each([
    ['delete removes the event', () => deleteEvent(list, 'b'), ['a', 'p', 'c'], 'immediate'],
    ['delete of an unknown id changes nothing', () => deleteEvent(list, 'zz'), ['a', 'b', 'p', 'c'], 'immediate'],
    ['restore puts the event back after equal times', () => restoreEvent([ev('a', 10), ev('p', 20), ev('c', 30)], ev('b', 20)), ['a', 'p', 'b', 'c'], 'immediate'],
    ['restore of an event still listed changes nothing', () => restoreEvent(list, ev('b', 20)), ['a', 'b', 'p', 'c'], 'immediate'],
    ['a retimed event goes after every event of the same second', () => retimeEvent(list, 'a', 20), ['b', 'p', 'a', 'c'], 'immediate'],
    ['a retime keeps the mode it is given', () => retimeEvent(list, 'c', 5, 'debounced'), ['c', 'a', 'b', 'p'], 'debounced'],
    ['deleting peer events keeps the target ones', () => deletePeerEvents(list), ['a', 'b', 'c'], 'immediate'],
    ['invalid elements are dropped and the rest sorted', () => deleteEvent([ev('c', 30), null, { id: 'x' }, ev('a', 10), 'junk'], 'none'), ['a', 'c'], 'immediate'],
  ])('%s', (_name, run, order, mode) => {
    const change = run();
    expect(ids(change.events)).toEqual(order);
    expect(change.mode).toBe(mode);
  });

  it.each([
    ['to another behaviour, named as the session names it', { kind: 'behavior', behaviorIndex: 1 } as const, [{ name: 'Out of seat' }, { name: 'Calling out' }], { behaviorIndex: 1, behaviorName: 'Calling out', subject: 'target' }],
    ['to a behaviour the session does not name, keeping the old name', { kind: 'behavior', behaviorIndex: 4 } as const, [{ name: 'Out of seat' }], { behaviorIndex: 4, behaviorName: 'Out of seat', subject: 'target' }],
    ['to the peer', { kind: 'subject', subject: 'peer' } as const, [{ name: 'Out of seat' }], { behaviorIndex: 0, behaviorName: 'Out of seat', subject: 'peer' }],
  ])('moves an event %s', (_name, to, behaviors, expected) => {
    const moved = moveEvent(list, 'a', to, behaviors).events.find((e) => e.id === 'a');
    expect(moved).toMatchObject(expected);
  });

  it('the latest time is the last whole second of the session', () => {
    expect([latestEventTime(600), latestEventTime(600.7), latestEventTime(0.5), latestEventTime(Number.NaN)]).toEqual([599, 599, 0, 0]);
  });

  it('operations never change the list they are given', () => {
    const given = [ev('b', 20), ev('a', 10)];
    retimeEvent(given, 'a', 50);
    expect(given.map((e) => [e.id, e.elapsed])).toEqual([
      ['b', 20],
      ['a', 10],
    ]);
    expect(ids(validEvents(given))).toEqual(['a', 'b']);
  });
});

describe('saving', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A store whose writes end only when the test says so. */
  function slowStore() {
    const writes: { events: Row[]; finish: (ok: boolean) => void }[] = [];
    const stored: Row[][] = [];
    const write = (events: Row[]) =>
      new Promise<void>((resolve, reject) => {
        writes.push({
          events,
          finish: (ok) => {
            if (ok) {
              stored.push(events);
              resolve();
            } else reject(new Error('disk full'));
          },
        });
      });
    return { writes, stored, write };
  }

  it('a held key writes the list once, the pause after its last change', async () => {
    const store = slowStore();
    const saver = createEventListSaver(store.write);
    let events = list;
    for (let k = 0; k < 20; k++) {
      events = retimeEvent(events, 'a', 11 + k, 'debounced').events;
      saver.change(events, 'debounced');
      await vi.advanceTimersByTimeAsync(DEBOUNCE_MS / 4);
    }
    expect(store.writes).toHaveLength(0);
    expect(saver.pending()).toBe(true);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(store.writes).toHaveLength(1);
    expect(store.writes[0].events.find((e) => e.id === 'a')?.elapsed).toBe(30);
    store.writes[0].finish(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.pending()).toBe(false);
  });

  it('an immediate change is written at once, without waiting for a pause', async () => {
    const store = slowStore();
    const saver = createEventListSaver(store.write);
    saver.change(deleteEvent(list, 'a').events, 'immediate');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.writes.map((w) => ids(w.events))).toEqual([['b', 'p', 'c']]);
  });

  it('a flush cancels the pause, waits for the write under way and then writes the newest list', async () => {
    const store = slowStore();
    const saver = createEventListSaver(store.write);
    saver.change(deleteEvent(list, 'a').events, 'immediate');
    await vi.advanceTimersByTimeAsync(0);
    saver.change(deleteEvent(list, 'b').events, 'debounced');
    let flushed = false;
    const flush = saver.flush().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    // The newer list does not overtake the write under way.
    expect(store.writes).toHaveLength(1);
    store.writes[0].finish(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.writes).toHaveLength(2);
    expect(flushed).toBe(false);
    store.writes[1].finish(true);
    await flush;
    expect(store.stored.map(ids)).toEqual([
      ['b', 'p', 'c'],
      ['a', 'p', 'c'],
    ]);
    // The pause was cancelled: nothing more is written when it would have run out.
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS * 2);
    expect(store.writes).toHaveLength(2);
  });

  it('a failed write leaves the list unstored, and a flush writes it again or reports the failure', async () => {
    const store = slowStore();
    const saver = createEventListSaver(store.write);
    saver.change(deleteEvent(list, 'a').events, 'immediate');
    await vi.advanceTimersByTimeAsync(0);
    store.writes[0].finish(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.pending()).toBe(true);

    const failing = saver.flush();
    await vi.advanceTimersByTimeAsync(0);
    store.writes[1].finish(false);
    await expect(failing).rejects.toThrow('disk full');

    const retried = saver.flush();
    await vi.advanceTimersByTimeAsync(0);
    store.writes[2].finish(true);
    await retried;
    expect(saver.pending()).toBe(false);
    expect(store.stored.map(ids)).toEqual([['b', 'p', 'c']]);
  });

  it('a flush with nothing unstored writes nothing, and a discarded change is not written', async () => {
    const store = slowStore();
    const saver = createEventListSaver(store.write);
    await saver.flush();
    saver.change(deleteEvent(list, 'a').events, 'debounced');
    saver.discard();
    expect(saver.pending()).toBe(false);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS * 2);
    await saver.flush();
    expect(store.writes).toHaveLength(0);
  });
});
