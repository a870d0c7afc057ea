// A classroom observation: the counters a room is observed with, the sweeps of
// the room, and the recording state machine that every input goes through.
// Pure functions only; the screens hold the clock and the writes.
import { counterKeyFor } from '../../data/repositories/settingsFamilies';
import { generateUUID, type Row } from '../../data/runtime';
import { assignBehaviorKeys } from '../../domain/recording/input';

export type CounterKind = 'praise' | 'prompt' | 'correction' | 'student' | 'other';
export type MetricRole = 'praise' | 'reprimand' | null;

export interface ClassroomCounter {
  key: string;
  name: string;
  definition: string;
  hotkey: string;
  kind: CounterKind;
  metricRole: MetricRole;
}

export const COUNTER_KINDS: readonly CounterKind[] = ['praise', 'prompt', 'correction', 'student', 'other'];
export const KIND_LABELS: Record<CounterKind, string> = { praise: 'Praise', prompt: 'Prompt', correction: 'Correction', student: 'Student', other: 'Other' };
/** The colour slot each kind is drawn in. */
export const KIND_SLOT: Record<CounterKind, number> = { praise: 1, prompt: 2, student: 3, other: 4, correction: 5 };

export interface BuiltInCounter extends ClassroomCounter {
  isDefault: boolean;
  benchmark?: { value: number; operator: '>='; label: string; citation: string };
}

export const BUILT_IN_COUNTERS: readonly BuiltInCounter[] = [
  { key: 'specific_praise', name: 'Behavior-specific praise', definition: 'Praise that names the specific behavior being reinforced.', hotkey: 'B', kind: 'praise', metricRole: 'praise', isDefault: true },
  { key: 'general_praise', name: 'General praise', definition: 'Approving statement that does not name a specific behavior.', hotkey: 'G', kind: 'praise', metricRole: 'praise', isDefault: true },
  {
    key: 'otr',
    name: 'Opportunity to respond',
    definition: 'A teacher prompt that invites an academic or behavioral response.',
    hotkey: 'O',
    kind: 'prompt',
    metricRole: null,
    isDefault: true,
    benchmark: { value: 3, operator: '>=', label: '3+ per minute', citation: 'Sutherland, Alder & Gunter (2003), Journal of Emotional and Behavioral Disorders' },
  },
  { key: 'reprimand', name: 'Reprimand', definition: 'A verbal correction or disapproval directed at behavior.', hotkey: 'R', kind: 'correction', metricRole: 'reprimand', isDefault: true },
  { key: 'precorrection', name: 'Precorrection', definition: 'A proactive prompt of the expected behavior before an error is likely.', hotkey: 'P', kind: 'prompt', metricRole: null, isDefault: false },
  { key: 'redirect', name: 'Redirect', definition: 'A brief cue steering a student back to task, without disapproval.', hotkey: 'D', kind: 'correction', metricRole: null, isDefault: false },
  { key: 'disruption', name: 'Disruption', definition: 'A student behavior that interrupts instruction or peers.', hotkey: 'I', kind: 'student', metricRole: null, isDefault: false },
];

export const NOTE_TAGS = ['transition', 'public praise', 'harsh reprimand', 'off-task cluster', 'materials', 'wait time'] as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
export const isKind = (value: unknown): value is CounterKind => COUNTER_KINDS.includes(value as CounterKind);

// ---------------------------------------------------------------- setup

/** One counter as the setup holds it: from the library (`libraryKey`) or typed in. */
export interface CounterDraft {
  name: string;
  definition: string;
  /** The key the practitioner asked for (one character), or empty. */
  hotkey: string;
  kind: CounterKind;
  metricRole: MetricRole;
  libraryKey: string | null;
}

export const draftOf = (counter: Pick<ClassroomCounter, 'name' | 'definition' | 'hotkey' | 'kind' | 'metricRole' | 'key'>): CounterDraft => ({
  name: counter.name,
  definition: counter.definition,
  hotkey: counter.hotkey,
  kind: counter.kind,
  metricRole: counter.metricRole,
  libraryKey: counter.key,
});

