// Session files: one or more observation sessions sealed under a password of
// the practitioner's choice, handed to a colleague, and filed there under the
// student of the same name. The file is the Base64 text of the sealed bytes;
// nothing in it is readable without the password.
import { isObject, isText, normalizeSessionForRead, normalizeSessionForStorage, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { openJson, SealedOpenError, sealJson } from './sealed';

export const SINGLE_FORMAT = 'corvane-session';
export const BULK_FORMAT = 'corvane-bulk';

export const MIN_PASSWORD_LENGTH = 8;
/** No session file comes near this; a bigger pick is the wrong file, and reading it would stall the page. */
export const MAX_FILE_BYTES = 64 * 1024 * 1024;

export const WRONG_PASSWORD = 'Wrong password or corrupted file';
export const SHORT_PASSWORD = 'Password must be at least 8 characters';
export const PASSWORD_MISMATCH = 'Passwords do not match';
export const DEMO_IMPORT_REFUSED = 'Imports are disabled in demo mode. Turn demo off to import sessions.';
export const NO_FILE = 'Select a .corvane file';
export const FILE_TOO_LARGE = 'This file is larger than 64 MB, so it is not a session file. Choose the .corvane file you were sent.';
export const MATCHING_OBSERVATION = 'Matching observation found. Open Results to review interobserver agreement.';

/** The members a session takes into a file, in written order; nothing else about it travels. */
export const ENVELOPE_MEMBERS = [
  'studentName', 'date', 'method', 'config', 'activitySet', 'activityLog', 'behaviors', 'duration',
  'observationDuration', 'pauses', 'intervalSec', 'intervalCount', 'promptEachInterval', 'dateOnly', 'source',
  'latencyStimulus', 'stats', 'data', 'peerData', 'frequencyEvents', 'abcEntries', 'observationEntries',
  'narrativeEntries', 'durationEntries', 'latencyEntries', 'notes', 'sessionNotes', 'phase', 'context',
  'peerEnabled', 'peerEveryN', 'sessionCode', 'sessionKind', 'summaryData', 'observerName', 'observerCredentials',
] as const;

/** A failure whose text is shown to the user as it is. */
export class SharingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SharingError';
  }
}

// Writing

export interface EnvelopeOptions {
  /** A session shared from its results screen carries no `source`. */
  withoutSource?: boolean;
}

/** The single-session envelope of one session. */
export function sessionEnvelope(session: SessionRecord, options: EnvelopeOptions = {}): Row {
  const prepared: Row = session.logEntries === undefined && session.notes !== undefined ? { ...session, logEntries: session.notes } : session;
  const stored = normalizeSessionForStorage(prepared) as Row;
  const values: Row = { ...stored };

  const config = isObject(stored.config) ? stored.config : undefined;
  const tags = stored.abcTags ?? config?.abcTags;
  // Only the tag snapshot of the configuration travels; the rest is this computer's setup.
  values.config = tags != null ? { abcTags: tags } : undefined;
  values.notes = session.notes !== undefined ? session.notes : stored.logEntries;
  if (stored.method === 'FREQUENCY' && Array.isArray(stored.frequencyEvents)) {
    values.data = [];
    values.peerData = null;
  }
  if (options.withoutSource) values.source = undefined;

  const envelope: Row = { _format: SINGLE_FORMAT, _version: 1 };
  for (const member of ENVELOPE_MEMBERS) if (values[member] !== undefined) envelope[member] = values[member];
  return envelope;
}

/** One session makes a single-session payload; more make a bulk one that keeps the order given. */
export function sessionsPayload(sessions: SessionRecord[], options: EnvelopeOptions = {}): Row {
  if (sessions.length === 1) return sessionEnvelope(sessions[0], options);
  return { _format: BULK_FORMAT, _version: 1, sessions: sessions.map((session) => sessionEnvelope(session, options)) };
}

export function checkPassword(password: string, confirmation: string): void {
  if ([...password].length < MIN_PASSWORD_LENGTH) throw new SharingError(SHORT_PASSWORD);
  if (password !== confirmation) throw new SharingError(PASSWORD_MISMATCH);
}

