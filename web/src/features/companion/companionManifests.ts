// What the phone is told about a live observation: the manifest that sets up
// its buttons, and the method members of the running state it mirrors. Pure
// builders; lengths count Unicode code points, never UTF-16 units.
import { PHONE_PROTOCOL_VERSION } from '../../domain/recording/input';

export const COMPANION_LABEL_MAX = 40;
export const COMPANION_DEFINITION_MAX = 1000;
export const COMPANION_ACTIVITY_MAX = 10;
export const COMPANION_ACTIVITY_ABBR_MAX = 8;
export const FREQUENCY_BUCKET_SEC = 15;

/** A manifest as it goes to the phone. */
export type Manifest = Record<string, unknown>;

const codePoints = (text: string) => Array.from(text);
/** The first `max` code points of a text. */
export const cutCodePoints = (text: string, max: number) => codePoints(text).slice(0, max).join('');
const cut = cutCodePoints;

/** A button label: a longer one keeps 39 code points and ends with "…". */
function buttonLabel(name: string): string {
  const points = codePoints(name);
  return points.length <= COMPANION_LABEL_MAX ? name : points.slice(0, COMPANION_LABEL_MAX - 1).join('') + '…';
}

export class ActivityOptionsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ActivityOptionsError';
  }
}

export interface ManifestBehavior {
  name: string;
  definition?: string | null;
}

export interface ManifestActivity {
  id?: unknown;
  label?: unknown;
  abbr?: unknown;
}

/** The activities the phone can switch between, or nothing without a set. */
export function activityOptions(activitySet: { activities?: readonly ManifestActivity[] } | null | undefined) {
  if (!activitySet) return {};
  const activities = Array.isArray(activitySet.activities) ? activitySet.activities : [];
  if (activities.length > COMPANION_ACTIVITY_MAX) throw new ActivityOptionsError('Too many activity options');
  const options = activities.map((a) => {
    const id = typeof a.id === 'string' ? a.id : '';
    const label = typeof a.label === 'string' ? cut(a.label.trim(), COMPANION_LABEL_MAX) : '';
    const abbr = typeof a.abbr === 'string' ? cut(a.abbr.trim(), COMPANION_ACTIVITY_ABBR_MAX) : '';
    if (id === '' || label === '' || abbr === '') throw new ActivityOptionsError('Activity option is missing an id, label or abbreviation');
    return { id, label, abbr };
  });
  return { activity_options: options };
}

function buttons(behaviors: readonly ManifestBehavior[], label: (name: string) => string) {
  return behaviors.map((b, i) => {
    const button: Record<string, unknown> = { id: i + 1, label: label(b.name ?? '') };
    if (typeof b.definition === 'string' && b.definition !== '') button.definition = cut(b.definition, COMPANION_DEFINITION_MAX);
    return button;
  });
}

const INTERVAL_METHODS = new Set(['PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY']);

export interface IntervalManifestInput {
  sessionToken: string;
  method: string;
  behaviors: readonly ManifestBehavior[];
  totalMin: number;
  intervalSec: number;
  peerEnabled?: boolean;
  peerEveryN?: number;
  voiceNotes?: boolean;
  promptEachInterval?: boolean;
  activitySet?: { activities?: readonly ManifestActivity[] } | null;
  continuous?: boolean;
}

/** The manifest of an interval, momentary-time-sample or frequency observation. */
export function buildIntervalManifest(input: IntervalManifestInput): Manifest {
  const method = INTERVAL_METHODS.has(input.method) ? input.method : 'PARTIAL_INTERVAL';
  const { peerEnabled = false, peerEveryN = 0, voiceNotes = true, promptEachInterval = false, continuous = false } = input;
  const manifest: Manifest = {
    v: PHONE_PROTOCOL_VERSION,
    observer_role: 'primary',
    kind: 'interval',
    session_token: input.sessionToken,
    method,
    buttons: buttons(input.behaviors, buttonLabel),
  };
  if (!continuous) manifest.total_duration_s = input.totalMin * 60;
  manifest.interval_s = method === 'FREQUENCY' ? FREQUENCY_BUCKET_SEC : input.intervalSec;
  if (promptEachInterval) manifest.prompt_each_interval = true;
  manifest.allow_flag = false;
  manifest.voice_notes = voiceNotes;
  if (method === 'FREQUENCY') {
    if (peerEnabled) manifest.peer_simultaneous = true;
  } else if (peerEnabled && peerEveryN >= 2) manifest.peer_every_n = peerEveryN;
  return { ...manifest, ...activityOptions(input.activitySet) };
}

const requireToken = (builder: string, token: unknown) => {
  if (typeof token !== 'string' || token === '') throw new TypeError(`${builder}: sessionToken must be a non-empty string`);
};

