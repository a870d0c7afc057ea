// What one phone command does to a recording: the engine actions of the
// interval grid, the frequency counter and the timed recorder, the ABC entry a
// phone entry becomes, and the note a transcribed voice clip becomes. The live
// recording screens apply these to the phone's commands as they arrive, and the
// replay of a returned journal applies the same functions to the stored ones,
// so a session scored live and the same session replayed end alike.
//
// Pure functions: the caller owns the clock and the engine states and passes
// what they say now.
import { OTHER_ID, type ActivitySet } from '../abc/activitySets';
import { labelKey } from '../abc/catalogue';
import { resolveMethodAlias } from '../../data/records/methods';
import type { AbcEntry, AbcSide, PhoneAbcFields } from './abcRecording';
import type { EventCountAction, PauseSpan } from './frequencyEvents';
import type { IntervalAction, ScoreCell, ScoreSource } from './interval';
import type { ActiveTrial } from './latency';
import { newEntryId, type EntryRole, type ObservationEntry } from './observationEntries';
import type { ConfiguredBehavior } from './recordingScreen';
import type { TimedAction } from './timed';
import { generateUUID } from '../../data/runtime';

/** The members of a phone command that the mappers read. */
export interface MappedCommand {
  cmd: string;
  target?: unknown;
  value?: unknown;
  interval?: unknown;
  source?: unknown;
  subject?: unknown;
  ts_ms?: unknown;
}

/** The command reduced to what the mappers read, whatever else it carried. */
export function reduceCommand(command: Record<string, unknown>): MappedCommand {
  const out: MappedCommand = { cmd: typeof command.cmd === 'string' ? command.cmd : '' };
  for (const key of ['target', 'value', 'interval', 'source', 'subject', 'ts_ms'] as const) {
    if (command[key] !== undefined) out[key] = command[key];
  }
  return out;
}

const SHORT_FORMS: Record<string, string> = { PARTIAL: 'PARTIAL_INTERVAL', WHOLE: 'WHOLE_INTERVAL', MTS: 'MOMENTARY_TIME' };

/** The stored method a name stands for: the phone's short forms and the registry's aliases resolved. */
export function resolveMethod(method: unknown): unknown {
  return resolveMethodAlias(typeof method === 'string' && SHORT_FORMS[method] ? SHORT_FORMS[method] : method);
}

const given = (v: unknown) => v !== undefined && v !== null;
const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const saysYes = (v: unknown) => v === 'yes' || v === true;
const saysNo = (v: unknown) => v === 'no' || v === false;

/** Prompted recording: momentary sampling always, the two interval methods when each interval asks. */
function isPromptedRecording(method: unknown, promptEachInterval: boolean | undefined): boolean {
  const m = resolveMethod(method);
  if (m === 'MOMENTARY_TIME') return true;
  return !!promptEachInterval && (m === 'PARTIAL_INTERVAL' || m === 'WHOLE_INTERVAL');
}

/** What a tap without a value writes: whole interval marks "stopped" first; the others mark "occurred". */
export function toggledCell(method: unknown, cell: ScoreCell | undefined): boolean {
  if (resolveMethod(method) === 'WHOLE_INTERVAL') return cell === false;
  return cell !== true;
}

// --- interval grid and frequency counter -----------------------------------------------

export interface EventContext {
  /** Recording time of the tap, whole seconds. */
  elapsed: number;
  behaviorNames: readonly string[];
  isoTimestamp: string;
}

export interface IntervalMapContext {
  method: string;
  /** The interval a tap scores when no prompt is open. */
  targetInterval: number;
  /** The interval the clock is in, when the caller knows it apart from the target. */
  liveInterval?: number;
  mtsPaused: boolean;
  mtsInterval: number;
  numBehaviors: number;
  started: boolean;
  running: boolean;
  finished: boolean;
  promptEachInterval?: boolean;
  peerEnabled?: boolean;
  /** Planned length in seconds; null or absent for no limit. */
  plannedEndSec?: number | null;
  eventCtx?: EventContext;
  /** The run's pauses in wall-clock ms; an open pause has no end. */
  pauseSpans?: readonly PauseSpan[];
}

export type AddEventAction = Extract<EventCountAction, { type: 'add_event' }>;
export type MappedIntervalAction = IntervalAction | AddEventAction;

const inPause = (ts: number, spans: readonly PauseSpan[]) => spans.some((s) => s.startMs <= ts && (s.endMs === null || ts < s.endMs));

