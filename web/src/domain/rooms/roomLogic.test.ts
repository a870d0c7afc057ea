// @vitest-environment node
// The room screens' rules: relative dates (in a zone with clock changes),
// the table layouts, what a new room and a details save send, and the rows.
import { describe, expect, test, vi } from 'vitest';

// New York changes its clocks on 2024-03-10 and 2024-11-03.
vi.hoisted(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});

import {
  bulkDeleteMessage,
  deleteRoomMessage,
  durationMinutes,
  layoutForWidth,
  monthBands,
  newRoomFromForm,
  nextLayout,
  relativeDate,
  roomDetailsChanges,
  roomFacts,
  roomSubtitle,
  schoolChoices,
  EMPTY_ROOM_FORM,
  ROOM_NAME_REQUIRED,
} from './roomLogic';

test('the tables below run in a zone with clock changes', () => {
  expect(new Date('2024-11-02T00:00:00').getTimezoneOffset()).not.toBe(new Date('2024-11-04T00:00:00').getTimezoneOffset());
});

describe('relative date of the last observation', () => {
  test.each([
    ['2024-06-20', '2024-06-20T23:59:00', 'Today'],
    ['2024-06-19', '2024-06-20T00:01:00', 'Yesterday'],
    ['2024-06-18', '2024-06-20T12:00:00', '2 days ago'],
    ['2024-06-14', '2024-06-20T12:00:00', '6 days ago'],
    ['2024-06-13', '2024-06-20T12:00:00', '1 week ago'],
    ['2024-06-12', '2024-06-20T12:00:00', '1 week ago'],
    ['2024-06-05', '2024-06-20T12:00:00', '2 weeks ago'],
    ['2024-05-22', '2024-06-20T12:00:00', '4 weeks ago'],
    ['2024-05-21', '2024-06-20T12:00:00', 'May 21'],
    ['2024-05-06', '2024-06-20T12:00:00', 'May 6'],
    ['2024-06-21', '2024-06-20T12:00:00', 'Jun 21'],
    // Seven calendar days across the spring change are only 167 hours.
    ['2024-03-09', '2024-03-16T00:30:00', '1 week ago'],
    ['2024-03-10', '2024-03-16T00:30:00', '6 days ago'],
    // ...and across the autumn change 7 days and 24.5 hours are still 7 calendar days.
    ['2024-10-27', '2024-11-03T23:30:00', '1 week ago'],
    ['2024-11-02', '2024-11-03T23:30:00', 'Yesterday'],
    ['2024-02-15', '2024-03-16T00:30:00', 'Feb 15'],
    ['2024-02-16', '2024-03-16T00:30:00', '4 weeks ago'],
    ['2024-06-19T08:00:00Z', '2024-06-20T09:00:00', 'Yesterday'],
    ['last spring', '2024-06-20T12:00:00', 'last spring'],
    ['2024-02-30', '2024-06-20T12:00:00', '2024-02-30'],
  ])('%s seen at %s reads %s', (date, now, expected) => {
    expect(relativeDate(date, new Date(now))).toBe(expected);
  });
});

describe('table layouts', () => {
  test.each([
    [0, 'full'],
    [740, 'full'],
    [739, 'compact'],
    [632, 'compact'],
    [631, 'minimal'],
  ])('first measurement %i gives %s', (width, layout) => expect(layoutForWidth(width)).toBe(layout));

  test.each([
    ['full', 729, 'full'],
    ['full', 728, 'compact'],
    ['full', 600, 'minimal'],
    ['compact', 751, 'compact'],
    ['compact', 752, 'full'],
    ['compact', 621, 'compact'],
    ['compact', 620, 'minimal'],
    ['minimal', 643, 'minimal'],
    ['minimal', 644, 'compact'],
    ['minimal', 760, 'full'],
    ['minimal', 0, 'full'],
  ])('from %s at %i px to %s', (current, width, expected) => {
    expect(nextLayout(current as 'full', width)).toBe(expected);
  });

  const entry = (count: number, lastObserved: string | null, teacher = 'Ms. Ruiz') => ({ room: { teacher }, count, lastObserved });
  test.each([
    ['full', entry(3, '2024-06-19'), 'Ms. Ruiz'],
    ['compact', entry(1, '2024-06-19'), 'Ms. Ruiz · 1 observation'],
    ['minimal', entry(3, '2024-06-19'), 'Ms. Ruiz · Yesterday · 3 observations'],
    ['minimal', entry(0, null, ''), 'Not yet observed · 0 observations'],
    ['full', entry(0, null, ''), ''],
  ])('%s subtitle %#', (layout, e, expected) => expect(roomSubtitle(e, layout as 'full', new Date('2024-06-20T12:00:00'))).toBe(expected));
});

