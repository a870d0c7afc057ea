// @vitest-environment node
// The detail bar's date and the pager over the list a session was opened from.
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { detailDateLabel, pagerItems, pagerState, type PagerItem } from './sessionPager';

describe('date label', () => {
  const now = new Date(2026, 11, 17, 9, 0);
  test.each([
    ['a session of this year has no year', '2026-03-04T09:05:00', 'Wed, Mar 4'],
    ['a session of last year shows its year', '2025-03-04T09:05:00', 'Tue, Mar 4, 2025'],
    ['a date-only session is read as that local day', '2026-12-01', 'Tue, Dec 1'],
    ['a session of next year shows its year too', '2027-01-02', 'Sat, Jan 2, 2027'],
    ['an unreadable date', 'soon', 'Unknown date'],
    ['no date', undefined, 'Unknown date'],
  ])('%s', (_name, date, label) => expect(detailDateLabel(date, now)).toBe(label));
});

const session = (id: string, extra: Row = {}): [string, Row] => [id, { id, method: 'PARTIAL_INTERVAL', ...extra }];
const loaded = new Map<string, Row>([session('a'), session('b'), session('sum', { sessionKind: 'manual-summary', method: 'MANUAL_SUMMARY' }), session('c')]);
const s = (id: string): PagerItem => ({ kind: 'session', id });
const log = (id: string): PagerItem => ({ kind: 'teacherLog', id });

describe('pager items', () => {
  test('a manual summary and an id without a loaded session are skipped; the order handed over stays', () => {
    expect(pagerItems(['c', 'sum', 'gone', 'a', 'b'], loaded)).toEqual([s('c'), s('a'), s('b')]);
  });

  test('teacher logs follow the sessions', () => {
    expect(pagerItems(['a'], loaded, ['t1', 't2'])).toEqual([s('a'), log('t1'), log('t2')]);
  });

  test('an id handed over twice is one item', () => {
    expect(pagerItems(['a', 'b', 'a'], loaded)).toEqual([s('a'), s('b')]);
  });
});

describe('pager state', () => {
  const items = pagerItems(['c', 'sum', 'a', 'b'], loaded);
  test.each<[string, PagerItem, { position: string; newer: PagerItem | null; older: PagerItem | null } | null]>([
    ['the first item has no newer one', s('c'), { position: '1 of 3', newer: null, older: s('a') }],
    ['the summary is skipped between its neighbours', s('a'), { position: '2 of 3', newer: s('c'), older: s('b') }],
    ['the last item has no older one', s('b'), { position: '3 of 3', newer: s('a'), older: null }],
    ['an item outside the list has no pager', s('sum'), null],
  ])('%s', (_name, open, expected) => expect(pagerState(items, open)).toEqual(expected));

  test('one session and two teacher logs page as three items, the session first', () => {
    const mixed = pagerItems(['a'], loaded, ['t1', 't2']);
    expect(pagerState(mixed, s('a'))).toEqual({ position: '1 of 3', newer: null, older: log('t1') });
    expect(pagerState(mixed, log('t2'))).toEqual({ position: '3 of 3', newer: log('t1'), older: null });
  });

  test('a list of one item has no pager', () => {
    expect(pagerState(pagerItems(['a', 'sum'], loaded), s('a'))).toBeNull();
  });
});