function mapMark(command: MappedCommand, data: readonly (readonly ScoreCell[])[], ctx: IntervalMapContext, source: string): MappedIntervalAction[] {
  const target = command.target;
  if (!isWhole(target) || target < 1 || target > ctx.numBehaviors) return [];
  const method = resolveMethod(ctx.method);
  const peer = command.subject === 'peer';
  if (peer && !(method === 'FREQUENCY' && ctx.peerEnabled)) return [];
  const b = target - 1;
  const scoreSource = source as ScoreSource;

  if (ctx.mtsPaused) {
    if (given(command.interval) && command.interval !== ctx.mtsInterval) return [];
    const row = data[ctx.mtsInterval];
    if (!row) return [];
    const value = saysYes(command.value) ? true : saysNo(command.value) ? false : toggledCell(method, row[b]);
    return [{ type: 'score', interval: ctx.mtsInterval, bIdx: b, value, source: scoreSource }];
  }
  if (isPromptedRecording(method, ctx.promptEachInterval)) {
    if (method === 'MOMENTARY_TIME') return [];
    const live = ctx.liveInterval ?? ctx.targetInterval;
    // A phone tap between prompts counts only when it names the live interval and carries no answer.
    if (source !== 'keyboard' && (given(command.value) || command.interval !== live)) return [];
  }
  if (method === 'FREQUENCY') {
    const ev = ctx.eventCtx;
    if (!ev) return [];
    const ts = isFiniteNumber(command.ts_ms) ? command.ts_ms : null;
    if (ts !== null && ctx.pauseSpans) {
      if (inPause(ts, ctx.pauseSpans)) return [];
    } else if (ctx.started && !ctx.running) {
      // Without a stamp (or a pause log) only the clock says whether the tap fell in a pause.
      return [];
    }
    if (isFiniteNumber(ctx.plannedEndSec) && ev.elapsed >= ctx.plannedEndSec) return [];
    return [
      {
        type: 'add_event',
        event: {
          id: generateUUID(),
          behaviorIndex: b,
          behaviorName: ev.behaviorNames[b] ?? '',
          elapsed: ev.elapsed,
          subject: peer ? 'peer' : 'target',
          timestamp: ev.isoTimestamp,
          source,
        },
      },
    ];
  }
  const row = data[ctx.targetInterval];
  if (!row) return [];
  return [{ type: 'score', interval: ctx.targetInterval, bIdx: b, value: toggledCell(method, row[b]), source: scoreSource }];
}

/**
 * The engine actions of one command on an interval-grid or frequency screen.
 * A command that does not apply now (finished, out of range, the wrong
 * prompt, inside a pause) gives none.
 */
export function mapIntervalCommand(command: MappedCommand, data: readonly (readonly ScoreCell[])[], ctx: IntervalMapContext): MappedIntervalAction[] {
  if (ctx.finished) return [];
  const source = typeof command.source === 'string' && command.source !== '' ? command.source : 'companion';
  const method = resolveMethod(ctx.method);
  const promptAnswered = ctx.mtsPaused && (!given(command.interval) || command.interval === ctx.mtsInterval);
  switch (command.cmd) {
    case 'mark':
      return mapMark(command, data, ctx, source);
    case 'mark_mts': {
      if (!promptAnswered) {
        const u = given(command.interval) ? command.interval : ctx.mtsInterval;
        return isWhole(u) && u >= 0 && u < data.length ? [{ type: 'mts_answer_dropped', interval: u }] : [];
      }
      const value = saysYes(command.value);
      const out: MappedIntervalAction[] = [];
      for (let b = 0; b < ctx.numBehaviors; b++) out.push({ type: 'score', interval: ctx.mtsInterval, bIdx: b, value, source: source as ScoreSource });
      const promptedGrid = isPromptedRecording(method, ctx.promptEachInterval) && (method === 'PARTIAL_INTERVAL' || method === 'WHOLE_INTERVAL');
      if (!promptedGrid) out.push({ type: 'mts_fill_nulls', interval: ctx.mtsInterval, fillValue: false });
      out.push({ type: 'mts_resume' });
      return out;
    }
    case 'finish_mts':
      if (!promptAnswered) return [];
      return [{ type: 'mts_fill_nulls', interval: ctx.mtsInterval, fillValue: method === 'WHOLE_INTERVAL' }, { type: 'mts_resume' }];
    case 'pause':
      return ctx.running && !ctx.mtsPaused ? [{ type: 'pause' }] : [];
    case 'resume':
      return !ctx.running && !ctx.mtsPaused ? [{ type: 'start' }] : [];
    case 'undo':
      return [{ type: 'undo', source: source as ScoreSource }];
    default:
      return [];
  }
}

// --- timed recorder -------------------------------------------------------------------

