// @vitest-environment node
import { expect, test, vi } from 'vitest';
import {
  createUpdateHealthCheck,
  nextUpdateHealth,
  normaliseUpdateHealth,
  updateHealthText,
  updateHealthWarning,
  type UpdateCheckResult,
  type UpdateHealthState,
} from './updateHealth';

const PROXY = ['Your network proxy blocked Corvane.', 'Your network proxy asks for a sign-in.'];
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 16, 12);
const failed: UpdateCheckResult = { available: false, error: true, errorKind: 'network', message: 'timeout' };
const proxyFailed: UpdateCheckResult = { available: false, error: true, errorKind: 'proxy', message: PROXY[0] };

const state = (over: Partial<UpdateHealthState>): UpdateHealthState => ({
  lastSuccessAt: null,
  failingSince: null,
  failingKind: null,
  proxyMessage: null,
  ...over,
});

test.each([
  ['transient for 8 days, success 8 days ago', state({ lastSuccessAt: NOW - 8 * DAY, failingSince: NOW - 8 * DAY, failingKind: 'transient' }), true, 8],
  ['transient for 6 days, success 6 days ago', state({ lastSuccessAt: NOW - 6 * DAY, failingSince: NOW - 6 * DAY, failingKind: 'transient' }), false, 6],
  ['first failure today after a success 30 days ago', state({ lastSuccessAt: NOW - 30 * DAY, failingSince: NOW, failingKind: 'transient' }), false, 30],
  ['the same, a day later', state({ lastSuccessAt: NOW - 31 * DAY, failingSince: NOW - DAY, failingKind: 'transient' }), true, 31],
  ['a proxy failure for 3 days', state({ failingSince: NOW - 3 * DAY, failingKind: 'proxy', proxyMessage: PROXY[1] }), true, 3],
  ['checks that succeed', state({ lastSuccessAt: NOW - 90 * DAY }), false, 0],
])('%s', (_label, health, warns, days) => {
  const result = updateHealthWarning(health, NOW);
  expect(result.shouldWarn).toBe(warns);
  expect(result.daysSinceCheck).toBe(days);
});

test('a proxy failure whose message is not one of the explanations is stored as transient', () => {
  const next = nextUpdateHealth(state({}), { ...proxyFailed, message: 'Proxy said: user Ada' }, NOW, PROXY);
  expect(next).toEqual({ lastSuccessAt: null, failingSince: NOW, failingKind: 'transient', proxyMessage: null });
});

test('a success clears the failure and a failure keeps its start', () => {
  const failing = state({ lastSuccessAt: 1, failingSince: 5, failingKind: 'transient' });
  expect(nextUpdateHealth(failing, { available: false }, NOW, PROXY)).toEqual(state({ lastSuccessAt: NOW }));
  expect(nextUpdateHealth(failing, proxyFailed, NOW, PROXY)).toEqual(
    state({ lastSuccessAt: 1, failingSince: 5, failingKind: 'proxy', proxyMessage: PROXY[0] }),
  );
});

test('stored values of the wrong type are read as absent', () => {
  expect(normaliseUpdateHealth({ lastSuccessAt: '5', failingSince: 7, failingKind: 'proxy', proxyMessage: 'x' }, PROXY)).toEqual(
    state({ failingSince: 7 }),
  );
});

test.each([
  [{ shouldWarn: true, kind: 'transient', daysSinceCheck: 1, proxyMessage: null }, "Corvane hasn't been able to check for updates in 1 day. Check your connection so you keep getting updates."],
  [{ shouldWarn: true, kind: 'proxy', daysSinceCheck: 4, proxyMessage: PROXY[1] }, `Corvane hasn't been able to check for updates in 4 days. ${PROXY[1]}`],
] as const)('banner text %#', (result, text) => {
  expect(updateHealthText(result)).toBe(text);
});

test('concurrent callers share one check; a failing read still yields a warning from the check', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let release!: (r: UpdateCheckResult) => void;
  const runUpdateCheck = vi.fn(() => new Promise<UpdateCheckResult>((resolve) => (release = resolve)));
  const stored: UpdateHealthState[] = [];
  const health = createUpdateHealthCheck({
    runUpdateCheck,
    read: () => Promise.reject(new Error('locked')),
    store: async (s) => void stored.push(s),
    proxyExplanations: PROXY,
    now: () => NOW,
  });
  const first = health.check();
  const second = health.check();
  release(failed);
  expect(await first).toEqual(await second);
  expect(runUpdateCheck).toHaveBeenCalledTimes(1);
  expect(stored).toEqual([state({ failingSince: NOW, failingKind: 'transient' })]);
  expect(console.error).toHaveBeenCalledWith('[updateHealth] could not read update-health state:', expect.any(Error));
  expect(health.due()).toBe(false);
});
