// @vitest-environment node
// The history list's small texts and its month grouping of sessions and phone checkouts.
import { expect, test } from 'vitest';
import { monthGroups, relativeTime, rowDateText, settingLabel, writeUpChip, type PendingCheckout } from './history';

const MIN = 60000;

test.each([
  [0, '1 min'],
  [59.9 * MIN, '59 min'],
  [60 * MIN, '1 hr'],
  [23.99 * 60 * MIN, '23 hr'],
  [24 * 60 * MIN, '1 day'],
  [49 * 60 * MIN, '2 days'],
])('%d ms ago reads "%s"', (ago, text) => {
  expect(relativeTime(1_000_000_000_000 - ago, 1_000_000_000_000)).toBe(text);
});

test.each([
  [{ context: '  Math  ' }, 'Math'],
  [{ context: '   ' }, 'Other'],
  [{}, 'Other'],
  [{ context: 'Math', sessionKind: 'manual-summary' }, 'Log totals'],
])('setting label of %j is %s', (session, label) => expect(settingLabel(session)).toBe(label));

test.each([
  [{ date: '2026-03-04T21:07:00' }, 'Mar 4, 9:07 PM'],
  [{ date: '2026-03-04' }, 'Mar 4'],
  [{ date: 'soon' }, 'Unknown date'],
])('row date of %j', (session, text) => expect(rowDateText(session)).toBe(text));

test.each([
  ['complete', 'Completed write-up'],
  ['draft', 'Unfinished write-up'],
  [null, null],
])('write-up status %s shows %s', (status, chip) => expect(writeUpChip(status)).toBe(chip));

test('undated sessions close the list under "Unknown"; a month of phone checkouts alone has its own header', () => {
  const phone = (token: string, checkedOutAt: string, status = 'checked-out'): PendingCheckout => ({ token, label: 'x', setting: 'Other', method: null, behaviors: [], checkedOutAt, status });
  const groups = monthGroups(
    [{ id: 'a', date: '2026-05-02T10:00:00' }, { id: 'b', date: '2026-03-30T10:00:00' }, { id: 'c', date: '' }],
    [phone('p1', '2026-04-10 12:00:00'), phone('p2', '2026-05-20 12:00:00'), phone('p3', '2026-05-21 12:00:00'), phone('p4', '2026-03-02 12:00:00', 'lost')],
  );
  expect(groups.map((g) => [g.title, g.count, g.sessions.map((s) => s.id), g.pending.map((p) => p.token)])).toEqual([
    ['May 2026', '1 observation · 2 on phone', ['a'], ['p3', 'p2']],
    ['April 2026', '1 on phone', [], ['p1']],
    ['March 2026', '1 observation · 1 no longer on phone', ['b'], ['p4']],
    ['Unknown', '1 observation', ['c'], []],
  ]);
});
