// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { GENERAL_SET } from '../abc/activitySets';
import {
  activityHistoryKey, activityKeyChoice, closeActivityLog, currentActivity, loadActivityHistory, readActivityLog,
  rememberActivityText, saveActivityHistory, stampActivityStart, updateActivityLog, type ActivityLogEntry,
} from './activityLog';

const T0 = Date.UTC(2026, 2, 3, 9);
const at = (s: number) => T0 + s * 1000;

describe('updateActivityLog', () => {
  test('other: the same words in another case and spacing keep one entry; new words close it and open another', () => {
    let log = updateActivityLog([], 'other', 'Library visit', 10, at(10));
    const once = log;
    log = updateActivityLog(log, 'other', 'library  visit', 20, at(20));
    expect(log).toBe(once);
    log = updateActivityLog(log, 'other', 'Hallway', 30, at(30));
    expect(log).toEqual([
      { activity: 'other', text: 'Library visit', startElapsed: 10, endElapsed: 30, startedAt: new Date(at(10)).toISOString(), endedAt: new Date(at(30)).toISOString() },
      { activity: 'other', text: 'Hallway', startElapsed: 30, endElapsed: null, startedAt: new Date(at(30)).toISOString() },
    ]);
  });

  test.each<[string, ActivityLogEntry[], string | null, string | null, ActivityLogEntry[]]>([
    ['a new activity opens', [], 'large-group', null, [{ activity: 'large-group', text: null, startElapsed: 5, endElapsed: null }]],
    [
      'another activity closes the current one',
      [{ activity: 'large-group', text: null, startElapsed: 0, endElapsed: null }],
      'transition',
      null,
      [
        { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 5 },
        { activity: 'transition', text: null, startElapsed: 5, endElapsed: null },
      ],
    ],
    ['a null id only closes', [{ activity: 'transition', text: null, startElapsed: 1, endElapsed: null }], null, null, [{ activity: 'transition', text: null, startElapsed: 1, endElapsed: 5 }]],
    [
      'an earlier spelling of the same words is reused',
      [{ activity: 'other', text: 'Art Room', startElapsed: 0, endElapsed: 2 }, { activity: 'transition', text: null, startElapsed: 2, endElapsed: null }],
      'other',
      '  art   room ',
      [
        { activity: 'other', text: 'Art Room', startElapsed: 0, endElapsed: 2 },
        { activity: 'transition', text: null, startElapsed: 2, endElapsed: 5 },
        { activity: 'other', text: 'Art Room', startElapsed: 5, endElapsed: null },
      ],
    ],
  ])('%s (before the clock starts: no wall-clock times)', (_, log, id, text, expected) => {
    expect(updateActivityLog(log, id, text, 5, null)).toEqual(expected);
  });

  test('entries made before the start get their times when the clock starts; the finish closes the open one', () => {
    let log = updateActivityLog([], 'large-group', null, 0, null);
    log = updateActivityLog(log, 'transition', null, 0, null);
    log = stampActivityStart(log, at(0));
    expect(log.every((e) => e.startedAt === new Date(at(0)).toISOString())).toBe(true);
    expect(log[0].endedAt).toBe(new Date(at(0)).toISOString());
    const closed = closeActivityLog(log, 95, at(95));
    expect(closed[1]).toMatchObject({ activity: 'transition', endElapsed: 95, endedAt: new Date(at(95)).toISOString() });
    expect(currentActivity(closed)).toBeNull();
  });

  test('a recovered log keeps only well-formed entries and only the last open', () => {
    const log = readActivityLog([{ activity: 'a', startElapsed: 0, endElapsed: null }, 'junk', { activity: 'b', startElapsed: 9, endElapsed: null }, { startElapsed: 3 }]);
    expect(log).toEqual([
      { activity: 'a', text: null, startElapsed: 0, endElapsed: 9 },
      { activity: 'b', text: null, startElapsed: 9, endElapsed: null },
    ]);
  });
});

describe('activity keys and remembered texts', () => {
  test.each([
    [1, null, { kind: 'set', id: 'large-group' }],
    [1, 'large-group', { kind: 'clear' }],
    [7, null, { kind: 'pickOther' }],
    [8, null, null],
  ])('Shift+%i with current %s', (n, current, expected) => {
    const open = current ? { activity: current, text: null, startElapsed: 0, endElapsed: null } : null;
    expect(activityKeyChoice(GENERAL_SET, open, n)).toEqual(expected);
  });

  test('the last ten texts, newest first, once each ignoring case, per student', () => {
    let history: string[] = [];
    for (let i = 1; i <= 12; i++) history = rememberActivityText(history, `Place ${i}`);
    history = rememberActivityText(history, 'place 5');
    expect(history).toHaveLength(10);
    expect(history[0]).toBe('place 5');
    expect(history.filter((h) => h.toLowerCase() === 'place 5')).toHaveLength(1);
    const store = new Map<string, string>();
    const fake = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    saveActivityHistory('s1', history, fake);
    expect([...store.keys()]).toEqual(['cv.activityHistory.s1']);
    expect(loadActivityHistory('s1', fake)).toEqual(history);
    expect(activityHistoryKey(null)).toBe('cv.activityHistory.global');
  });
});
