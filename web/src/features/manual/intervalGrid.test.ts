// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { changeImpact, figuresText, gridLayout, gridReducer, gridSaveHint, initialGrid, intervalsProduct, snapPeer, type GridAction, type GridState } from './intervalGrid';
import { defaultHeader, gridSession, storedRecord } from './manualRecords';

const run = (state: GridState, ...actions: GridAction[]) => actions.reduce(gridReducer, state);
const named = (count: number, ...names: string[]) => {
  let s = initialGrid(count);
  names.forEach((name, i) => {
    if (i > 0) s = gridReducer(s, { type: 'addBehavior' });
    s = gridReducer(s, { type: 'rename', index: i, name });
  });
  return s;
};
const student = { id: 'stu-1', name: 'Sam Rivera' };

describe('grid layout and wording', () => {
  it.each([
    [20, 3, 18],
    [7, 5, 20],
    [10, 6, 18],
    [15, 4, 20],
    [30, 2, 20],
    [60, 5, 20],
    [45, 5, 20],
  ])('%i-second intervals group %i and fill rows of %i', (length, group, row) => {
    expect(gridLayout(length)).toEqual({ group, row });
  });

  it.each([
    [60, 20, '60 × 20 sec = 20 min'],
    [7, 10, '7 × 10 sec = 1 min 10 sec'],
    [5, 9, '5 × 9 sec = 45 sec'],
  ])('%i × %i reads %s', (count, length, text) => expect(intervalsProduct(count, length)).toBe(text));
});

describe('scoring by keyboard', () => {
  it('marks and advances, and from the last interval jumps to the next behaviour’s first unscored one', () => {
    let s = named(3, 'Out of seat', 'Talking');
    s = run(s, { type: 'focus', behavior: 1, interval: 0 }, { type: 'mark', value: false });
    expect(s.active).toEqual({ behavior: 1, interval: 1 });
    s = run(s, { type: 'focus', behavior: 0, interval: 0 }, { type: 'mark', value: true }, { type: 'mark', value: false }, { type: 'mark', value: true });
    expect(s.data.map((r) => r[0])).toEqual([true, false, true]);
    expect(s.active).toEqual({ behavior: 1, interval: 1 });
  });

  it('wraps around to earlier behaviours and stays put when every cell is scored', () => {
    let s = named(2, 'A', 'B');
    s = run(s, { type: 'focus', behavior: 1, interval: 0 }, { type: 'mark', value: true }, { type: 'mark', value: true });
    expect(s.active).toEqual({ behavior: 0, interval: 0 });
    s = run(s, { type: 'mark', value: true }, { type: 'mark', value: false });
    expect(s.active).toEqual({ behavior: 0, interval: 1 });
  });

  it('steps back and clears, and moves the cursor within the grid', () => {
    let s = named(4, 'A', 'B');
    s = run(s, { type: 'mark', value: true }, { type: 'mark', value: true }, { type: 'back' });
    expect(s.data.map((r) => r[0])).toEqual([true, null, null, null]);
    expect(s.active).toEqual({ behavior: 0, interval: 1 });
    s = run(s, { type: 'move', key: 'ArrowUp' }, { type: 'move', key: 'ArrowDown' }, { type: 'move', key: 'ArrowDown' });
    expect(s.active.behavior).toBe(1);
    s = run(s, { type: 'focus', behavior: 1, interval: 3 }, { type: 'move', key: 'ArrowRight' });
    expect(s.active.interval).toBe(3);
  });
});