describe('a new room', () => {
  test.each([
    [{ label: '   ' }, { error: ROOM_NAME_REQUIRED }],
    [{ label: ' 4B ', teacher: ' Ms. Ruiz ' }, { room: { label: '4B', teacher: 'Ms. Ruiz', gradeLevel: '', school: '' } }],
    [{ label: '4B', classSize: '0' }, { room: { label: '4B', teacher: '', gradeLevel: '', school: '', classSize: 0 } }],
    [{ label: '4B', classSize: '  ' }, { room: { label: '4B', teacher: '', gradeLevel: '', school: '' } }],
    [{ label: '4B', classSize: 'twenty' }, { room: { label: '4B', teacher: '', gradeLevel: '', school: '' } }],
  ])('%j builds %j', (form, expected) => expect(newRoomFromForm({ ...EMPTY_ROOM_FORM, ...form })).toEqual(expected));
});

describe('saving room details', () => {
  const room = { id: 'r', label: '4B', teacher: 'Ms. Ruiz', gradeLevel: '4', school: 'Elm', classSize: 24 };
  const form = { label: '4B', teacher: 'Ms. Ruiz', gradeLevel: '4', school: 'Elm', classSize: '24' };
  test.each([
    [{ label: '4C' }, { changes: { label: '4C' } }],
    [{ label: '  ' }, { error: ROOM_NAME_REQUIRED }],
    [{ classSize: '' }, { changes: { classSize: null } }],
    [{ classSize: '24' }, null],
    [{ classSize: ' 24 ' }, null],
    [{ classSize: 'lots' }, null],
    [{ classSize: '25', school: ' Oak ' }, { changes: { school: 'Oak', classSize: 25 } }],
    [{ teacher: ' Ms. Ruiz ' }, null],
  ])('%j sends %j', (edit, expected) => expect(roomDetailsChanges({ ...form, ...edit }, room)).toEqual(expected));
});

test.each([
  [{}, null, []],
  [{ teacher: 'Ms. Ruiz', gradeLevel: '4', school: 'Elm', classSize: 0 }, { sweepIntervalSeconds: 290 }, ['Ms. Ruiz', 'Grade 4', 'Elm', '0 students', 'Sweep every 5 min']],
  [{ classSize: null }, { sweepIntervalSeconds: null }, []],
])('facts of room %j', (room, newest, expected) => expect(roomFacts(room, newest)).toEqual(expected));

test.each([
  [{ startTime: '2024-06-20T09:59:30Z', endTime: '2024-06-20T10:00:10Z' }, 1],
  [{ startTime: '2024-06-20T09:00:10Z', endTime: '2024-06-20T09:00:50Z' }, 1],
  [{ startTime: '2024-06-20T09:00:00Z', endTime: '2024-06-20T09:30:59Z' }, 30],
  [{ startTime: '2024-06-20T09:00:00Z', endTime: '2024-06-20T09:30:00Z', durationSeconds: 1200 }, 30],
  [{ startTime: '2024-06-20T09:00:00Z', endTime: '2024-06-20T09:10:00Z', durationSeconds: 1200 }, 20],
  [{ startTime: 'soon', endTime: '2024-06-20T09:10:00Z', durationSeconds: 90 }, 2],
  [{ durationSeconds: 1770 }, 30],
  [{}, null],
])('duration of %j is %s', (observation, minutes) => expect(durationMinutes(observation)).toBe(minutes));

test('month bands follow the list order and start anew on each change of month', () => {
  const bands = monthBands([
    { id: 'a', date: '2025-03-20' },
    { id: 'b', date: '2025-03-02' },
    { id: 'c', date: 'sometime' },
    { id: 'd', date: '2025-02-27' },
    { id: 'e', date: '2025-03-01' },
  ]);
  expect(bands.map((b) => [b.label, b.observations.map((o) => o.id)])).toEqual([
    ['March 2025', ['a', 'b']],
    ['Unknown', ['c']],
    ['February 2025', ['d']],
    ['March 2025', ['e']],
  ]);
});

test.each([
  [2, 0, '2 sessions deleted'],
  [1, 0, '1 session deleted'],
  [1, 1, '1 deleted, 1 failed'],
])('%i deleted and %i failed reads %s', (deleted, failed, expected) => expect(bulkDeleteMessage(deleted, failed)).toBe(expected));

test('deleting a room names all its sessions', () => {
  expect(deleteRoomMessage('4B', 4)).toBe('4B and its 4 sessions will be permanently deleted. This cannot be undone.');
  expect(deleteRoomMessage('4B', 1)).toBe('4B and its 1 session will be permanently deleted. This cannot be undone.');
});

test('schools are offered once per spelling, trimmed, in collation order', () => {
  const students = [{ school: 'zoë Academy' }, { school: ' Émile School ' }, { school: 'elm' }, { school: 'Elm' }, { school: '' }, {}];
  expect(schoolChoices(students)).toEqual(['elm', 'Émile School', 'zoë Academy']);
});
