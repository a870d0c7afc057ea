// A returned journal replayed into the evidence of a session: the phone's
// commands, in order and at their recorded times, go through the same
// recording engines and the same command mapping the live screens use, so an
// observation recorded on the phone ends as it would have ended had the phone
// driven the desktop's screen in real time.
//
// Pure computation: the caller hands the commands and the configuration and
// gets the lists a session record is built from.
import type { ActivitySet } from '../../../domain/abc/activitySets';
import { OTHER_ID } from '../../../domain/abc/activitySets';
import { findMethod, isPrompted } from '../../../data/records/methods';
import type { AbcEntry } from '../../../domain/recording/abcRecording';
import { currentActivity, updateActivityLog, type ActivityLogEntry } from '../../../domain/recording/activityLog';
import { eventCountReducer, initialEventState, type EventCountAction, type EventCountState, type FrequencyEvent } from '../../../domain/recording/frequency';
import { initialIntervalState, intervalReducer, type IntervalScoreState, type ScoreCell } from '../../../domain/recording/interval';
import type { DurationEpisode } from '../../../domain/recording/duration';
import type { LatencyTrial } from '../../../domain/recording/latency';
import type { EntryRole, ObservationEntry } from '../../../domain/recording/observationEntries';
import type { ConfiguredBehavior } from '../../../domain/recording/recordingScreen';
import { initialTimedState, timedReducer, type TimedRecordingState } from '../../../domain/recording/timed';
import {
  mapIntervalCommand,
  mapTimedCommand,
  reduceCommand,
  resolveMethod,
  upsertAbcEntry,
  voiceNoteEntry,
  type AbcTagFields,
  type ConfiguredTag,
  type MappedIntervalAction,
} from '../../../domain/recording/commandMapping';

/**
 * Marks a "voice_clip_start" whose number the journal check gave it because
 * the phone wrote none. Such a clip start shares its number with the command
 * after it, so the replay keeps it out of the numbering. A symbol key cannot
 * come from the phone's JSON, and it survives the copies the ingest makes.
 */
export const SEQ_ASSIGNED: unique symbol = Symbol('seqAssigned');

export type JournalCommand = Record<string, unknown> & { [SEQ_ASSIGNED]?: true };

export interface ReplayConfig {
  /** Stored method name, or the phone's short forms PARTIAL, WHOLE and MTS. */
  method: string;
  behaviors: readonly ConfiguredBehavior[];
  abcTags: { antecedents: readonly ConfiguredTag[]; consequences: readonly ConfiguredTag[] };
  intervalSec: number;
  totalIntervals: number;
  plannedDurationSec: number | null;
  /** Wall-clock ms of the session's start (the journal header's start_ts_ms). */
  startTimeMs: number;
  endTimeMs?: number;
  promptEachInterval?: boolean;
  peerEnabled?: boolean;
  activitySet?: Pick<ActivitySet, 'activities'> | null;
  /** Transcripts by clip number as text. */
  transcripts: Readonly<Record<string, string>>;
  /** Role of the voice-note entries; "primary" when not given. */
  voiceRole?: EntryRole;
}

export interface PromptPause {
  start: string;
  end: string;
  reason: 'check_prompt';
}

export interface ReplayResult {
  data: (readonly ScoreCell[])[];
  frequencyEvents: FrequencyEvent[];
  observedIntervals: 0;
  abcEntries: AbcEntry[];
  narrativeEntries: ObservationEntry[];
  durationEntries: DurationEpisode[];
  latencyEntries: LatencyTrial[];
  logEntries: ObservationEntry[];
  activityLog: ActivityLogEntry[];
  pauses: PromptPause[];
  /** Whole seconds. */
  elapsed: number;
}

type Family = 'grid' | 'frequency' | 'timed' | 'abc' | 'anecdotal';

