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
import { isProxyFailureText } from '../features/models/modelRows';

// The two explanations as the native side words them, with this build's security page.
const PROXY = [
  "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.",
  "Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let Corvane's hosts through without one. They're listed at corvane.test/security.",
];
const HOUR = 3_600_000;
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 16, 12);
const failed: UpdateCheckResult = { available: false, error: true, errorKind: 'transient', message: 'timeout' };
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
  ['proxy failures for 2 days after a success 3 days ago', state({ lastSuccessAt: NOW - 3 * DAY, failingSince: NOW - 2 * DAY, failingKind: 'proxy', proxyMessage: PROXY[0] }), true, 3],
  ['proxy failures for 12 hours after a success 3 days ago', state({ lastSuccessAt: NOW - 3 * DAY, failingSince: NOW - 12 * HOUR, failingKind: 'proxy', proxyMessage: PROXY[0] }), false, 3],
  ['proxy failures for 2 days after a success 2 days ago', state({ lastSuccessAt: NOW - 2 * DAY, failingSince: NOW - 2 * DAY, failingKind: 'proxy', proxyMessage: PROXY[0] }), false, 2],
])('%s', (_label, health, warns, days) => {
  const result = updateHealthWarning(health, NOW);
  expect(result.shouldWarn).toBe(warns);
  expect(result.daysSinceCheck).toBe(days);
});

test('a proxy failure whose message is not one of the explanations is stored as transient', () => {
  const next = nextUpdateHealth(state({}), { ...proxyFailed, message: 'Proxy said: user Ada' }, NOW, isProxyFailureText);
  expect(next).toEqual({ lastSuccessAt: null, failingSince: NOW, failingKind: 'transient', proxyMessage: null });
});

test('a success clears the failure and a failure keeps its start', () => {
  const failing = state({ lastSuccessAt: 1, failingSince: 5, failingKind: 'transient' });
  expect(nextUpdateHealth(failing, { available: false }, NOW, isProxyFailureText)).toEqual(state({ lastSuccessAt: NOW }));
  expect(nextUpdateHealth(failing, proxyFailed, NOW, isProxyFailureText)).toEqual(
    state({ lastSuccessAt: 1, failingSince: 5, failingKind: 'proxy', proxyMessage: PROXY[0] }),
  );
});

test.each([
  ['a proxy kind without a message', { failingSince: 7, failingKind: 'proxy' }],
  ['a proxy kind with another text', { failingSince: 7, failingKind: 'proxy', proxyMessage: 'Proxy said no' }],
  ['a proxy kind with a message of the wrong type', { failingSince: 7, failingKind: 'proxy', proxyMessage: 407 }],
  ['an unknown kind', { failingSince: 7, failingKind: 'offline', proxyMessage: PROXY[0] }],
])('a stored record with %s is read as having no failing kind', (_label, stored) => {
  expect(normaliseUpdateHealth(stored, isProxyFailureText)).toEqual(state({ failingSince: 7 }));
});

test('a stored proxy record with one of the explanations keeps both', () => {
  expect(normaliseUpdateHealth({ failingSince: 7, failingKind: 'proxy', proxyMessage: PROXY[1] }, isProxyFailureText)).toEqual(
    state({ failingSince: 7, failingKind: 'proxy', proxyMessage: PROXY[1] }),
  );
  // A message kept with a transient kind is dropped.
  expect(normaliseUpdateHealth({ failingSince: 7, failingKind: 'transient', proxyMessage: PROXY[1] }, isProxyFailureText)).toEqual(
    state({ failingSince: 7, failingKind: 'transient' }),
  );
});

test('stored values of the wrong type are read as absent', () => {
  expect(normaliseUpdateHealth({ lastSuccessAt: '5', failingSince: 7, failingKind: 'proxy', proxyMessage: 'x' }, isProxyFailureText)).toEqual(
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
    isProxyText: isProxyFailureText,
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

test('without an update server the health record is neither read nor written, and nothing warns', async () => {
  const read = vi.fn(async () => state({ failingSince: NOW - 30 * DAY, failingKind: 'transient' }));
  const store = vi.fn(async () => {});
  const health = createUpdateHealthCheck({
    runUpdateCheck: async () => ({ available: false, error: true, errorKind: 'transient', message: 'Updater does not have any endpoints set.', noUpdateServer: true }),
    read,
    store,
    isProxyText: isProxyFailureText,
    now: () => NOW,
  });
  expect((await health.check()).shouldWarn).toBe(false);
  expect(read).not.toHaveBeenCalled();
  expect(store).not.toHaveBeenCalled();
});
