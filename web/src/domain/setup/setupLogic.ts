// The observation setup's rules without the screen: what each method shows
// and checks, the defaults, the interval arithmetic, the reason Begin is not
// available yet, and the configuration handed to the recording screen.
import { GENERAL_SET, type ActivitySet } from '../abc/activitySets';
import { ABC_FAMILIES } from '../abc/catalogue';
import type { ConfiguredBehavior, SessionConfig } from '../recording/recordingScreen';
import { findMethod, isPercentOfIntervalsMethod, methodLabel, observedSeconds, resolveSetupMethod } from '../../data/records/methods';
import {
  APP_SETUP_DEFAULTS,
  applicableFields,
  cadenceLabel,
  defaultMethodOf,
  INTERVAL_PRESETS_SEC,
  LENGTH_PRESETS_MIN,
  MIN_INTERVAL_SEC,
  MIN_LENGTH_MIN,
  peerCadenceChoices,
  SETUP_PROFILES,
  shownDefaults,
  type SetupDefaults,
  type SetupMethodId,
} from '../sessions/setupProfile';
import type { SessionTemplate } from './templates';

export type SetupMethod = SetupMethodId;
export type { SetupDefaults };

export const SETUP_METHODS: readonly SetupMethod[] = [
  'PARTIAL_INTERVAL',
  'WHOLE_INTERVAL',
  'MOMENTARY_TIME',
  'FREQUENCY',
  'DURATION',
  'LATENCY',
  'ABC',
  'ANECDOTAL',
];

/** What the setup shows and checks for a method: the shared field profile with the behaviour rules. */
export interface SetupProfile {
  length: boolean;
  interval: boolean;
  /** Shows the interval count and the peer cadence. */
  intervalCount: boolean;
  prompt: boolean;
  audio: boolean;
  peer: boolean;
  activity: boolean;
  activityLocked: boolean;
  /** Behaviours allowed; 0 for none. */
  maxBehaviors: number;
  note: string | null;
}

const profile = (method: SetupMethod, extra: Partial<SetupProfile> = {}): SetupProfile => {
  const shared = SETUP_PROFILES[method];
  return {
    length: shared.length,
    interval: shared.interval,
    intervalCount: shared.intervalCount,
    prompt: shared.promptToggle,
    audio: shared.audio,
    peer: shared.peer,
    activity: true,
    activityLocked: shared.activityLocked,
    maxBehaviors: 5,
    note: null,
    ...extra,
  };
};

export const PROFILES: Readonly<Record<SetupMethod, SetupProfile>> = {
  PARTIAL_INTERVAL: profile('PARTIAL_INTERVAL'),
  WHOLE_INTERVAL: profile('WHOLE_INTERVAL'),
  MOMENTARY_TIME: profile('MOMENTARY_TIME'),
  FREQUENCY: profile('FREQUENCY'),
  DURATION: profile('DURATION'),
  LATENCY: profile('LATENCY', { maxBehaviors: 1, note: 'Latency times one behavior per session.' }),
  ABC: profile('ABC', { note: 'Activity tracking always on for ABC sessions.' }),
  ANECDOTAL: profile('ANECDOTAL', { maxBehaviors: 0, note: 'The timer is a guide. End the session manually when you’re done.' }),
};

export const LENGTH_PRESETS = LENGTH_PRESETS_MIN;
export const INTERVAL_PRESETS = INTERVAL_PRESETS_SEC;
export const DEFAULTS = APP_SETUP_DEFAULTS;

export type DefaultField = keyof SetupDefaults;

/** The default fields the method's profile shows, and so saves and applies. */
export const defaultFieldsOf = applicableFields;

/** The method's defaults: the built-in ones with the observer's saved ones over them (only fields the method shows). */
export const defaultsFor = (method: SetupMethod, saved: Record<string, Record<string, unknown>> | undefined): SetupDefaults =>
  shownDefaults(method, saved?.[method]);

/** The stored default method, when it names one of the setup methods; else PARTIAL_INTERVAL. */
export const storedDefaultMethod = defaultMethodOf;

export const methodName = (method: string) => methodLabel(method);

// --- the form ---------------------------------------------------------------

export interface BehaviorRow {
  /** A stable row id for React keys and focus; not stored. */
  rowId: string;
  name: string;
  definition: string;
  definitionId: string | null;
  key: string;
}

