// @vitest-environment node
// What the plan editor shows for a plan and what a save sends.
import { describe, expect, test } from 'vitest';
import { formFromPlan, formSnapshot, lastEntry, openScheduledDetail, planDateLabel, planPayload, type PlanForm } from './planForm';

const blank = formFromPlan(null, null);
const send = (changes: Partial<PlanForm>, initial: Record<string, unknown> | null = null) =>
  planPayload({ ...formFromPlan(initial, null), ...changes }, 'stu-1');

describe('opening the editor', () => {
  test('a new plan without earlier plans: ABC, no activity, 20 minutes, a specific date', () => {
    expect(blank).toMatchObject({ method: 'ABC', activity: '', target: '20', mode: 'specific', noteShown: false, days: [] });
  });

  test('a new plan takes method and activity from the most recently changed open plan', () => {
    const plans = [
      { id: 'a', method: 'FREQUENCY', activity: 'Reading', updatedAt: '2024-03-01 10:00:00' },
      { id: 'b', method: 'Whole Interval', activity: 'Math', updatedAt: '2024-03-02 09:00:00' },
      { id: 'c', method: 'DURATION', activity: 'Art' },
    ];
    expect(lastEntry(plans)?.id).toBe('b');
    expect(formFromPlan(null, lastEntry(plans))).toMatchObject({ method: 'WHOLE_INTERVAL', activity: 'Math', target: '20', date: '' });
  });

  test.each([
    [{ targetMinutes: null }, { target: '20', mode: 'specific' }],
    [{ targetMinutes: 45, rationale: 'Teacher concern' }, { target: '45', noteShown: true, note: 'Teacher concern' }],
    [{ daysOfWeek: 'Mon,Wed' }, { mode: 'flexible', days: ['Mon', 'Wed'] }],
    [{ daysOfWeek: 'M, Th,', scheduledDate: '2024-03-05' }, { mode: 'flexible', days: ['M', 'Th'], date: '2024-03-05' }],
    [{ method: 'Partial' }, { method: 'PARTIAL_INTERVAL' }],
    [{ method: 'something else' }, { method: 'ABC' }],
  ])('plan %j opens as %j', (plan, expected) => expect(formFromPlan({ id: 'p', ...plan }, null)).toMatchObject(expected));
});

describe('the payload a save sends', () => {
  test.each([
    ['target 0', { target: '0' }, { targetMinutes: null }],
    ['empty target', { target: '' }, { targetMinutes: null }],
    ['target of letters', { target: 'abc' }, { targetMinutes: null }],
    ['target 45', { target: '45' }, { targetMinutes: 45 }],
    ['target 12.5', { target: '12.5' }, { targetMinutes: 12 }],
    ['untouched target', {}, { targetMinutes: 20 }],
    ['activity of blanks', { activity: '   ' }, { activity: null }],
    ['activity trimmed', { activity: '  Math  ' }, { activity: 'Math' }],
    ['note of blanks', { note: '  ' }, { rationale: null }],
    ['specific date', { date: '2024-03-05', time: '09:30' }, { scheduledDate: '2024-03-05', daysOfWeek: null, timeOfDay: '09:30' }],
    ['flexible without days', { mode: 'flexible' as const, date: '2024-03-05' }, { scheduledDate: null, daysOfWeek: null }],
    ['flexible days in editor order', { mode: 'flexible' as const, days: ['F', 'M', 'Th'] }, { daysOfWeek: 'M,Th,F' }],
    ['due date', { dueDate: '2024-04-01' }, { deadlineDate: '2024-04-01' }],
  ])('%s', (_name, changes, expected) => {
    expect(send(changes)).toMatchObject({ studentId: 'stu-1', timeEnd: null, ...expected });
  });

  test('a plan with day names saved unchanged sends no days; one with a date and days sends no date', () => {
    expect(send({}, { id: 'p', daysOfWeek: 'Mon,Wed' })).toMatchObject({ daysOfWeek: null, scheduledDate: null });
    expect(send({}, { id: 'p', daysOfWeek: 'M', scheduledDate: '2024-03-05' })).toMatchObject({ daysOfWeek: 'M', scheduledDate: null });
  });
});

describe('changed or not', () => {
  test.each([
    ['switching the mode and back', (f: PlanForm) => ({ ...f, mode: f.mode }), false],
    ['switching the mode once', (f: PlanForm) => ({ ...f, mode: 'specific' as const }), true],
    ['the same days in another order', (f: PlanForm) => ({ ...f, days: [...f.days].reverse() }), false],
    ['showing the note field only', (f: PlanForm) => ({ ...f, noteShown: true }), false],
    ['typing a note', (f: PlanForm) => ({ ...f, note: 'x' }), true],
  ])('%s', (_name, edit, dirty) => {
    const opened = formFromPlan({ id: 'p', daysOfWeek: 'M,W', method: 'ABC' }, null);
    expect(formSnapshot(edit(opened)) !== formSnapshot(opened)).toBe(dirty);
  });
});

test.each([
  [{ scheduledDate: '2025-03-04', method: 'FREQUENCY' }, 'Tue, Mar 4 · Freq'],
  [{ method: 'PARTIAL_INTERVAL' }, 'Unscheduled · Partial'],
  [{ method: 'Home visit' }, 'Unscheduled · Home visit'],
  [{}, 'Unscheduled · Observation'],
])('"Open scheduled" detail of %j', (plan, expected) => expect(openScheduledDetail(plan)).toBe(expected));

test('the strip date is taken at local midnight', () => {
  expect(planDateLabel('2025-03-04')).toBe('Tue, Mar 4');
  expect(planDateLabel(null)).toBe('');
});
