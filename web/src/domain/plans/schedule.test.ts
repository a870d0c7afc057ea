// @vitest-environment node
// The day schedule's calendar rules, in a zone with clock changes: a day of 23
// or 25 hours must still count as one day.
import { describe, expect, test, vi } from 'vitest';

// New York changes its clocks on 2024-03-10 and 2024-11-03.
vi.hoisted(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});

import {
  deadlineBucket,
  deadlineLabel,
  formatPlanTime,
  matchesWeekday,
  methodAbbreviation,
  plansForDay,
  scheduleStatus,
  shiftDay,
  weekdayOf,
} from './schedule';

test('the tables below run in a zone with clock changes', () => {
  expect(new Date('2024-03-09T00:00:00').getTimezoneOffset()).not.toBe(new Date('2024-03-11T00:00:00').getTimezoneOffset());
});

describe('deadlines against the viewed day', () => {
  // 2024-03-10 and 2024-11-03 are the clock changes in New York.
  test.each([
    ['2024-03-04', null, 'Open', 'open'],
    ['2024-03-04', '2024-03-01', 'Overdue · 3d', 'overdue'],
    ['2024-03-04', '2024-03-03', 'Overdue · 1d', 'overdue'],
    ['2024-03-04', '2024-03-04', 'Today', 'due-soon'],
    ['2024-03-04', '2024-03-05', 'Tomorrow', 'due-soon'],
    ['2024-03-04', '2024-03-06', 'Due Wed', 'due-soon'],
    ['2024-03-04', '2024-03-07', 'Due Thu', 'due-week'],
    ['2024-03-04', '2024-03-08', 'Due Fri', 'due-week'],
    ['2024-03-04', '2024-03-10', 'Due Sun', 'due-week'],
    ['2024-03-04', '2024-03-11', 'Due Mon', 'due-week'],
    ['2024-03-04', '2024-03-12', 'Due Mar 12', 'due-later'],
    ['2024-03-04', '2024-04-02', 'Due Apr 2', 'due-later'],
    ['2024-03-04', '2024-04-03', 'Due Apr 3', 'due-later'],
    // Across the spring change: 7 calendar days are 167 hours.
    ['2024-03-09', '2024-03-16', 'Due Sat', 'due-week'],
    ['2024-03-09', '2024-03-17', 'Due Mar 17', 'due-later'],
    ['2024-03-16', '2024-03-09', 'Overdue · 7d', 'overdue'],
    ['2024-03-09', '2024-03-10', 'Tomorrow', 'due-soon'],
    ['2024-03-10', '2024-03-11', 'Tomorrow', 'due-soon'],
    // Across the autumn change: one day of 25 hours.
    ['2024-11-02', '2024-11-03', 'Tomorrow', 'due-soon'],
    ['2024-11-03', '2024-11-03', 'Today', 'due-soon'],
    ['2024-10-27', '2024-11-03', 'Due Sun', 'due-week'],
    ['2024-10-27', '2024-11-04', 'Due Nov 4', 'due-later'],
    ['2024-11-04', '2024-11-03', 'Overdue · 1d', 'overdue'],
  ])('viewed %s, deadline %s reads %s (%s)', (day, deadline, label, bucket) => {
    expect(deadlineLabel(deadline, day)).toBe(label);
    expect(deadlineBucket(deadline, day)).toBe(bucket);
  });
});

test.each([
  ['2024-03-09', 1, '2024-03-10'],
  ['2024-03-10', 1, '2024-03-11'],
  ['2024-03-11', -1, '2024-03-10'],
  ['2024-11-03', 1, '2024-11-04'],
  ['2024-11-04', -1, '2024-11-03'],
  ['2024-12-31', 1, '2025-01-01'],
  ['2024-03-01', -1, '2024-02-29'],
])('shifting %s by %i gives %s', (day, n, expected) => {
  expect(shiftDay(day, n)).toBe(expected);
});

test.each([
  ['13:30', '1:30p'],
  ['00:05', '12:05a'],
  ['12:00', '12:00p'],
  ['09:15', '9:15a'],
  ['', ''],
  [null, ''],
])('time %s reads %s', (time, expected) => expect(formatPlanTime(time)).toBe(expected));

test.each([
  ['Partial Interval', 'PI'],
  ['  Momentary Time ', 'MTS'],
  ['ABC', 'ABC'],
  ['Frequency', 'Freq'],
  ['PARTIAL_INTERVAL', 'PARTIAL_INTERVAL'],
  [null, ''],
  [7, ''],
])('method %s is shown as %s', (method, expected) => expect(methodAbbreviation(method)).toBe(expected));

describe('weekday tokens', () => {
  const days = { Mon: '2024-03-04', Tue: '2024-03-05', Wed: '2024-03-06', Thu: '2024-03-07', Fri: '2024-03-08', Sat: '2024-03-09', Sun: '2024-03-10' };
  test.each([
    ['M,W', ['Mon', 'Wed']],
    ['Mon, Wed', ['Mon', 'Wed']],
    ['T', ['Tue']],
    ['Th', ['Thu']],
    ['Sat', ['Sat']],
    [' F ,Sun', ['Fri', 'Sun']],
    ['', []],
  ])('%s matches %j', (tokens, expected) => {
    const matched = Object.entries(days)
      .filter(([name, day]) => weekdayOf(day) === name && matchesWeekday(tokens, weekdayOf(day)))
      .map(([name]) => name);
    expect(matched).toEqual(expected);
  });
});

describe('plans of one day', () => {
  const plan = (id: string, extra: Record<string, unknown>) => ({ id, studentId: `s-${id}`, studentName: id, ...extra });
  const plans = [
    plan('late', { scheduledDate: '2024-03-05', timeOfDay: '13:30' }),
    plan('untimed', { scheduledDate: '2024-03-05' }),
    plan('early', { scheduledDate: '2024-03-05', timeOfDay: '09:00' }),
    plan('fixedAndDays', { scheduledDate: '2024-03-05', daysOfWeek: 'M' }),
    plan('none', { daysOfWeek: 'T' }),
    plan('five', { daysOfWeek: 'T', deadlineDate: '2024-03-10' }),
    plan('overdue', { daysOfWeek: 'T,Th', deadlineDate: '2024-03-04' }),
    plan('monday', { daysOfWeek: 'M' }),
  ];

  test('fixed plans by time (untimed first), flexible ones by deadline, ties in listing order', () => {
    const { scheduledForDay, openForDay } = plansForDay(plans, '2024-03-05');
    expect(scheduledForDay.map((p) => p.id)).toEqual(['untimed', 'fixedAndDays', 'early', 'late']);
    expect(openForDay.map((p) => p.id)).toEqual(['overdue', 'five', 'none']);
  });

  test('a plan with a date shows only on that date, whatever its days', () => {
    const { scheduledForDay, openForDay } = plansForDay(plans, '2024-03-04');
    expect(scheduledForDay).toEqual([]);
    expect(openForDay.map((p) => p.id)).toEqual(['monday']);
  });

  test.each([
    [[plan('a', { deadlineDate: '2024-03-01' }), plan('b', { deadlineDate: '2024-03-02' }), plan('c', {})], { text: '2 overdue', overdue: true }],
    [[plan('a', {}), plan('b', { deadlineDate: '2024-03-09' })], { text: '2 flexible', overdue: false }],
    [[], null],
  ])('trigger status for %#', (open, expected) => expect(scheduleStatus(open, '2024-03-04')).toEqual(expected));
});
