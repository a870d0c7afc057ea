// Warns when update checks have been failing for days, so a practitioner whose
// network blocks the update host learns it before missing a fix.
import type { UpdateCheckResult } from './lifecycle/updateDelivery';

export type { UpdateCheckResult };
export interface UpdateHealthState {
  lastSuccessAt: number | null;
  failingSince: number | null;
  failingKind: 'transient' | 'proxy' | null;
  proxyMessage: string | null;
}

export interface UpdateHealthResult {
  shouldWarn: boolean;
  kind: 'transient' | 'proxy' | null;
  daysSinceCheck: number;
  proxyMessage: string | null;
}

export const UPDATE_HEALTH_KEY = 'corvane_update_health';
const DAY_MS = 86_400_000;

const time = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** A proxy kind counts only with one of the two proxy explanations. */
export type ProxyTextTest = (text: string) => boolean;

export function normaliseUpdateHealth(raw: unknown, isProxyText: ProxyTextTest): UpdateHealthState {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const message = typeof value.proxyMessage === 'string' ? value.proxyMessage : null;
  let kind: UpdateHealthState['failingKind'] = value.failingKind === 'transient' || value.failingKind === 'proxy' ? value.failingKind : null;
  if (kind === 'proxy' && !(message !== null && isProxyText(message))) kind = null;
  return {
    lastSuccessAt: time(value.lastSuccessAt),
    failingSince: time(value.failingSince),
    failingKind: kind,
    proxyMessage: kind === 'proxy' ? message : null,
  };
}

export function nextUpdateHealth(
  state: UpdateHealthState,
  result: UpdateCheckResult,
  now: number,
  isProxyText: ProxyTextTest,
): UpdateHealthState {
  if (!('error' in result && result.error)) {
    return { lastSuccessAt: now, failingSince: null, failingKind: null, proxyMessage: null };
  }
  const proxy = result.errorKind === 'proxy' && typeof result.message === 'string' && isProxyText(result.message);
  return {
    lastSuccessAt: state.lastSuccessAt,
    failingSince: state.failingSince ?? now,
    failingKind: proxy ? 'proxy' : 'transient',
    proxyMessage: proxy ? (result.message as string) : null,
  };
}

export function updateHealthWarning(state: UpdateHealthState, now: number): UpdateHealthResult {
  const none: UpdateHealthResult = { shouldWarn: false, kind: state.failingKind, daysSinceCheck: 0, proxyMessage: state.proxyMessage };
  if (state.failingSince === null) return none;
  const days = (since: number) => Math.floor((now - since) / DAY_MS);
  const daysSinceCheck = days(state.lastSuccessAt ?? state.failingSince);
  const failureAge = days(state.failingSince);
  const threshold = state.failingKind === 'proxy' ? 3 : 7;
  return { ...none, daysSinceCheck, shouldWarn: failureAge >= 1 && daysSinceCheck >= threshold };
}

export function updateHealthText(result: UpdateHealthResult): string {
  const days = result.daysSinceCheck === 1 ? '1 day' : `${result.daysSinceCheck} days`;
  const remedy =
    result.kind === 'proxy' && result.proxyMessage ? result.proxyMessage : 'Check your connection so you keep getting updates.';
  return `Corvane hasn't been able to check for updates in ${days}. ${remedy}`;
}

export interface UpdateHealthDeps {
  runUpdateCheck: () => Promise<UpdateCheckResult>;
  read: () => Promise<unknown>;
  store: (state: UpdateHealthState) => Promise<unknown>;
  isProxyText: ProxyTextTest;
  now?: () => number;
}

/** One check at a time: a caller that arrives while one runs shares it. */
export function createUpdateHealthCheck(deps: UpdateHealthDeps) {
  let inFlight: Promise<UpdateHealthResult> | null = null;
  let lastStartedAt: number | null = null;
  const now = deps.now ?? (() => Date.now());

  const run = async (): Promise<UpdateHealthResult> => {
    lastStartedAt = now();
    const result = await deps.runUpdateCheck();
    // Without an update server there is no check whose health to keep.
    if (!result.available && result.error && result.noUpdateServer) return { shouldWarn: false, kind: null, daysSinceCheck: 0, proxyMessage: null };
    let raw: unknown = null;
    try {
      raw = await deps.read();
    } catch (error) {
      console.error('[updateHealth] could not read update-health state:', error);
    }
    const state = nextUpdateHealth(normaliseUpdateHealth(raw, deps.isProxyText), result, now(), deps.isProxyText);
    try {
      await deps.store(state);
    } catch (error) {
      console.error('[updateHealth] could not persist update-health state:', error);
    }
    return updateHealthWarning(state, now());
  };

  return {
    check(): Promise<UpdateHealthResult> {
      inFlight ??= run().finally(() => {
        inFlight = null;
      });
      return inFlight;
    },
    /** For the 30-minute timer: only when no check started in the last six hours. */
    due(): boolean {
      return lastStartedAt === null || now() - lastStartedAt >= 21_600_000;
    },
  };
}