export interface TimedMapContext {
  mode: 'duration' | 'latency';
  behaviors: readonly string[];
  elapsed: number;
  nowMs: number;
  isoTimestamp: string;
  running: boolean;
  finished: boolean;
}

/** The timed engine's actions for one command of a duration or latency screen. */
export function mapTimedCommand(command: MappedCommand, state: { activeTrial: ActiveTrial | null }, ctx: TimedMapContext): TimedAction[] {
  if (ctx.finished) return [];
  const t = command.target;
  const bIdx = isWhole(t) && t >= 1 && t <= ctx.behaviors.length ? t - 1 : null;
  const latency = ctx.mode === 'latency';
  const trial = state.activeTrial;
  const toggle = (): TimedAction[] =>
    !latency && ctx.running && bIdx !== null
      ? [{ type: 'timed_toggle', bIdx, behaviorName: ctx.behaviors[bIdx], elapsed: ctx.elapsed, isoTimestamp: ctx.isoTimestamp }]
      : [];
  const respond = (): TimedAction[] =>
    latency && trial && bIdx !== null ? [{ type: 'timed_record_response', bIdx, behaviorName: ctx.behaviors[bIdx], elapsed: ctx.elapsed }] : [];
  switch (command.cmd) {
    case 'timed_toggle':
      return toggle();
    case 'latency_present':
    case 'start_trial':
      return latency && ctx.running && !trial ? [{ type: 'timed_start_trial', elapsed: ctx.elapsed, isoTimestamp: ctx.isoTimestamp }] : [];
    case 'latency_response':
      return respond();
    case 'latency_no_response':
    case 'no_response':
      return latency && trial ? [{ type: 'timed_mark_no_response' }] : [];
    case 'cancel_trial':
      return latency ? [{ type: 'timed_cancel_trial' }] : [];
    case 'mark':
      return latency ? respond() : toggle();
    case 'pause':
      return ctx.running ? [{ type: 'pause' }] : [];
    case 'resume':
      return ctx.running ? [] : [{ type: 'start' }];
    case 'undo':
      return [{ type: 'timed_undo', elapsed: ctx.elapsed }];
    default:
      return [];
  }
}

// --- ABC entries ----------------------------------------------------------------------

/** The entry members of an "abc_tag" command. */
export type AbcTagFields = PhoneAbcFields;

export interface ConfiguredTag {
  id: unknown;
  label: string;
}

export interface AbcMapContext {
  behaviors: readonly ConfiguredBehavior[];
  abcTags: { antecedents: readonly ConfiguredTag[]; consequences: readonly ConfiguredTag[] };
  /** Wall-clock ms of the session's start, when known. */
  startTime: number | null;
  currentActivity: string | null;
  currentActivityText: string | null;
  activitySet: Pick<ActivitySet, 'activities'> | null;
  nowMs: number;
  fallbackElapsed: number;
  /** The recording time the caller already placed the entry at. */
  resolvedElapsed?: number;
  source?: string;
}

/** A configured tag by the id the manifest gave it: its own id when it has one that matches, else its position from 1. */
function tagById(tags: readonly ConfiguredTag[], raw: unknown): ConfiguredTag | undefined {
  const own = tags.find((t) => t.id === raw || (t.id !== undefined && t.id !== null && String(t.id) === String(raw)));
  if (own) return own;
  return isWhole(raw) && raw >= 1 ? tags[raw - 1] : undefined;
}

function entryTags(ids: unknown, customKey: boolean, custom: unknown, configured: readonly ConfiguredTag[], earlier: AbcSide | null): string[] {
  const labels: string[] = [];
  const push = (label: string) => {
    if (label.trim() !== '' && !labels.some((l) => labelKey(l) === labelKey(label))) labels.push(label);
  };
  for (const raw of Array.isArray(ids) ? ids : []) {
    const tag = tagById(configured, raw);
    if (tag) push(tag.label);
  }
  if (customKey) {
    for (const label of Array.isArray(custom) ? custom : []) if (typeof label === 'string') push(label);
  } else if (earlier) {
    // A redelivery without its custom labels keeps the custom tags the entry already had.
    const known = new Set(configured.map((t) => labelKey(t.label)));
    earlier.tags.filter((t) => !known.has(labelKey(t))).forEach(push);
  }
  return labels;
}