describe('peer intervals and count changes', () => {
  it('figures keep peer intervals apart', () => {
    let s = named(6, 'A');
    s = run(s, { type: 'setPeer', enabled: true, everyN: 3 });
    for (const v of [true, false, true, true, true, false]) s = gridReducer(s, { type: 'mark', value: v });
    // Target intervals 1, 2, 4, 5: 3 of 4; peer intervals 3 and 6: 1 of 2.
    expect(figuresText(s, 0, 'Sam')).toBe('Sam 75% · peer 50%');
    expect(figuresText({ ...s, peer: { enabled: false, everyN: 3 } }, 0, 'Sam')).toBe('4 of 6 · 67%');
  });

  it('reports dropped and reclassified intervals and keeps the first intervals', () => {
    let s = named(60, 'A');
    for (let i = 40; i < 60; i += 1) s = run(s, { type: 'set', behavior: 0, interval: i, value: true });
    expect(changeImpact(s, { count: 40 })).toEqual({ dropped: 20, reclassified: 0 });
    expect(changeImpact(s, { count: 70 })).toEqual({ dropped: 0, reclassified: 0 });
    expect(changeImpact(s, { peer: { enabled: true, everyN: 5 } })).toEqual({ dropped: 0, reclassified: 4 });
    s = run(s, { type: 'setCount', count: 40 });
    expect(s.data).toHaveLength(40);
    expect(s.data.every((r) => r[0] === null)).toBe(true);
  });

  it.each([
    [10, 8, 8],
    [6, 8, 6],
    [4, 10, 4],
    [3, 2, 3],
    [2, 5, null],
  ])('%i intervals with peer every %i snaps to %s', (count, n, snapped) => expect(snapPeer(n, count)).toBe(snapped));

  it('a count change moves the peer interval to the largest choice that fits, and off when none does', () => {
    let s = run(named(10, 'A'), { type: 'setPeer', enabled: true, everyN: 8 }, { type: 'setCount', count: 6 });
    expect(s.peer).toEqual({ enabled: true, everyN: 6 });
    s = run(s, { type: 'setCount', count: 2 });
    expect(s.peer.enabled).toBe(false);
  });
});

describe('a reconstructed interval session', () => {
  const header = { ...defaultHeader(new Date(2026, 2, 4)), start: '09:05', intervalSec: 15, durationMin: '99', setting: '  Math block ' };

  it('stores the named behaviours, their cells and the grid’s own length', () => {
    let s = named(4, 'Out of seat', '', 'Talking');
    s = run(s, { type: 'set', behavior: 0, interval: 0, value: true }, { type: 'set', behavior: 2, interval: 1, value: false }, { type: 'setCount', count: 4 });
    const record = storedRecord(gridSession(student, 'PARTIAL_INTERVAL', { header: { ...header, intervalCount: 4 }, sessionNotes: '', notes: [{ id: 'n1', text: 'Sub teacher', tags: [] }], noteDraft: ' typing ', grid: s }));
    expect(record).toMatchObject({
      sessionKind: 'manual-grid',
      method: 'PARTIAL_INTERVAL',
      source: 'manual',
      studentId: 'stu-1',
      studentName: 'Sam Rivera',
      intervalSec: 15,
      intervalCount: 4,
      duration: 60,
      behaviors: [{ name: 'Out of seat' }, { name: 'Talking' }],
      data: [
        [true, null],
        [null, false],
        [null, null],
        [null, null],
      ],
      peerEnabled: false,
      peerEveryN: 4,
      context: 'Math block',
      sessionNotes: null,
      date: new Date(2026, 2, 4, 9, 5).toISOString(),
    });
    expect(record.dateOnly).toBeUndefined();
    expect(record.logEntries).toEqual([
      { id: 'n1', text: 'Sub teacher', tags: [], role: 'note', elapsed: null, interval: null, timestamp: null },
      { id: 'note-draft', text: ' typing ', tags: [], role: 'note', elapsed: null, interval: null, timestamp: null },
    ]);
  });

  it.each([
    [2, false, 5, false, null],
    [10, true, 8, true, 8],
    [12, false, 7, false, 6],
  ])('%i intervals, peer on %s every %i: peerEnabled %s, peerEveryN %s', (count, enabled, everyN, peerEnabled, peerEveryN) => {
    const s = run(named(count, 'A'), { type: 'setPeer', enabled, everyN }, { type: 'set', behavior: 0, interval: 0, value: true });
    const record = storedRecord(gridSession(student, 'WHOLE_INTERVAL', { header, sessionNotes: 'x', notes: [], noteDraft: '', grid: s }));
    expect({ peerEnabled: record.peerEnabled, peerEveryN: record.peerEveryN }).toEqual({ peerEnabled, peerEveryN });
  });

  it.each([
    [[['', true]], 'Name every behavior you scored to save'],
    [[['', null]], 'Name a behavior to save'],
    [[['A', null]], 'Score an interval to save'],
    [[['A', false], ['', null]], null],
  ] as [[string, boolean | null][], string | null][])('save hint for %j is %s', (behaviors, hint) => {
    let s = initialGrid(3);
    behaviors.forEach(([name, cell], i) => {
      if (i > 0) s = gridReducer(s, { type: 'addBehavior' });
      s = run(s, { type: 'rename', index: i, name }, { type: 'set', behavior: i, interval: 0, value: cell });
    });
    expect(gridSaveHint(s)).toBe(hint);
  });
});