export const defaultCounterDrafts = (): CounterDraft[] => BUILT_IN_COUNTERS.filter((c) => c.isDefault).map(draftOf);

/** The counter of the custom library as a draft; the library keeps no metric role. */
export const draftOfCustom = (stored: Row): CounterDraft => ({
  name: text(stored.label),
  definition: text(stored.definition),
  hotkey: text(stored.hotkey).slice(0, 1).toUpperCase(),
  kind: isKind(stored.kind) ? stored.kind : 'other',
  metricRole: null,
  libraryKey: text(stored.key),
});

const unique = (base: string, taken: Set<string>) => {
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}_${n}`)) n += 1;
  return `${base}_${n}`;
};

/**
 * The session's counters from the setup's drafts: unnamed ones are dropped,
 * keys are made unique, hotkeys assigned (own key when free, else the
 * position number, else the lowest free digit) and shown in upper case.
 */
export function finalizeCounters(drafts: readonly CounterDraft[]): ClassroomCounter[] {
  const named = drafts.filter((d) => d.name.trim() !== '');
  const taken = new Set<string>();
  const keys = named.map((d) => {
    const key = d.libraryKey ? unique(d.libraryKey, taken) : counterKeyFor(d.name, taken);
    taken.add(key);
    return key;
  });
  const hotkeys = assignBehaviorKeys(named.map((d) => ({ key: [...d.hotkey.trim()].length === 1 ? d.hotkey.trim() : '' })));
  return named.map((d, i) => ({
    key: keys[i],
    name: d.name.trim(),
    definition: d.definition.trim(),
    hotkey: (hotkeys[i] ?? '').toUpperCase(),
    kind: d.kind,
    metricRole: d.metricRole,
  }));
}

export interface FormatEntry {
  id: string;
  label: string;
  abbr: string;
}
export interface FormatSet {
  id: string;
  name: string;
  formats: FormatEntry[];
}

export interface SetupForm {
  lengthMin: string;
  sweepMin: string;
  students: string;
  teacher: string;
  setting: string;
  counters: CounterDraft[];
  formatSet: FormatSet | null;
}

const wholeAtLeastOne = (value: string) => /^\s*\d+\s*$/.test(value) && Number(value) >= 1;
const numberOf = (value: string) => (value.trim() === '' ? NaN : Number(value));

/** The first thing that keeps the setup from starting, or null when it is ready. */
export function setupProblem(form: SetupForm): string | null {
  if (form.counters.filter((c) => c.name.trim() !== '').length < 1) return 'Add at least one counter';
  const length = numberOf(form.lengthMin);
  if (!(length >= 1)) return 'Set a session length';
  const sweep = numberOf(form.sweepMin);
  if (!(sweep >= 1)) return 'Set a sweep interval';
  if (!wholeAtLeastOne(form.students)) return 'Set the number of students';
  if (Math.floor((length * 60) / (sweep * 60)) < 1) return 'Sweep interval must fit within the session at least once';
  return null;
}

export const countersLabel = (n: number) => (n === 0 ? 'No counters' : n === 1 ? '1 counter' : `${n} counters`);

export const localDay = (at: Date = new Date()) =>
  `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;

export interface ClassroomConfig {
  method: 'CLASSROOM';
  roomId: string;
  roomLabel: string;
  teacher: string;
  setting: string;
  date: string;
  plannedSeconds: number;
  sweepIntervalSeconds: number;
  rosterCount: number;
  counters: ClassroomCounter[];
  formatSet: FormatSet | null;
}

export function configFromSetup(form: SetupForm, room: Row, now: Date = new Date()): ClassroomConfig {
  return {
    method: 'CLASSROOM',
    roomId: text(room.id),
    roomLabel: text(room.label),
    teacher: form.teacher.trim(),
    setting: form.setting.trim(),
    date: localDay(now),
    plannedSeconds: Math.round(Number(form.lengthMin) * 60),
    sweepIntervalSeconds: Math.round(Number(form.sweepMin) * 60),
    rosterCount: Number(form.students),
    counters: finalizeCounters(form.counters),
    formatSet: form.formatSet,
  };
}