function entryBehaviors(fields: AbcTagFields, behaviors: readonly ConfiguredBehavior[]) {
  const positions = Array.isArray(fields.behavior_ids) ? fields.behavior_ids.filter(isWhole) : [];
  const picked = new Map<string, string | null>();
  for (const p of positions) {
    const b = behaviors[p - 1];
    if (b && b.name.trim() !== '' && !picked.has(b.name)) picked.set(b.name, b.definitionId ?? null);
  }
  if (picked.size === 0) {
    const primary = (isWhole(fields.behavior_id) ? fields.behavior_id : 1) - 1;
    const name = behaviors[Math.max(0, primary)]?.name ?? behaviors[0]?.name ?? '';
    if (name.trim() !== '') picked.set(name, primary >= 0 ? (behaviors[primary]?.definitionId ?? null) : null);
  }
  const order = (name: string) => {
    const at = behaviors.findIndex((b) => b.name === name);
    return at < 0 ? behaviors.length : at;
  };
  const names = [...picked.keys()].sort((a, b) => order(a) - order(b));
  return { behaviors: names, behaviorDefinitionIds: names.map((n) => picked.get(n) ?? null) };
}

/** The text shown for an activity: the observer's words for "other", else the activity's label. */
function shownActivityText(ctx: AbcMapContext): string | null {
  if (ctx.currentActivity === null) return null;
  if (ctx.currentActivity === OTHER_ID) return ctx.currentActivityText ?? '';
  return ctx.activitySet?.activities.find((a) => a.id === ctx.currentActivity)?.label ?? ctx.currentActivityText ?? null;
}

/**
 * A phone entry merged into the list by its id: a new id appends it, a known
 * one replaces that entry in place, keeping the texts the phone did not send,
 * its recording time when the stamp is unchanged, and its activity.
 */
export function upsertAbcEntry(entries: readonly AbcEntry[], fields: AbcTagFields, ctx: AbcMapContext): AbcEntry[] {
  const index = entries.findIndex((e) => e.id === fields.entry_id || (e as { phoneEntryId?: unknown }).phoneEntryId === fields.entry_id);
  const earlier = index >= 0 ? entries[index] : null;
  const frozen = isFiniteNumber(fields.frozen_ts_ms) ? fields.frozen_ts_ms : null;
  const timestamp = frozen ?? ctx.nowMs;
  const elapsed =
    ctx.resolvedElapsed ??
    (frozen !== null && isFiniteNumber(ctx.startTime) ? Math.max(0, Math.floor((frozen - ctx.startTime) / 1000)) : ctx.fallbackElapsed);
  const has = (key: keyof AbcTagFields) => Object.hasOwn(fields, key);
  const text = (key: keyof AbcTagFields, before: string | undefined) =>
    has(key) ? (typeof fields[key] === 'string' ? (fields[key] as string) : '') : (before ?? '');
  const side = (column: 'antecedent' | 'consequence'): AbcSide => ({
    tags: entryTags(
      fields[`${column}_tag_ids`],
      has(`${column}_custom_labels`),
      fields[`${column}_custom_labels`],
      column === 'antecedent' ? ctx.abcTags.antecedents : ctx.abcTags.consequences,
      earlier?.[column] ?? null,
    ),
    tagIds: [],
    text: text(`${column}_text`, earlier?.[column].text),
  });
  const entry: AbcEntry = {
    id: fields.entry_id,
    timestamp,
    elapsed: earlier && earlier.timestamp === timestamp ? earlier.elapsed : elapsed,
    antecedent: side('antecedent'),
    ...entryBehaviors(fields, ctx.behaviors),
    behaviorDescription: text('behavior_text', earlier?.behaviorDescription),
    consequence: side('consequence'),
    activity: earlier ? earlier.activity : ctx.currentActivity,
    activityText: earlier ? earlier.activityText : shownActivityText(ctx),
    _isDraft: fields.draft === true,
    _source: (ctx.source ?? 'companion') as AbcEntry['_source'],
  };
  if (index < 0) return [...entries, entry];
  return entries.map((e, i) => (i === index ? entry : e));
}

// --- voice notes ----------------------------------------------------------------------

export interface VoiceNoteInput {
  transcript: string;
  frozenElapsed: number | null;
  frozenInterval: number | null;
  frozenAtMs: number | null;
  nowMs: number;
  role: EntryRole;
  clipId?: string | null;
}

/** The note a transcribed voice clip becomes, placed at the moment the observer pressed. */
export function voiceNoteEntry(input: VoiceNoteInput): ObservationEntry {
  const entry: ObservationEntry = {
    id: newEntryId('voice'),
    text: input.transcript,
    tags: [],
    elapsed: input.frozenElapsed,
    interval: input.frozenInterval,
    timestamp: isFiniteNumber(input.frozenAtMs) ? input.frozenAtMs : input.nowMs,
    role: input.role,
    activity: null,
    activityText: null,
    _source: 'voice_companion',
  };
  if (input.clipId !== undefined && input.clipId !== null) entry._clipId = input.clipId;
  return entry;
}