export interface SetupForm {
  studentName: string;
  studentId: string | null;
  method: SetupMethod;
  behaviors: BehaviorRow[];
  /** What is typed in the length field (minutes). */
  length: string;
  continuous: boolean;
  /** What is typed in the interval field (seconds). */
  interval: string;
  promptEachInterval: boolean;
  signalEnabled: boolean;
  peerEnabled: boolean;
  peerEveryN: number;
  trackActivity: boolean;
  activitySet: ActivitySet | null;
  school: string;
  teacher: string;
  context: string;
  latencyStimulus: string;
  sessionCode: string | null;
}

let rowCounter = 0;
export const newRow = (over: Partial<BehaviorRow> = {}): BehaviorRow => ({
  rowId: `row-${++rowCounter}`,
  name: '',
  definition: '',
  definitionId: null,
  key: '',
  ...over,
});

export const isEmptyRow = (row: BehaviorRow) => row.name.trim() === '' && row.definition.trim() === '' && row.key.trim() === '';

export function initialForm(method: SetupMethod, defaults: SetupDefaults, student?: { id: string | null; name: string } | null): SetupForm {
  return {
    studentName: student?.name ?? '',
    studentId: student?.id ?? null,
    method,
    behaviors: [],
    length: String(defaults.sessionLengthMin),
    continuous: defaults.continuous,
    interval: String(defaults.intervalSizeSec),
    promptEachInterval: defaults.promptEachInterval,
    signalEnabled: defaults.signalEnabled,
    peerEnabled: defaults.peerEnabled,
    peerEveryN: defaults.peerEveryN,
    trackActivity: defaults.trackActivity,
    activitySet: null,
    school: '',
    teacher: '',
    context: '',
    latencyStimulus: '',
    sessionCode: null,
  };
}

/** A whole number typed in a field, or null when it is not one. */
export function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  return Number(trimmed);
}

export const validLength = (text: string) => {
  const n = wholeNumber(text);
  return n !== null && n >= MIN_LENGTH_MIN;
};
export const validInterval = (text: string) => {
  const n = wholeNumber(text);
  return n !== null && n >= MIN_INTERVAL_SEC;
};

/** Intervals in the session: 0 for ABC and ANECDOTAL, null where the method has none. */
export function intervalCount(method: SetupMethod, length: string, interval: string): number | null {
  if (method === 'ABC' || method === 'ANECDOTAL') return 0;
  if (!PROFILES[method].intervalCount) return null;
  const minutes = wholeNumber(length);
  const seconds = wholeNumber(interval);
  if (minutes === null || seconds === null || seconds <= 0) return 0;
  return Math.floor((minutes * 60) / seconds);
}

/** A cadence kept whole and between 2 and the larger of 2 and the interval count; missing counts as 2. */
export function clampCadence(value: unknown, count: number | null): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 2;
  const upper = count === null ? Infinity : Math.max(2, count);
  return Math.min(Math.max(2, n), upper);
}

/** The cadence choices: 2, 3, 5 and 10 where they fit the count, and the current value. */
export const cadenceChoices = (count: number, current: number) => peerCadenceChoices(current, count);

export const cadenceText = cadenceLabel;

/** "6 peer · 54 target" for 60 intervals with a peer every 10th. */
export function peerSplit(count: number, cadence: number): string {
  const peer = Math.floor(count / cadence);
  return `${peer} peer · ${count - peer} target`;
}

export interface Readiness {
  /** The student-name field is on screen (no student was given). */
  studentNameAsked: boolean;
  /** ABC: a tag set is chosen. */
  hasTagSet: boolean;
}

const namedBehaviors = (form: SetupForm) => form.behaviors.filter((b) => b.name.trim() !== '');

/** The reason Begin is unavailable, or null when the setup is ready. */
export function readinessProblem(form: SetupForm, ctx: Readiness): string | null {
  const p = PROFILES[form.method];
  if (ctx.studentNameAsked && form.studentName.trim() === '') return 'Name the student';
  if (p.length && !form.continuous && !validLength(form.length)) return 'Enter a length of at least 1 minute';
  if (p.interval && !validInterval(form.interval)) return 'Enter an interval of at least 5 seconds';
  if (isPercentOfIntervalsMethod(form.method) && !form.continuous && (intervalCount(form.method, form.length, form.interval) ?? 0) <= 0) {
    return 'Interval must fit within session length';
  }
  if (form.method === 'LATENCY' && form.latencyStimulus.trim() === '') return 'Add when the clock starts';
  const rows = form.behaviors.filter((b) => !isEmptyRow(b));
  if (p.maxBehaviors > 0 && rows.length > p.maxBehaviors) {
    return `Latency times one behavior. Remove ${rows.length - p.maxBehaviors} to begin.`;
  }
  if (form.method === 'ANECDOTAL') return null;
  const named = namedBehaviors(form).length > 0;
  if (form.method === 'ABC') {
    if (!named && !ctx.hasTagSet) return 'Add a behavior · select a tag set';
    if (!named) return 'Add a behavior';
    if (!ctx.hasTagSet) return 'Select a tag set';
    return null;
  }
  if (!named) return 'Add a behavior';
  return null;
}