function familyOf(method: unknown): Family | null {
  const descriptor = findMethod(method);
  if (!descriptor || descriptor.subject !== 'student') return null;
  if (descriptor.usesIntervalGrid) return 'grid';
  if (descriptor.isTimed) return 'timed';
  switch (descriptor.entryKind) {
    case 'frequency':
      return 'frequency';
    case 'abc':
      return 'abc';
    case 'narrative':
      return 'anecdotal';
    default:
      return null;
  }
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const iso = (ms: number) => new Date(ms).toISOString();
const EVENT_ACTIONS = new Set<string>(['add_event', 'undo', 'start', 'pause']);

/** Whether a command stands outside the numbering: a clip start the phone wrote without a number. */
const outsideNumbering = (command: JournalCommand) =>
  command.cmd === 'voice_clip_start' && (!isFiniteNumber(command.seq) || command[SEQ_ASSIGNED] === true);

/**
 * The evidence of a session from the phone's commands. Throws on an unknown
 * method, a break in the numbering and a command without its name; unknown
 * commands and out-of-range targets change nothing.
 */
export function replayCommands(commands: readonly JournalCommand[], config: ReplayConfig): ReplayResult {
  const method = resolveMethod(config.method);
  const family = familyOf(method);
  if (typeof method !== 'string' || family === null) throw new Error(`replayCommands: unknown method "${String(config.method)}"`);

  const startMs = config.startTimeMs;
  const intervalSec = isFiniteNumber(config.intervalSec) && config.intervalSec > 0 ? config.intervalSec : 0;
  const total = isFiniteNumber(config.totalIntervals) && config.totalIntervals > 0 ? Math.floor(config.totalIntervals) : 0;
  const hasEnd = isFiniteNumber(config.endTimeMs);
  const prompted = family === 'grid' && isPrompted(method, config.promptEachInterval);
  const names = config.behaviors.map((b) => b.name);
  const lastRow = Math.max(total - 1, 0);
  const intervalAt = (v: number) => Math.min(intervalSec > 0 ? Math.floor(v / intervalSec) : 0, lastRow);

  let grid: IntervalScoreState | null = null;
  let counter: EventCountState | null = null;
  let timed: TimedRecordingState | null = null;
  if (family === 'grid') {
    grid = intervalReducer(initialIntervalState({ totalIntervals: total, behaviorCount: names.length, continuous: false, intervalSec }), { type: 'start' });
  } else if (family === 'frequency') {
    counter = eventCountReducer(initialEventState(), { type: 'start' });
  } else if (family === 'timed') {
    timed = timedReducer(initialTimedState(), { type: 'start' });
  }

  let abcEntries: AbcEntry[] = [];
  const narrativeEntries: ObservationEntry[] = [];
  const logEntries: ObservationEntry[] = [];
  let activityLog: ActivityLogEntry[] = [];
  let activity: string | null = null;
  let activityText: string | null = null;
  let nextToFill = 0;
  let promptPauseMs = 0;
  const promptPauses: { startMs: number; endMs: number }[] = [];
  const answered = new Set<number>();
  let lastElapsed = 0;
  let lastTime = startMs;

  const applyGrid = (actions: readonly MappedIntervalAction[]) => {
    for (const action of actions) if (action.type !== 'add_event') grid = intervalReducer(grid!, action);
  };

  const advanceTo = (v: number, final: boolean) => {
    const g = grid!;
    if (total === 0 || !g.running || g.mtsPaused) return;
    grid = intervalReducer(g, { type: 'tick', elapsed: v });
    const current = intervalAt(v);
    const limit = final ? Math.min(intervalSec > 0 ? Math.floor(v / intervalSec) : 0, total) : current;
    if (!prompted) {
      const fillValue = method === 'WHOLE_INTERVAL' ? true : undefined;
      for (let i = nextToFill; i < limit; i++) grid = intervalReducer(grid, { type: 'mts_fill_nulls', interval: i, fillValue });
    }
    nextToFill = current;
    grid = intervalReducer(grid, { type: 'set_interval', interval: current });
  };

  const recordAnswer = (i: number, t: number) => {
    if (i < 0 || answered.has(i)) return;
    answered.add(i);
    if (intervalSec <= 0) return;
    const due = startMs + (i + 1) * intervalSec * 1000 + promptPauseMs;
    if (t > due) {
      promptPauseMs += t - due;
      promptPauses.push({ startMs: due, endMs: t });
    }
  };

  const intervalStep = (command: JournalCommand, v: number, ts: number) => {
    const given = command.interval !== undefined && command.interval !== null;
    const x = given ? command.interval : intervalSec > 0 ? Math.floor(v / intervalSec) : 0;
    if (hasEnd && typeof x === 'number' && x >= total) return;
    const k = intervalAt(v);
    const cmd = command.cmd;
    if (prompted) {
      const promptCommand = cmd === 'mark_mts' || cmd === 'finish_mts' || (cmd === 'mark' && given);
      if (promptCommand) {
        const i = given ? command.interval : k;
        if (typeof i === 'number' && answered.has(i)) return;
        if (!grid!.mtsPaused && typeof i === 'number') grid = intervalReducer(grid!, { type: 'mts_pause', mtsInterval: i });
      }
      const g = grid!;
      if ((cmd === 'mark_mts' || cmd === 'finish_mts') && g.mtsPaused && (!given || command.interval === g.mtsInterval)) recordAnswer(g.mtsInterval, ts);
    }
    const g = grid!;
    applyGrid(
      mapIntervalCommand(reduceCommand(command), g.data, {
        method,
        targetInterval: k,
        mtsPaused: g.mtsPaused,
        mtsInterval: g.mtsInterval,
        numBehaviors: names.length,
        started: true,
        running: g.running,
        finished: g.finished,
        promptEachInterval: config.promptEachInterval,
      }),
    );
  };

  // Counts wait here and join the list together before anything that reads or
  // changes the list (an undo) and at the end: one copy of the list per run of
  // counts instead of one per count.
  let pendingCounts: Extract<EventCountAction, { type: 'add_event' }>['event'][] = [];
  const flushCounts = () => {
    if (pendingCounts.length === 0) return;
    counter = eventCountReducer(counter!, { type: 'add_events', events: pendingCounts });
    pendingCounts = [];
  };
  const frequencyStep = (command: JournalCommand, v: number, ts: number) => {
    counter = eventCountReducer(counter!, { type: 'tick', elapsed: v });
    const c = counter;
    const actions = mapIntervalCommand(reduceCommand(command), [], {
      method,
      targetInterval: 0,
      mtsPaused: false,
      mtsInterval: -1,
      numBehaviors: names.length,
      started: true,
      running: c.running,
      finished: c.finished,
      peerEnabled: config.peerEnabled,
      plannedEndSec: config.plannedDurationSec,
      eventCtx: { elapsed: v, behaviorNames: names, isoTimestamp: iso(ts) },
    });
    for (const action of actions) {
      if (action.type === 'add_event') pendingCounts.push(action.event);
      else if (EVENT_ACTIONS.has(action.type)) {
        if (action.type === 'undo') flushCounts();
        counter = eventCountReducer(counter!, action as EventCountAction);
      }
    }
  };

  const timedStep = (command: JournalCommand, v: number, ts: number) => {
    timed = timedReducer(timed!, { type: 'tick', elapsed: v });
    const t = timed;
    const actions = mapTimedCommand(reduceCommand(command), { activeTrial: t.activeTrial }, {
      mode: method === 'LATENCY' ? 'latency' : 'duration',
      behaviors: names,
      elapsed: v,
      nowMs: ts,
      isoTimestamp: iso(ts),
      running: t.running,
      finished: t.finished,
    });
    for (const action of actions) timed = timedReducer(timed, action);
  };

  let previousSeq: number | null = null;
  for (const command of commands) {
    if (!outsideNumbering(command)) {
      const seq = command.seq;
      if (previousSeq !== null && seq !== previousSeq + 1) throw new Error(`journal seq gap: ${previousSeq} \u2192 ${String(seq)}`);
      previousSeq = isFiniteNumber(seq) ? seq : previousSeq;
    }
    const cmd = command.cmd;
    if (typeof cmd !== 'string' || cmd === '') throw new Error(`journal command seq ${String(command.seq)} has no cmd`);
    if (cmd === 'refine_answer' || cmd === 'refine_skip') continue;

    // A command without a usable stamp is taken at the time of the one before it.
    const ts = isFiniteNumber(command.ts_ms) ? command.ts_ms : lastTime;
    const v = Math.max(0, Math.floor((ts - startMs) / 1000));
    lastElapsed = v;
    lastTime = ts;
    if (family === 'grid') advanceTo(v, false);

    if (cmd === 'activity_change') {
      const id = typeof command.activity === 'string' ? command.activity : null;
      const text = id === OTHER_ID ? (typeof command.activity_text === 'string' ? command.activity_text : '') : null;
      activityLog = updateActivityLog(activityLog, id, text, v, ts);
      activity = id;
      activityText = id === OTHER_ID ? (currentActivity(activityLog)?.text ?? '') : null;
      continue;
    }
    if (cmd === 'voice_clip_start') {
      const clipId = command.clip_id;
      const key = typeof clipId === 'string' || isFiniteNumber(clipId) ? String(clipId) : null;
      const transcript = key !== null && Object.hasOwn(config.transcripts, key) ? config.transcripts[key] : undefined;
      if (typeof transcript !== 'string') continue;
      const pressedAt = isFiniteNumber(command.press_ts_ms) ? command.press_ts_ms : ts;
      const x = Math.max(0, Math.floor((pressedAt - startMs) / 1000));
      const entry = voiceNoteEntry({
        transcript,
        frozenElapsed: x,
        frozenInterval: family === 'grid' && intervalSec > 0 ? Math.min(Math.floor(x / intervalSec), lastRow) : null,
        frozenAtMs: pressedAt,
        nowMs: ts,
        role: config.voiceRole ?? 'primary',
        clipId: key,
      });
      (family === 'anecdotal' ? narrativeEntries : logEntries).push(entry);
      continue;
    }
    if (cmd === 'abc_tag') {
      if (family !== 'abc') continue;
      abcEntries = upsertAbcEntry(abcEntries, command as unknown as AbcTagFields, {
        behaviors: config.behaviors,
        abcTags: config.abcTags,
        startTime: startMs,
        currentActivity: activity,
        currentActivityText: activityText,
        activitySet: config.activitySet ?? null,
        nowMs: ts,
        fallbackElapsed: v,
        source: 'ingest',
      });
      continue;
    }
    if (family === 'grid') intervalStep(command, v, ts);
    else if (family === 'frequency') frequencyStep(command, v, ts);
    else if (family === 'timed') timedStep(command, v, ts);
  }

  if (counter) flushCounts();
  if (hasEnd) {
    const endMs = config.endTimeMs as number;
    const m = Math.max(0, Math.floor((endMs - startMs) / 1000));
    if (m >= lastElapsed) {
      if (family === 'grid') advanceTo(m, true);
      lastElapsed = m;
    }
    if (timed) {
      const t: TimedRecordingState = timed;
      timed = timedReducer(t, { type: 'timed_close_open_episodes', elapsed: lastElapsed, running: t.running, isoTimestamp: iso(endMs) });
    }
  }

  const { pauses, promptedElapsed } = prompted
    ? promptedClose({ answered, total, intervalSec, startMs, promptPauseMs, promptPauses, lastElapsed, endMs: hasEnd ? (config.endTimeMs as number) : lastTime })
    : { pauses: [], promptedElapsed: lastElapsed };

  const finalGrid = grid as IntervalScoreState | null;
  const finalCounter = counter as EventCountState | null;
  const finalTimed = timed as TimedRecordingState | null;
  return {
    data: finalGrid ? [...finalGrid.data] : [],
    frequencyEvents: finalCounter ? finalCounter.events : [],
    observedIntervals: 0,
    abcEntries,
    narrativeEntries,
    durationEntries: finalTimed ? finalTimed.durationEntries : [],
    latencyEntries: finalTimed ? finalTimed.latencyEntries : [],
    logEntries,
    activityLog,
    pauses,
    elapsed: family === 'grid' && hasEnd ? total * intervalSec : promptedElapsed,
  };
}

interface PromptedClose {
  answered: ReadonlySet<number>;
  total: number;
  intervalSec: number;
  startMs: number;
  promptPauseMs: number;
  promptPauses: readonly { startMs: number; endMs: number }[];
  lastElapsed: number;
  /** The end of the recording, else the last command's time. */
  endMs: number;
}

/**
 * A prompted recording's pauses and recording time: the time spent waiting on
 * answered prompts is not recording time, and a prompt still open at the end
 * holds the clock at its interval's end until the recording stops.
 */
function promptedClose(p: PromptedClose): { pauses: PromptPause[]; promptedElapsed: number } {
  const m = p.lastElapsed - Math.floor(p.promptPauseMs / 1000);
  let open: number | null = null;
  if (p.total > 0 && p.intervalSec > 0) {
    let index = 0;
    while (p.answered.has(index)) index++;
    if (index < p.total && (index + 1) * p.intervalSec <= m) open = index;
  }
  const toPause = (s: number, e: number): PromptPause => ({ start: iso(s), end: iso(e), reason: 'check_prompt' });
  if (open === null) return { pauses: p.promptPauses.map((x) => toPause(x.startMs, x.endMs)), promptedElapsed: m };
  let due = p.startMs + (open + 1) * p.intervalSec * 1000;
  const pauses: PromptPause[] = [];
  for (const x of p.promptPauses) {
    if (x.startMs >= due) break;
    pauses.push(toPause(x.startMs, x.endMs));
    due += x.endMs - x.startMs;
  }
  pauses.push(toPause(due, Math.max(due, p.endMs)));
  return { pauses, promptedElapsed: Math.min(m, (open + 1) * p.intervalSec) };
}