/** The setup a finished observation starts from: its counters, length, sweep interval, students and format set. */
export function setupFromObservation(record: Row, current: SetupForm): SetupForm {
  const counters = readCounters(record.counters).map(draftOf);
  const planned = num(record.plannedSeconds);
  const sweep = num(record.sweepIntervalSeconds);
  const roster = num(record.rosterCount);
  return {
    ...current,
    counters: counters.length > 0 ? counters : current.counters,
    lengthMin: planned ? String(Math.round(planned / 60)) : current.lengthMin,
    sweepMin: sweep ? String(Math.round(sweep / 60)) : current.sweepMin,
    students: roster ? String(roster) : current.students,
    formatSet: readFormatSet(record.formatSet),
  };
}

export const startFromLabel = (record: Row) =>
  `${Math.round((num(record.plannedSeconds) ?? num(record.durationSeconds) ?? 0) / 60)} min · every ${Math.round((num(record.sweepIntervalSeconds) ?? 0) / 60)} min`;

// ---------------------------------------------------------------- reading stored values

export function readCounters(value: unknown): ClassroomCounter[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((c): c is Row => c != null && typeof c === 'object' && typeof (c as Row).key === 'string')
    .map((c) => ({
      key: text(c.key),
      name: text(c.name),
      definition: text(c.definition),
      hotkey: text(c.hotkey),
      kind: isKind(c.kind) ? c.kind : 'other',
      metricRole: c.metricRole === 'praise' || c.metricRole === 'reprimand' ? c.metricRole : null,
    }));
}

export function readFormatSet(value: unknown): FormatSet | null {
  if (value == null || typeof value !== 'object') return null;
  const set = value as Row;
  const formats = Array.isArray(set.formats)
    ? set.formats.filter((f): f is Row => f != null && typeof f === 'object' && typeof (f as Row).id === 'string').map((f) => ({ id: text(f.id), label: text(f.label), abbr: text(f.abbr) }))
    : [];
  return { id: text(set.id), name: text(set.name), formats };
}

const objects = (value: unknown): Row[] => (Array.isArray(value) ? value.filter((v): v is Row => v != null && typeof v === 'object') : []);

// ---------------------------------------------------------------- sweeps

export interface ClassroomSweep {
  scheduledT: number;
  recordedT: number | null;
  engaged: number | null;
  resolved: boolean;
}

export function scheduleSweeps(plannedSeconds: number, intervalSeconds: number): ClassroomSweep[] {
  if (!(intervalSeconds > 0)) return [];
  const n = Math.floor(plannedSeconds / intervalSeconds);
  return Array.from({ length: n }, (_, i) => ({ scheduledT: i * intervalSeconds, recordedT: null, engaged: null, resolved: false }));
}

/** The sweep to log now: the first unresolved, unrecorded one whose time has come. */
export const dueSweepIndex = (sweeps: readonly ClassroomSweep[], t: number) =>
  sweeps.findIndex((s) => !s.resolved && s.recordedT === null && s.scheduledT <= t);

/** Sweeps not logged by the time the next one fell due become missed: resolved, without a count. */
export function resolveMissed(sweeps: readonly ClassroomSweep[], t: number): ClassroomSweep[] {
  let changed = false;
  const next = sweeps.map((s, i) => {
    const following = sweeps[i + 1];
    if (!s.resolved && s.recordedT === null && following && following.scheduledT <= t) {
      changed = true;
      return { ...s, resolved: true };
    }
    return s;
  });
  return changed ? next : (sweeps as ClassroomSweep[]);
}

/** A sweep logged more than one interval after it fell due keeps no count. */
export const isLate = (sweep: ClassroomSweep, t: number, interval: number) => t - sweep.scheduledT > interval;