export interface BuildExtras {
  abcTags?: { antecedents: unknown[]; consequences: unknown[] } | null;
  quickPhrases?: string[];
  activitySet?: ActivitySet | null;
}

/** The configuration of one observation, as the recording screen takes it. */
export function buildConfig(form: SetupForm, extras: BuildExtras = {}): SessionConfig {
  const method = form.method;
  const p = PROFILES[method];
  const timed = method === 'DURATION' || method === 'LATENCY';
  const length = wholeNumber(form.length);
  const count = intervalCount(method, form.length, form.interval);
  const behaviors: ConfiguredBehavior[] =
    method === 'ANECDOTAL'
      ? []
      : namedBehaviors(form)
          .slice(0, p.maxBehaviors)
          .map((b) => ({ name: b.name.trim(), definition: b.definition.trim(), definitionId: b.definitionId, ...(b.key ? { key: b.key } : {}) }));
  const trackActivity = method === 'ABC' ? true : form.trackActivity;
  const config: SessionConfig = {
    studentName: form.studentName.trim(),
    studentId: form.studentId,
    behaviors,
    method,
    totalMin: timed ? null : (length ?? 0),
    intervalSec: timed || method === 'FREQUENCY' ? null : (wholeNumber(form.interval) ?? null),
    continuous: p.length ? form.continuous : false,
    totalIntervals: count,
    signalEnabled: p.audio ? form.signalEnabled : false,
    peerEnabled: p.peer ? form.peerEnabled : false,
    peerEveryN: method === 'FREQUENCY' ? null : clampCadence(form.peerEveryN, count === null || count === 0 ? null : count),
    trackActivity,
    school: form.school.trim(),
    teacher: form.teacher.trim(),
    context: form.context,
    quickPhrases: extras.quickPhrases ?? [],
  };
  if (p.prompt) config.promptEachInterval = form.promptEachInterval;
  // Nothing chosen (the choice was never shown) records against the General set.
  if (trackActivity) config.activitySet = (extras.activitySet ?? form.activitySet ?? GENERAL_SET) as unknown as Record<string, unknown>;
  if (method === 'ABC' && extras.abcTags) config.abcTags = extras.abcTags;
  if (method === 'ANECDOTAL') config.timerMode = !form.continuous && (length ?? 0) > 0 ? 'timed' : 'open';
  if (method === 'LATENCY') config.latencyStimulus = form.latencyStimulus.trim();
  if (form.sessionCode) config.sessionCode = form.sessionCode;
  return config;
}

// --- applying a template or a past session --------------------------------

export interface AppliedSetup {
  method?: string;
  behaviors?: readonly { name?: unknown; definition?: unknown; definitionId?: unknown; key?: unknown }[];
  peerEnabled?: unknown;
  peerEveryN?: unknown;
  totalMin?: unknown;
  intervalSec?: unknown;
  promptEachInterval?: unknown;
  continuous?: unknown;
  context?: unknown;
  latencyStimulus?: unknown;
}

/**
 * The form with a template or a past session laid over it. Members the source
 * does not carry (a DURATION template's length) leave the form as it was.
 */
export function applySetup(form: SetupForm, source: AppliedSetup, { template }: { template: boolean }): SetupForm {
  const method = resolveSetupMethod(source.method) as SetupMethod;
  const next: SetupForm = { ...form, method };
  if (Array.isArray(source.behaviors)) {
    next.behaviors = source.behaviors
      .filter((b) => typeof b?.name === 'string')
      .map((b) =>
        newRow({
          name: String(b.name),
          definition: typeof b.definition === 'string' ? b.definition : '',
          definitionId: typeof b.definitionId === 'string' ? b.definitionId : null,
          key: typeof b.key === 'string' ? b.key.slice(-1).toUpperCase() : '',
        }),
      );
  }
  if (typeof source.peerEnabled === 'boolean') next.peerEnabled = source.peerEnabled;
  if (typeof source.peerEveryN === 'number') next.peerEveryN = source.peerEveryN;
  if (typeof source.totalMin === 'number' && source.totalMin > 0) next.length = String(source.totalMin);
  if (typeof source.intervalSec === 'number' && source.intervalSec > 0) next.interval = String(source.intervalSec);
  if (typeof source.promptEachInterval === 'boolean') next.promptEachInterval = source.promptEachInterval;
  // A stored session of a method with the toggle keeps `promptEachInterval`
  // only when it was on: absent (or read back as null) it ran unprompted.
  else if (!template && PROFILES[method]?.prompt) next.promptEachInterval = false;
  if (template && typeof source.continuous === 'boolean') next.continuous = source.continuous;
  if (typeof source.context === 'string') next.context = source.context;
  if (typeof source.latencyStimulus === 'string') next.latencyStimulus = source.latencyStimulus;
  const count = intervalCount(method, next.length, next.interval);
  if (count !== null && count >= 2) next.peerEveryN = clampCadence(next.peerEveryN, count);
  return next;
}

