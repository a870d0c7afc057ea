// A finished recording becomes the stored session here, for the completion
// view's "Review later" and for the results screen's first save alike, so the
// two never disagree about what a session holds.
import { generateUUID, isDemoMode, type Row } from '../../data/runtime';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import type { SessionsRepository } from '../../data/repositories/sessions';
import { findMethod, resolveMethodAlias } from '../../data/records/methods';
import { clipPauses, type StoredPause } from './clock';
import type { FinishedRecording } from './recordingScreen';

/** What a caller may add to the stored session; the completion view passes a new id. */
export interface BuildSessionOptions {
  id?: string;
  source?: string;
  sessionKind?: string;
  intervalSecSource?: string;
  dateOnly?: boolean;
  observationEntries?: unknown[];
  refinementPending?: unknown[];
  /** The context text as finally edited in the completion view; the recording's notes otherwise. */
  sessionNotes?: string;
  /** Members that replace what the recording would give (a session typed in from paper fixes its own). */
  overrides?: Partial<SessionRecord>;
}

const ENTRY_LISTS = ['abcEntries', 'narrativeEntries', 'durationEntries', 'latencyEntries'] as const;

/**
 * Seconds as the database stores them: whole numbers. Every recording time
 * bound for an integer column goes through here, so it is rounded once.
 */
export const wholeSeconds = (seconds: number): number => Math.max(0, Math.round(seconds));

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The wall-clock span from the first start to the finish in seconds, or null when either end is unknown. */
export function wallClockSpan(recording: Pick<FinishedRecording, 'startTime' | 'endTime'>): number | null {
  const { startTime, endTime } = recording;
  return finite(startTime) && finite(endTime) && endTime >= startTime ? (endTime - startTime) / 1000 : null;
}

/** The stored session for a finished recording, without writing anything. */
export function buildSessionRecord(recording: FinishedRecording, options: BuildSessionOptions = {}): SessionRecord {
  const config = recording.config;
  const method = String(resolveMethodAlias(config.method));
  const entryKind = findMethod(method)?.entryKind;
  const events = Array.isArray(recording.frequencyEvents) ? recording.frequencyEvents : null;
  const eventList = method === 'FREQUENCY' && events != null;
  const entryMember = entryKind && entryKind !== 'frequency' ? `${entryKind}Entries` : null;

  const span = wallClockSpan(recording);
  const observed = finite(recording.observedSeconds) ? recording.observedSeconds : null;
  const openEndedRows = recording.extra && finite(recording.extra.observationDuration) ? recording.extra.observationDuration : null;
  const observationDuration = observed ?? openEndedRows ?? recording.elapsed;
  let duration: number;
  if (eventList) duration = Math.max(span == null ? 0 : Math.round(span), Math.ceil(observed ?? recording.elapsed));
  else duration = span == null ? recording.elapsed : span;

  const start = finite(recording.startTime) ? recording.startTime : null;
  const end = finite(recording.endTime) ? recording.endTime : null;
  let pauses: StoredPause[] | null = null;
  if (Array.isArray(recording.pauses)) {
    pauses = start != null && end != null ? clipPauses(recording.pauses, start, end) : [...recording.pauses];
  }

  const rows = Array.isArray(recording.data) ? recording.data : [];
  const entries = entryMember && Array.isArray(recording[entryMember as keyof FinishedRecording])
    ? (recording[entryMember as keyof FinishedRecording] as unknown[])
    : [];
  const isEntryMethod = entryMember != null;

  const session: SessionRecord = {
    ...(options.id ? { id: options.id } : {}),
    ...(options.source ? { source: options.source } : {}),
    ...(options.sessionKind ? { sessionKind: options.sessionKind } : {}),
    ...(options.intervalSecSource ? { intervalSecSource: options.intervalSecSource } : {}),
    studentName: config.studentName,
    studentId: config.studentId ?? '',
    behaviors: config.behaviors,
    date: new Date(start ?? Date.now()).toISOString(),
    method,
    duration: wholeSeconds(duration),
    observationDuration,
    pauses,
    intervalSec: eventList ? null : finite(config.intervalSec) ? wholeSeconds(config.intervalSec) : null,
    intervalCount: eventList ? null : isEntryMethod ? entries.length : rows.length,
    ...(config.promptEachInterval ? { promptEachInterval: true } : {}),
    ...(options.dateOnly ? { dateOnly: true } : {}),
    ...(method === 'LATENCY' && config.latencyStimulus ? { latencyStimulus: config.latencyStimulus } : {}),
    data: eventList || isEntryMethod ? [] : rows,
    peerData: eventList || isEntryMethod ? null : (recording.peerData ?? null),
    frequencyEvents: eventList ? events : null,
    ...(options.observationEntries ? { observationEntries: options.observationEntries } : {}),
    logEntries: Array.isArray(recording.logEntries) ? recording.logEntries : [],
    activityLog: Array.isArray(recording.activityLog) ? recording.activityLog : [],
    sessionNotes: options.sessionNotes ?? recording.sessionNotes ?? '',
    context: typeof config.context === 'string' ? config.context : '',
    teacher: typeof config.teacher === 'string' ? config.teacher : '',
    ...(options.refinementPending && options.refinementPending.length > 0 ? { refinementPending: options.refinementPending } : {}),
    peerEnabled: config.peerEnabled === true,
    peerEveryN: method === 'FREQUENCY' ? null : finite(config.peerEveryN) ? config.peerEveryN : 1,
    ...(config.activitySet ? { activitySet: config.activitySet } : {}),
    ...(config.abcTags ? { abcTags: config.abcTags } : {}),
    ...(config.sessionCode ? { sessionCode: config.sessionCode } : {}),
  };
  for (const member of ENTRY_LISTS) session[member] = member === entryMember ? entries : [];
  if (method === 'ABC' && recording.abcSessionAdditions != null) session.abcSessionAdditions = recording.abcSessionAdditions;
  return options.overrides ? { ...session, ...options.overrides } : session;
}