/** The file text of `sessions` sealed under `password`. */
export async function sealSessions(sessions: SessionRecord[], password: string, options: EnvelopeOptions = {}): Promise<string> {
  if ([...password].length < MIN_PASSWORD_LENGTH) throw new SharingError(SHORT_PASSWORD);
  if (sessions.length === 0) throw new SharingError('Choose at least one session to share.');
  return sealJson(sessionsPayload(sessions, options), password);
}

// Characters no file system or colleague's mail client should have to cope with.
const UNSAFE_NAME_RUNS = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

/** The file name without extension: the student's name made safe, then the UTC date. */
export function sessionFileName(studentName: string | null | undefined, now: Date = new Date()): string {
  const cleaned = (studentName ?? '').replace(UNSAFE_NAME_RUNS, ' ').replace(/\s+/g, ' ').trim().replace(/ /g, '_');
  return `${cleaned || 'session'}_${now.toISOString().slice(0, 10)}`;
}

export interface SaveResult {
  cancelled: boolean;
  error?: string;
  filePath?: string;
}

export type SaveExport = (request: { blob: Blob; format: 'corvane'; filename: string }) => Promise<SaveResult>;

export type ExportOutcome = { status: 'saved'; filePath?: string } | { status: 'cancelled' } | { status: 'failed'; message: string };

/**
 * The export of the dialog: checks the passwords, seals the sessions and hands
 * the text to the save step. A refused password or a failed save is an
 * outcome the dialog shows while staying open; so is a cancelled save dialog.
 */
export async function exportSessions(request: {
  sessions: SessionRecord[];
  studentName: string | null | undefined;
  password: string;
  confirmation: string;
  save: SaveExport;
  withoutSource?: boolean;
  now?: Date;
}): Promise<ExportOutcome> {
  try {
    checkPassword(request.password, request.confirmation);
  } catch (error) {
    return { status: 'failed', message: (error as Error).message };
  }
  try {
    const text = await sealSessions(request.sessions, request.password, { withoutSource: request.withoutSource });
    const blob = new Blob([text], { type: 'application/octet-stream' });
    const result = await request.save({ blob, format: 'corvane', filename: sessionFileName(request.studentName, request.now) });
    if (result.cancelled) return { status: 'cancelled' };
    if (result.error) return { status: 'failed', message: result.error };
    return { status: 'saved', filePath: result.filePath };
  } catch (error) {
    return { status: 'failed', message: `Export failed: ${messageOf(error)}` };
  }
}

// Reading

function formatFailure(value: unknown): SharingError {
  const shown = value === undefined || value === null || value === '' ? 'none' : String(value);
  return new SharingError(`Unknown format: ${shown}`);
}

const MAX_TAGS = 512;
const MAX_TAG_TEXT = 4096;

const shortText = (value: unknown) => isText(value) && value.length <= MAX_TAG_TEXT;

function validTag(tag: unknown): boolean {
  if (isText(tag)) return tag.length <= MAX_TAG_TEXT;
  if (!isObject(tag)) return false;
  return (tag.id === undefined || shortText(tag.id)) && (tag.label === undefined || shortText(tag.label)) &&
    (tag.category === undefined || tag.category === null || shortText(tag.category));
}

function validTagSide(side: unknown): boolean {
  const list = side === undefined ? [] : side;
  return Array.isArray(list) && list.length <= MAX_TAGS && list.every(validTag);
}

function validConfig(config: unknown): boolean {
  if (!isObject(config) || !Object.hasOwn(config, 'abcTags')) return false;
  const tags = config.abcTags;
  return isObject(tags) && validTagSide(tags.antecedents) && validTagSide(tags.consequences);
}

const notBlank = (value: unknown) => isText(value) && value.trim() !== '';

function validActivity(activity: unknown): boolean {
  if (!isObject(activity)) return false;
  const { id, label, abbr, full } = activity;
  return notBlank(id) && notBlank(label) && (label as string).length <= 40 &&
    notBlank(abbr) && (abbr as string).length <= 8 && isText(full) && full.length <= 40;
}