export const templateAsSetup = (template: SessionTemplate): AppliedSetup => template;

// --- last session -----------------------------------------------------------

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAY_MS = 86_400_000;

export function shortDate(iso: string, now: number = Date.now()): string {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return '';
  const days = Math.floor((now - when.getTime()) / DAY_MS);
  if (days > 90) return `${Math.round(days / 30)} months ago`;
  return `${MONTHS[when.getMonth()]} ${when.getDate()}`;
}

export interface PastSession {
  id?: string;
  method?: string;
  date?: string;
  createdAt?: string;
  behaviors?: { name?: string }[];
  totalMin?: number | null;
  intervalSec?: number | null;
  activitySet?: { id?: string } | null;
  [member: string]: unknown;
}

/** The newest session worth copying: not LATENCY, with a named behaviour. */
export function lastSessionToOffer(sessions: readonly PastSession[]): PastSession | null {
  return (
    sessions.find(
      (s) => s.method !== 'LATENCY' && Array.isArray(s.behaviors) && s.behaviors.some((b) => typeof b?.name === 'string' && b.name.trim() !== ''),
    ) ?? null
  );
}

const sessionWhen = (s: PastSession) => (typeof s.date === 'string' ? s.date : typeof s.createdAt === 'string' ? s.createdAt : '');

/**
 * The length of a past session in whole minutes, for the setup's length
 * field. A stored session keeps no planned length, only how long it was
 * observed: that, to the nearest minute (at least 1). None for a method
 * without a length.
 */
export function pastSessionMinutes(session: PastSession): number | null {
  const method = resolveSetupMethod(session.method) as SetupMethod;
  if (!PROFILES[method]?.length) return null;
  if (typeof session.totalMin === 'number' && session.totalMin > 0) return session.totalMin;
  const seconds = observedSeconds(session);
  return Number.isFinite(seconds) && seconds > 0 ? Math.max(1, Math.round(seconds / 60)) : null;
}

/** A past session as the setup applies it: with its length in minutes. */
export const pastSessionSetup = (session: PastSession): PastSession => ({ ...session, totalMin: pastSessionMinutes(session) });

/** "Apply last session, Mar 4 · Partial Interval · 20 min · 10 s intervals". */
export function lastSessionLabel(session: PastSession, now: number = Date.now()): string {
  const parts = [shortDate(sessionWhen(session), now), methodName(resolveSetupMethod(session.method))].filter(Boolean);
  const timing: string[] = [];
  const minutes = pastSessionMinutes(session);
  if (minutes !== null) timing.push(`${minutes} min`);
  if (typeof session.intervalSec === 'number' && session.intervalSec > 0 && findMethod(session.method)?.usesIntervalGrid) {
    timing.push(`${session.intervalSec} s intervals`);
  }
  if (timing.length) parts.push(timing.join(' · '));
  return `Apply last session, ${parts.join(' · ')}`;
}

export const appliedFromText = (session: PastSession, now: number = Date.now()) => `Applied setup from ${shortDate(sessionWhen(session), now)}`;

// --- behaviour rows ---------------------------------------------------------

const RESERVED = new Set(['E', ' ', '/', '0']);
export const isReservedKey = (key: string) => RESERVED.has(key.toUpperCase());

/** The key problem of a row: reserved, or also on another row. */
export function keyProblem(rows: readonly BehaviorRow[], index: number): 'Reserved key' | 'Duplicate' | null {
  const key = rows[index]?.key.trim().toUpperCase();
  if (!key) return null;
  if (isReservedKey(key)) return 'Reserved key';
  if (rows.some((r, i) => i !== index && r.key.trim().toUpperCase() === key)) return 'Duplicate';
  return null;
}