export const clampEngaged = (n: number, roster: number) => Math.max(0, Math.min(roster, Math.round(n)));

// ---------------------------------------------------------------- recording

export type Phase = 'recording' | 'paused' | 'completion' | 'committed';

export interface ClassroomEvent {
  id: string;
  t: number;
  counterKey: string;
}
export interface ClassroomNote {
  t: number;
  text: string;
  tags: string[];
}

export interface ClassroomRecordingState {
  id: string;
  roomId: string;
  roomLabel: string;
  date: string;
  startTime: string;
  createdAt: string;
  plannedSeconds: number;
  observedSeconds: number;
  setting: string;
  teacher: string;
  rosterCount: number;
  sweepIntervalSeconds: number;
  counters: ClassroomCounter[];
  events: ClassroomEvent[];
  sweeps: ClassroomSweep[];
  formatSet: FormatSet | null;
  formatLog: { t: number; formatId: string }[];
  notes: ClassroomNote[];
  contextNotes: string;
  linkedStudentIds: string[];
  phase: Phase;
  endedAt: string | null;
  /** Wall-clock ms when recording last resumed, and the observed seconds then. */
  resumedAtMs: number | null;
  observedAtResume: number;
  /** The engaged count the sweep panel offers. */
  engagedOffer: number;
}

export function startRecording(config: ClassroomConfig, nowMs: number, id: string = generateUUID()): ClassroomRecordingState {
  const at = new Date(nowMs).toISOString();
  return {
    id,
    roomId: config.roomId,
    roomLabel: config.roomLabel,
    date: config.date,
    startTime: at,
    createdAt: at,
    plannedSeconds: config.plannedSeconds,
    observedSeconds: 0,
    setting: config.setting,
    teacher: config.teacher,
    rosterCount: config.rosterCount,
    sweepIntervalSeconds: config.sweepIntervalSeconds,
    counters: config.counters,
    events: [],
    sweeps: scheduleSweeps(config.plannedSeconds, config.sweepIntervalSeconds),
    formatSet: config.formatSet,
    formatLog: [],
    notes: [],
    contextNotes: '',
    linkedStudentIds: [],
    phase: 'recording',
    endedAt: null,
    resumedAtMs: nowMs,
    observedAtResume: 0,
    engagedOffer: clampEngaged(config.rosterCount / 2, config.rosterCount),
  };
}

export type ClassroomAction =
  | { type: 'tick'; now: number }
  | { type: 'tap'; counterKey: string; now: number; id?: string }
  | { type: 'untap'; id: string }
  | { type: 'format'; index: number; now: number }
  | { type: 'note'; text: string; tags: string[]; now: number }
  | { type: 'context'; text: string }
  | { type: 'offer'; value: number }
  | { type: 'logSweep'; index?: number; engaged?: number; now: number }
  | { type: 'skipSweep'; index?: number; now: number }
  | { type: 'pause'; now: number }
  | { type: 'resume'; now: number }
  | { type: 'end'; now: number }
  | { type: 'commit'; now: number };

/** Observed seconds at `now`: pauses excluded. */
export const observedAt = (s: ClassroomRecordingState, now: number) =>
  s.phase === 'recording' && s.resumedAtMs !== null ? s.observedAtResume + Math.max(0, Math.floor((now - s.resumedAtMs) / 1000)) : s.observedSeconds;

const currentFormat = (s: ClassroomRecordingState) => s.formatLog.at(-1)?.formatId ?? s.formatSet?.formats[0]?.id ?? null;

/** Brings the clock to `now`: missed sweeps resolve, and the planned length ends the recording. */
function advance(s: ClassroomRecordingState, now: number): ClassroomRecordingState {
  if (s.phase !== 'recording') return s;
  const observedSeconds = Math.min(observedAt(s, now), Math.max(s.plannedSeconds, 0));
  const sweeps = resolveMissed(s.sweeps, observedSeconds);
  if (observedSeconds === s.observedSeconds && sweeps === s.sweeps && observedSeconds < s.plannedSeconds) return s;
  const next = { ...s, observedSeconds, sweeps };
  if (observedSeconds >= s.plannedSeconds) return { ...next, phase: 'completion', endedAt: new Date(now).toISOString(), resumedAtMs: null, observedAtResume: observedSeconds };
  return next;
}

