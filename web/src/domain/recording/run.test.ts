// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { ClockAction } from './clock';
import {
  initialRun, newSessionToken, observerPauseSeconds, pausedByUser, recoverPauseLog, recoverRun, runReducer, runSlotContent,
  updatePauseLog, validPauses, type SessionRun,
} from './run';

const T0 = Date.UTC(2026, 2, 3, 9, 0, 0);
const iso = (ms: number) => new Date(T0 + ms).toISOString();
const drive = (r: SessionRun, ...actions: [ClockAction['type'], number][]) =>
  actions.reduce((acc, [type, at]) => runReducer(acc, { type, now: T0 + at }), r);

describe('pause log', () => {
  test('observer pauses and prompt holds are logged with their reasons', () => {
    const r = drive(initialRun(null, 'tok'), ['start', 0], ['pause', 10_000], ['start', 30_000], ['hold', 40_000], ['release', 45_000], ['finish', 50_000]);
    expect(r.pauses.closed).toEqual([
      { start: iso(10_000), end: iso(30_000), reason: 'observer' },
      { start: iso(40_000), end: iso(45_000), reason: 'check_prompt' },
    ]);
    expect(r.pauses.open).toBeNull();
  });

  test('a hold over an observer pause turns the open pause into a prompt pause', () => {
    const r = drive(initialRun(null, 'tok'), ['start', 0], ['pause', 5_000], ['hold', 8_000]);
    expect(r.pauses.closed).toEqual([{ start: iso(5_000), end: iso(8_000), reason: 'observer' }]);
    expect(r.pauses.open).toEqual({ startMs: T0 + 8_000, reason: 'check_prompt' });
    expect(pausedByUser(r.clock)).toBe(false);
  });

  test('standing at the planned end is a prompt pause, not the observer\'s', () => {
    const r = drive(initialRun(30, 'tok'), ['start', 0], ['tick', 31_000]);
    expect(r.pauses.open).toEqual({ startMs: T0 + 31_000, reason: 'check_prompt' });
    expect(pausedByUser(r.clock)).toBe(false);
  });

  test.each([
    ['no pause and none wanted', { closed: [], open: null }, null, { closed: [], open: null }],
    ['same reason stays open', { closed: [], open: { startMs: T0, reason: 'observer' as const } }, 'observer' as const, { closed: [], open: { startMs: T0, reason: 'observer' } }],
    ['an app_closed pause is not turned into the observer\'s', { closed: [], open: { startMs: T0, reason: 'app_closed' as const } }, 'observer' as const, { closed: [], open: { startMs: T0, reason: 'app_closed' } }],
    ['a pause of no length is not kept', { closed: [], open: { startMs: T0 + 9_000, reason: 'observer' as const } }, null, { closed: [], open: null }],
  ])('%s', (_n, log, wanted, expected) => {
    expect(updatePauseLog(log, wanted, T0 + 9_000)).toEqual(expected);
  });

  test('observer pause time counts only pauses of a minute or more', () => {
    const pauses = [
      { start: iso(0), end: iso(59_000), reason: 'observer' },
      { start: iso(100_000), end: iso(160_000), reason: 'observer' },
      { start: iso(200_000), end: iso(400_000), reason: 'check_prompt' },
      { start: iso(500_000), end: iso(400_000), reason: 'observer' },
      { start: 'yesterday', end: iso(1), reason: 'observer' },
    ];
    expect(observerPauseSeconds(pauses)).toBe(60);
    expect(validPauses(pauses)).toHaveLength(3);
  });
});

describe('recovered run', () => {
  test('a clock running at the crash gets an app_closed pause from the last save', () => {
    const live = drive(initialRun(null, 'abc123'), ['start', 0], ['pause', 5_000], ['start', 65_000], ['tick', 80_000]);
    const slot = { ...runSlotContent(live), timestamp: T0 + 80_500 };
    const r = recoverRun(JSON.parse(JSON.stringify(slot)), null);
    expect(r.sessionToken).toBe('abc123');
    expect(r.clock).toMatchObject({ phase: 'paused', elapsed: 20 });
    expect(r.pauses.open).toEqual({ startMs: T0 + 80_500, reason: 'app_closed' });
    // The observer resumes a minute later: the app_closed pause closes there, and "observer" does not replace it first.
    const resumed = drive(r, ['start', 140_500], ['pause', 150_500]);
    expect(resumed.pauses.closed).toEqual([
      { start: iso(5_000), end: iso(65_000), reason: 'observer' },
      { start: iso(80_500), end: iso(140_500), reason: 'app_closed' },
    ]);
    expect(resumed.pauses.open).toEqual({ startMs: T0 + 150_500, reason: 'observer' });
    expect(resumed.clock.elapsed).toBe(30);
  });

  test('an observer pause open at the crash continues', () => {
    const slot = { startTime: T0, timestamp: T0 + 9_000, elapsed: 4, openPause: { startMs: T0 + 4_000, reason: 'observer' }, pauses: [] };
    expect(recoverPauseLog(slot)).toEqual({ closed: [], open: { startMs: T0 + 4_000, reason: 'observer' } });
  });

  test('a prompt pause open at the crash is closed at the last save', () => {
    const slot = { startTime: T0, timestamp: T0 + 9_000, openPause: { startMs: T0 + 4_000, reason: 'check_prompt' } };
    expect(recoverPauseLog(slot)).toEqual({
      closed: [{ start: iso(4_000), end: iso(9_000), reason: 'check_prompt' }],
      open: { startMs: T0 + 9_000, reason: 'app_closed' },
    });
  });

  test('a slot without a start or a save time has no pause log', () => {
    expect(recoverPauseLog({ timestamp: T0, pauses: [{ start: iso(0), end: iso(1), reason: 'observer' }] })).toEqual({ closed: [], open: null });
  });

  test('session tokens are eight base-36 characters', () => {
    expect(newSessionToken()).toMatch(/^[0-9a-z]{8}$/);
    expect(newSessionToken(() => 0.999999)).toBe('zzzzzzzz');
  });
});