/** What a row's heading reads for screen readers. */
export function reorderLabel(row: BehaviorRow, index: number, count: number): string {
  const who = row.name.trim() !== '' ? `Reorder ${row.name.trim()}` : `Behavior ${index + 1}`;
  return `${who}, position ${index + 1} of ${count}. Drag, or press up and down arrow keys to move.`;
}

export const moveAnnouncement = (row: BehaviorRow, index: number, count: number) =>
  `${row.name.trim() || `Behavior ${index + 1}`} moved to position ${index + 1} of ${count}`;

export function moveRow<T>(rows: readonly T[], from: number, to: number): T[] {
  if (to < 0 || to >= rows.length || from === to) return [...rows];
  const next = [...rows];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** The scope a definition is saved for: the first name cut to 10 characters, "Student", or "all students". */
export function saveScope(studentName: string | null | undefined, hasStudent: boolean): string {
  if (!hasStudent) return 'all students';
  const first = (studentName ?? '').trim().split(/\s+/)[0] ?? '';
  if (first === '') return 'Student';
  return first.length > 10 ? `${first.slice(0, 10)}…` : first;
}

export const firstName = (name: string | null | undefined) => (name ?? '').trim().split(/\s+/)[0] ?? '';

export function removeQuestion(row: BehaviorRow): string {
  return row.name.trim() !== '' ? `Remove “${row.name.trim()}”?` : 'Remove this behavior?';
}

// --- latency clock-start events ------------------------------------------------

export interface ClockStartEvent {
  id: string;
  text: string;
  family: string;
  kind: 'broad' | 'under-broad' | 'standalone';
}

const ev = (id: string, text: string, family: string, kind: ClockStartEvent['kind']): ClockStartEvent => ({ id, text, family, kind });

export const CLOCK_START_EVENTS: readonly ClockStartEvent[] = [
  ev('adult-finishes-direction', 'An adult finishes a direction', 'task-demand', 'broad'),
  ev('teacher-direction-start-work', 'The teacher finishes the direction to start work', 'task-demand', 'under-broad'),
  ev('teacher-direction-clean-up', 'The teacher finishes the direction to clean up', 'task-demand', 'under-broad'),
  ev('teacher-question', 'The teacher finishes asking the student a question', 'task-demand', 'under-broad'),
  ev('teacher-direction-switch', 'The teacher finishes a direction to switch activities', 'transition', 'broad'),
  ev('teacher-direction-move', 'The teacher finishes a direction to go to the next activity area', 'transition', 'under-broad'),
  ev('teacher-direction-line-up', 'The teacher finishes the direction to line up', 'transition', 'under-broad'),
  ev('transition-bell', 'The transition bell starts ringing', 'transition', 'standalone'),
  ev('transition-timer', 'The transition timer goes off', 'transition', 'standalone'),
  ev('adult-says-unavailable', 'An adult finishes saying something isn’t available', 'denied-access', 'broad'),
  ev('adult-says-no', 'An adult finishes saying no', 'denied-access', 'under-broad'),
  ev('adult-says-later', 'An adult finishes saying “later”', 'denied-access', 'under-broad'),
  ev('item-taken', 'An item is taken from the student', 'denied-access', 'standalone'),
  ev('adult-ends-preferred', 'An adult ends a preferred activity', 'denied-access', 'standalone'),
  ev('adult-turns-away', 'The adult turns away to another student', 'adult-attention-interaction', 'standalone'),
  ev('adult-comes-up', 'An adult comes up to the student', 'adult-attention-interaction', 'standalone'),
  ev('adult-says-name', 'An adult says the student’s name', 'adult-attention-interaction', 'standalone'),
  ev('peer-finishes-speaking', 'A peer finishes speaking to the student', 'peer-interaction', 'standalone'),
  ev('peer-touches', 'A peer touches the student or their things', 'peer-interaction', 'standalone'),
];

/** The clock-start events by family, in the order they are listed. */
export function clockStartFamilies(): { family: string; events: ClockStartEvent[] }[] {
  const out: { family: string; events: ClockStartEvent[] }[] = [];
  for (const event of CLOCK_START_EVENTS) {
    let group = out.find((g) => g.family === event.family);
    if (!group) out.push((group = { family: event.family, events: [] }));
    group.events.push(event);
  }
  return out;
}

/** A family's name as the catalogue gives it. */
export const familyName = (familyId: string) => ABC_FAMILIES.find((f) => f.familyId === familyId)?.name ?? familyId;

/** "m:ss" of whole seconds. */
export const minutesSeconds = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