/** The members that say a stored row is this recording and not another one under the same id. */
const sameSession = (stored: Row, session: SessionRecord) =>
  stored.studentId === session.studentId && stored.date === session.date && stored.method === session.method;

export class SessionSaveError extends Error {}

/**
 * Writes a finished recording as a new session and answers its id. Creating
 * under an id that is already stored changes nothing on the native side, so
 * the id is checked first: when it holds this very recording (an earlier try
 * that did write), that row stands; when it holds another session, the
 * recording is saved under a new id instead of being silently dropped.
 */
export async function saveRecordedSession(
  recording: FinishedRecording,
  options: BuildSessionOptions = {},
  sessions: Pick<SessionsRepository, 'get' | 'save'> = storage.sessions,
  demo = isDemoMode(),
): Promise<string> {
  const session = buildSessionRecord(recording, options);
  // In demo mode nothing is kept; the repository still answers an id.
  if (demo) return sessions.save(session);
  let id = session.id || generateUUID();
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const existing = (await sessions.get(id)) as Row | null;
    if (existing && sameSession(existing, session)) return completePlan(recording, id);
    if (!existing) {
      await sessions.save({ ...session, id });
      const written = (await sessions.get(id)) as Row | null;
      if (written && sameSession(written, session)) return completePlan(recording, id);
      if (!written) throw new SessionSaveError('The session was not written to the database.');
    }
    id = generateUUID();
  }
  throw new SessionSaveError('No free identifier was found for the session.');
}

/**
 * A recording started from a planned observation completes that plan once it
 * is saved. The session is kept whatever happens to the plan: a failed plan
 * update is logged and the plan stays open.
 */
async function completePlan(recording: FinishedRecording, sessionId: string): Promise<string> {
  const planId = (recording.config as { planId?: unknown }).planId;
  if (typeof planId !== 'string' || planId === '') return sessionId;
  try {
    await storage.plannedObservations.update(planId, { status: 'completed', completedSessionId: sessionId });
  } catch (error) {
    console.error('Failed to mark the planned observation completed:', error);
  }
  return sessionId;
}