export interface TimedManifestInput {
  sessionToken: string;
  method: string;
  behaviors: readonly ManifestBehavior[];
  allowFlag?: boolean;
  activitySet?: { activities?: readonly ManifestActivity[] } | null;
}

/** The manifest of a duration or latency observation; it names no observer role. */
export function buildTimedManifest(input: TimedManifestInput): Manifest {
  requireToken('buildTimedManifest', input.sessionToken);
  if (input.method !== 'DURATION' && input.method !== 'LATENCY') throw new TypeError('buildTimedManifest: method must be "DURATION" or "LATENCY"');
  if (!Array.isArray(input.behaviors) || input.behaviors.length === 0) throw new TypeError('buildTimedManifest: behaviors must be a non-empty array');
  return {
    v: PHONE_PROTOCOL_VERSION,
    kind: 'timed',
    session_token: input.sessionToken,
    method: input.method,
    buttons: buttons(input.behaviors, (name) => cut(name, COMPANION_LABEL_MAX)),
    allow_flag: input.allowFlag ?? false,
    ...activityOptions(input.activitySet),
  };
}

/** The manifest of a narrative observation, where the phone only records voice notes. */
export function buildNarrativeVoiceManifest(input: { sessionToken: string; allowFlag?: boolean; activitySet?: { activities?: readonly ManifestActivity[] } | null }): Manifest {
  requireToken('buildNarrativeVoiceManifest', input.sessionToken);
  return {
    v: PHONE_PROTOCOL_VERSION,
    observer_role: 'primary',
    kind: 'narrative_voice',
    session_token: input.sessionToken,
    allow_flag: input.allowFlag ?? false,
    ...activityOptions(input.activitySet),
  };
}

// --- the running state --------------------------------------------------------------

/** The 15-second display interval the phone shows during a frequency observation. */
export function buildFrequencyIntervalState(elapsed: number, total: number, continuous: boolean) {
  const whole = Math.max(0, Math.floor(elapsed));
  const state: Record<string, number> = { interval: Math.floor(whole / FREQUENCY_BUCKET_SEC) };
  if (!continuous) state.total = Math.max(0, Math.floor(total / FREQUENCY_BUCKET_SEC));
  state.interval_remaining_s = FREQUENCY_BUCKET_SEC - (whole % FREQUENCY_BUCKET_SEC);
  return state;
}

export interface TimedStateInput {
  method: 'DURATION' | 'LATENCY';
  /** Behaviour indexes from 0 with an open episode. */
  activeBehaviors: readonly number[];
  durationEntries: readonly { behaviorIndex: number; startElapsed: number; endElapsed: number | null }[];
  latencyEntries: readonly { promptElapsed: number; behaviorIndex?: number | null; responseElapsed?: number | null; noResponse?: boolean }[];
  trialActive: boolean;
}

const seconds = (v: number) => Math.max(0, Math.floor(v));

/** The method members of a duration or latency screen's running state. */
export function buildTimedStateBody(input: TimedStateInput): Record<string, unknown> {
  if (input.method === 'DURATION') {
    return {
      kind: 'timed',
      active_behaviors: input.activeBehaviors.map((b) => b + 1),
      duration_entries: input.durationEntries.map((e) => ({
        behavior_id: e.behaviorIndex + 1,
        start_elapsed_s: seconds(e.startElapsed),
        ...(typeof e.endElapsed === 'number' ? { end_elapsed_s: seconds(e.endElapsed) } : {}),
      })),
    };
  }
  return {
    kind: 'timed',
    trial_active: input.trialActive,
    latency_entries: input.latencyEntries.map((t) => {
      const answered = !t.noResponse && typeof t.behaviorIndex === 'number' && typeof t.responseElapsed === 'number';
      return {
        start_elapsed_s: seconds(t.promptElapsed),
        ...(answered ? { behavior_id: (t.behaviorIndex as number) + 1, end_elapsed_s: seconds(t.responseElapsed as number) } : {}),
      };
    }),
  };
}

const RESERVED = ['state', 'elapsed_s', 'paused', 'current_activity', 'current_activity_text'];

export interface RunningMoment {
  elapsed: number;
  paused: boolean;
  activity: string | null;
  activityText: string | null;
}

/** The "running" state body: the screen's method members, then the clock and the activity. */
export function runningStateBody(fields: object, moment: RunningMoment): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) if (!RESERVED.includes(key)) body[key] = value;
  body.state = 'running';
  body.elapsed_s = seconds(moment.elapsed);
  if (moment.paused) body.paused = true;
  if (moment.activity) {
    body.current_activity = moment.activity;
    if (moment.activity === 'other' && moment.activityText) body.current_activity_text = moment.activityText;
  }
  return body;
}