function recordSweep(s: ClassroomRecordingState, index: number | undefined, t: number, engaged: number | null): ClassroomRecordingState {
  const i = index ?? dueSweepIndex(s.sweeps, t);
  const sweep = s.sweeps[i];
  if (!sweep || sweep.resolved || sweep.recordedT !== null || sweep.scheduledT > t) return s;
  const counted = engaged === null || isLate(sweep, t, s.sweepIntervalSeconds) ? null : clampEngaged(engaged, s.rosterCount);
  const sweeps = s.sweeps.map((x, j) => (j === i ? { ...x, recordedT: t, engaged: counted, resolved: true } : x));
  return { ...s, sweeps, engagedOffer: engaged === null ? s.engagedOffer : clampEngaged(engaged, s.rosterCount) };
}

export function classroomReducer(state: ClassroomRecordingState, action: ClassroomAction): ClassroomRecordingState {
  if (state.phase === 'committed') return state;
  const s = 'now' in action ? advance(state, action.now) : state;
  const t = s.observedSeconds;
  switch (action.type) {
    case 'tick':
      return s;
    case 'tap':
      if (s.phase !== 'recording' || !s.counters.some((c) => c.key === action.counterKey)) return s;
      return { ...s, events: [...s.events, { id: action.id ?? generateUUID(), t, counterKey: action.counterKey }] };
    case 'untap':
      return { ...s, events: s.events.filter((e) => e.id !== action.id) };
    case 'format': {
      const format = s.formatSet?.formats[action.index];
      if (!format || format.id === currentFormat(s) || s.phase === 'completion') return s;
      return { ...s, formatLog: [...s.formatLog, { t, formatId: format.id }] };
    }
    case 'note': {
      const body = action.text.trim();
      if (!body) return s;
      return { ...s, notes: [...s.notes, { t, text: body, tags: [...action.tags] }] };
    }
    case 'context':
      return { ...s, contextNotes: action.text };
    case 'offer':
      return { ...s, engagedOffer: clampEngaged(action.value, s.rosterCount) };
    case 'logSweep':
      return recordSweep(s, action.index, t, action.engaged ?? s.engagedOffer);
    case 'skipSweep':
      return recordSweep(s, action.index, t, null);
    case 'pause':
      return s.phase === 'recording' ? { ...s, phase: 'paused', resumedAtMs: null, observedAtResume: t } : s;
    case 'resume':
      return s.phase === 'paused' ? { ...s, phase: 'recording', resumedAtMs: action.now, observedAtResume: t } : s;
    case 'end':
      if (s.phase === 'completion') return s;
      return {
        ...s,
        phase: 'completion',
        resumedAtMs: null,
        observedAtResume: t,
        sweeps: s.sweeps.filter((x) => x.scheduledT <= t),
        endedAt: s.endedAt ?? new Date(action.now).toISOString(),
      };
    case 'commit':
      if (s.phase !== 'completion') return s;
      return { ...s, phase: 'committed', sweeps: s.sweeps.map((x) => (x.resolved ? x : { ...x, resolved: true, engaged: x.recordedT === null ? null : x.engaged })) };
  }
}

/** Sweeps due but not yet resolved: what the completion panel still offers. */
export const openSweeps = (s: ClassroomRecordingState) =>
  s.sweeps.map((sweep, index) => ({ sweep, index })).filter(({ sweep }) => !sweep.resolved && sweep.scheduledT <= s.observedSeconds);