function validActivitySet(set: unknown): boolean {
  return isObject(set) && Array.isArray(set.activities) && set.activities.length > 0 && set.activities.every(validActivity);
}

const textOrNone = (value: unknown) => value === undefined || value === null || isText(value);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function validActivityLog(log: unknown): boolean {
  return Array.isArray(log) && log.every((entry) =>
    isObject(entry) && textOrNone(entry.activity) && textOrNone(entry.text) &&
    finite(entry.startElapsed) && entry.startElapsed >= 0 &&
    (entry.endElapsed === undefined || entry.endElapsed === null || finite(entry.endElapsed)) &&
    (entry.startedAt === undefined || isText(entry.startedAt)) && (entry.endedAt === undefined || isText(entry.endedAt)));
}

const PAUSE_REASONS = new Set(['observer', 'check_prompt', 'app_closed']);

function validPauses(pauses: unknown): boolean {
  if (pauses === null) return true;
  return Array.isArray(pauses) && pauses.every((pause) => {
    if (!isObject(pause) || !isText(pause.start) || !isText(pause.end)) return false;
    const start = Date.parse(pause.start);
    const end = Date.parse(pause.end);
    return Number.isFinite(start) && Number.isFinite(end) && end >= start && isText(pause.reason) && PAUSE_REASONS.has(pause.reason);
  });
}

/** Members checked on the way in; one that fails is left out and the rest of the session is kept. */
const MEMBER_CHECKS: Partial<Record<(typeof ENVELOPE_MEMBERS)[number], (value: unknown) => boolean>> = {
  config: validConfig,
  activitySet: validActivitySet,
  activityLog: validActivityLog,
  pauses: validPauses,
};

/** The session of a single-session envelope, in read form, without id or student. */
export function readSessionEnvelope(envelope: unknown): SessionRecord {
  const format = isObject(envelope) ? envelope._format : undefined;
  if (format !== SINGLE_FORMAT) throw formatFailure(format);
  const source = envelope as Row;
  const session: Row = {};
  for (const member of ENVELOPE_MEMBERS) {
    if (!Object.hasOwn(source, member)) continue;
    const check = MEMBER_CHECKS[member];
    if (check && !check(source[member])) continue;
    session[member] = source[member];
  }
  if (Object.hasOwn(session, 'notes')) session.logEntries = session.notes;
  return normalizeSessionForRead(session);
}

/** The single-session envelopes of a payload, checked for their format before any is used. */
export function payloadEnvelopes(payload: unknown): Row[] {
  if (isObject(payload) && payload._format === BULK_FORMAT) {
    if (!Array.isArray(payload.sessions)) throw new SharingError('The file lists no sessions');
    for (const element of payload.sessions) if (!isObject(element) || element._format !== SINGLE_FORMAT) throw formatFailure(isObject(element) ? element._format : undefined);
    return payload.sessions as Row[];
  }
  if (!isObject(payload) || payload._format !== SINGLE_FORMAT) throw formatFailure(isObject(payload) ? payload._format : undefined);
  return [payload];
}

/** The sessions of a file text opened with `password`. */
export async function openSessionFile(text: string, password: string): Promise<SessionRecord[]> {
  return payloadEnvelopes(await openJson(text, password)).map(readSessionEnvelope);
}

export function messageOf(error: unknown): string {
  if (isText(error)) return error;
  if (error instanceof Error) return error.message;
  if (isObject(error) && isText(error.message)) return error.message;
  return String(error);
}

/** The text an import dialog shows for a failure: its own checks stand alone, what went wrong inside the file is prefixed. */
export function importFailureText(error: unknown): string {
  if (error instanceof SealedOpenError) return WRONG_PASSWORD;
  if (error instanceof SharingError && STANDALONE.has(error.message)) return error.message;
  return `Import failed: ${messageOf(error)}`;
}

const STANDALONE = new Set([WRONG_PASSWORD, DEMO_IMPORT_REFUSED, NO_FILE, FILE_TOO_LARGE]);
