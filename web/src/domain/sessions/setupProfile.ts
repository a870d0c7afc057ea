// Which set-up fields each observation method shows, the application's
// defaults for them, and the per-method defaults an observer saves. The set-up
// screen and the settings screen both read these, so a saved default always
// holds exactly the fields its method can apply.
import { findMethod, type MethodId } from '../../data/records/methods';

export type SetupMethodId = Exclude<MethodId, 'CLASSROOM'>;

export interface SetupProfile {
  length: boolean;
  interval: boolean;
  /** The method counts intervals, so peer comparison has a cadence. */
  intervalCount: boolean;
  promptToggle: boolean;
  audio: boolean;
  peer: boolean;
  /** Activity tracking is always on (ABC) and so not a saved choice. */
  activityLocked: boolean;
}

const profile = (
  length: boolean,
  interval: boolean,
  intervalCount: boolean,
  promptToggle: boolean,
  audio: boolean,
  peer: boolean,
  activityLocked = false,
): SetupProfile => ({ length, interval, intervalCount, promptToggle, audio, peer, activityLocked });

export const SETUP_PROFILES: Readonly<Record<SetupMethodId, SetupProfile>> = Object.freeze({
  PARTIAL_INTERVAL: profile(true, true, true, true, true, true),
  WHOLE_INTERVAL: profile(true, true, true, true, true, true),
  MOMENTARY_TIME: profile(true, true, true, false, true, true),
  FREQUENCY: profile(true, false, false, false, false, true),
  DURATION: profile(false, false, false, false, false, false),
  LATENCY: profile(false, false, false, false, false, false),
  ABC: profile(true, false, false, false, false, false, true),
  ANECDOTAL: profile(true, false, false, false, false, false),
});

/** The student methods in the order they are offered. */
export const SETUP_METHODS = Object.keys(SETUP_PROFILES) as SetupMethodId[];

export interface SetupDefaults {
  sessionLengthMin: number;
  continuous: boolean;
  intervalSizeSec: number;
  promptEachInterval: boolean;
  signalEnabled: boolean;
  peerEnabled: boolean;
  peerEveryN: number;
  trackActivity: boolean;
}

export const APP_SETUP_DEFAULTS: Readonly<SetupDefaults> = Object.freeze({
  sessionLengthMin: 20,
  continuous: false,
  intervalSizeSec: 20,
  promptEachInterval: true,
  signalEnabled: true,
  peerEnabled: false,
  peerEveryN: 5,
  trackActivity: false,
});

export const LENGTH_PRESETS_MIN = [5, 10, 20, 30, 60] as const;
export const INTERVAL_PRESETS_SEC = [5, 10, 15, 20, 30, 60] as const;
export const PEER_CADENCES = [2, 3, 5, 10] as const;
export const MIN_LENGTH_MIN = 1;
export const MIN_INTERVAL_SEC = 5;

/** The default method a stored value stands for: unknown methods and the classroom fall back to partial interval. */
export function defaultMethodOf(stored: unknown): SetupMethodId {
  const method = findMethod(stored);
  return method && method.id !== 'CLASSROOM' ? (method.id as SetupMethodId) : 'PARTIAL_INTERVAL';
}

/** The fields a method's saved defaults hold. */
export function applicableFields(method: SetupMethodId): (keyof SetupDefaults)[] {
  const p = SETUP_PROFILES[method];
  const fields: (keyof SetupDefaults)[] = [];
  if (p.length) fields.push('sessionLengthMin', 'continuous');
  if (p.interval) fields.push('intervalSizeSec');
  if (p.promptToggle) fields.push('promptEachInterval');
  if (p.audio) fields.push('signalEnabled');
  if (p.peer) fields.push('peerEnabled');
  if (p.peer && p.intervalCount) fields.push('peerEveryN');
  if (!p.activityLocked) fields.push('trackActivity');
  return fields;
}

const isWhole = (value: unknown, min: number): value is number => typeof value === 'number' && Number.isInteger(value) && value >= min;

/** A stored field is used only when it has the field's type and range; otherwise the application default shows. */
function validField(field: keyof SetupDefaults, value: unknown): boolean {
  switch (field) {
    case 'sessionLengthMin':
      return isWhole(value, MIN_LENGTH_MIN);
    case 'intervalSizeSec':
      return isWhole(value, MIN_INTERVAL_SEC);
    case 'peerEveryN':
      return isWhole(value, 2);
    default:
      return typeof value === 'boolean';
  }
}

/** The values shown for a method: its stored entry's applicable fields over the application defaults. */
export function shownDefaults(method: SetupMethodId, stored: Record<string, unknown> | undefined): SetupDefaults {
  const shown: SetupDefaults = { ...APP_SETUP_DEFAULTS };
  const entry = stored && typeof stored === 'object' ? stored : {};
  for (const field of applicableFields(method)) {
    if (validField(field, entry[field])) (shown as unknown as Record<string, unknown>)[field] = entry[field];
  }
  return shown;
}

/** The entry stored after one change: every applicable field, the changed ones at their new values, the rest as shown. */
export function entryAfterChange(
  method: SetupMethodId,
  stored: Record<string, unknown> | undefined,
  change: Partial<SetupDefaults>,
): Partial<SetupDefaults> {
  const next = { ...shownDefaults(method, stored), ...change };
  return Object.fromEntries(applicableFields(method).map((field) => [field, next[field]])) as Partial<SetupDefaults>;
}

/** Peer cadence choices for an interval count: the fixed ones that fit, plus the current value when it is at least 2. */
export function peerCadenceChoices(current: number, intervalCount: number | null): number[] {
  const choices = new Set<number>(PEER_CADENCES.filter((n) => intervalCount === null || n <= Math.max(2, intervalCount)));
  if (Number.isInteger(current) && current >= 2) choices.add(current);
  return [...choices].sort((a, b) => a - b);
}

export const cadenceLabel = (n: number) => `every ${n} ${n === 1 ? 'interval' : 'intervals'}`;