/** The stored form of the observation: a draft while it runs, finished once committed. */
export function toRecord(s: ClassroomRecordingState, now: number): Row {
  const finished = s.phase === 'committed';
  const keys = new Set(s.counters.map((c) => c.key));
  return {
    id: s.id,
    roomId: s.roomId,
    date: s.date,
    startTime: s.startTime,
    endTime: finished ? (s.endedAt ?? new Date(now).toISOString()) : null,
    plannedSeconds: s.plannedSeconds,
    observedSeconds: s.observedSeconds,
    durationSeconds: finished ? s.observedSeconds : null,
    setting: s.setting,
    teacher: s.teacher,
    rosterCount: s.rosterCount,
    sweepIntervalSeconds: s.sweepIntervalSeconds,
    counters: s.counters,
    events: s.events.filter((e) => !finished || keys.has(e.counterKey)).map(({ t, counterKey }) => ({ t, counterKey })),
    sweeps: s.sweeps.map(({ scheduledT, recordedT, engaged }) => ({ scheduledT, recordedT, engaged })),
    formatSet: s.formatSet,
    formatLog: s.formatLog,
    notes: s.notes,
    contextNotes: s.contextNotes,
    linkedStudentIds: s.linkedStudentIds,
    createdAt: s.createdAt,
    _draft: !finished,
  };
}

/** Every tap must belong to one of the session's counters. */
export function validateRecord(record: Row): string | null {
  const keys = new Set(readCounters(record.counters).map((c) => c.key));
  for (const e of objects(record.events)) {
    if (!keys.has(text(e.counterKey))) return `Unknown counter key "${text(e.counterKey)}" (not in this session's counters)`;
  }
  return null;
}

/**
 * The recording state of a stored draft, paused where it was left: sweeps
 * with a recorded time count as resolved, and those missed by the stored
 * observed seconds are resolved too.
 */
export function resumeFromDraft(record: Row, roomLabel: string, nowMs: number): ClassroomRecordingState {
  const observedSeconds = num(record.observedSeconds) ?? 0;
  const rosterCount = num(record.rosterCount) ?? 0;
  const sweeps = resolveMissed(
    objects(record.sweeps).map((s) => ({
      scheduledT: num(s.scheduledT) ?? 0,
      recordedT: num(s.recordedT),
      engaged: num(s.engaged),
      resolved: num(s.recordedT) !== null,
    })),
    observedSeconds,
  );
  const counted = [...sweeps].reverse().find((s) => s.engaged !== null);
  const start = text(record.startTime) || text(record.createdAt) || new Date(nowMs).toISOString();
  return {
    id: text(record.id),
    roomId: text(record.roomId),
    roomLabel,
    date: text(record.date) || localDay(new Date(nowMs)),
    startTime: start,
    createdAt: text(record.createdAt) || start,
    plannedSeconds: num(record.plannedSeconds) ?? 0,
    observedSeconds,
    setting: text(record.setting),
    teacher: text(record.teacher),
    rosterCount,
    sweepIntervalSeconds: num(record.sweepIntervalSeconds) ?? 0,
    counters: readCounters(record.counters),
    events: objects(record.events).map((e) => ({ id: generateUUID(), t: num(e.t) ?? 0, counterKey: text(e.counterKey) })),
    sweeps,
    formatSet: readFormatSet(record.formatSet),
    formatLog: objects(record.formatLog).map((f) => ({ t: num(f.t) ?? 0, formatId: text(f.formatId) })),
    notes: objects(record.notes).map((n) => ({ t: num(n.t) ?? 0, text: text(n.text), tags: Array.isArray(n.tags) ? n.tags.map(text) : [] })),
    contextNotes: text(record.contextNotes),
    linkedStudentIds: Array.isArray(record.linkedStudentIds) ? record.linkedStudentIds.map(text) : [],
    phase: 'paused',
    endedAt: null,
    resumedAtMs: null,
    observedAtResume: observedSeconds,
    engagedOffer: counted?.engaged ?? clampEngaged(rosterCount / 2, rosterCount),
  };
}

/** m:ss, or h:mm:ss past an hour. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
