// Drafting an event write-up (one ABC entry in a sentence or two) or a session
// write-up (a section of paragraphs) with the local model, and what a drafted
// passage carries into the document so that it can later be told out of
// date. The model's answer is only ever text: it becomes text nodes, never
// markup.
import { generateUUID } from '../../data/runtime';
import { type ChatMessage, type ChatService, ClassifiedAiError, type GenerationProgress, stripThinkBlock, withRequestPolicyText, withServingRequest, writeUpPreset } from '../llm';
import { paragraphsOf, TRACKED_INSERT_MARK, type WriteUpBlock } from './writeUpDocument';
export { TRACKED_INSERT_MARK };
import { buildEventAtomInputs, buildSessionWriteUpInput, type EventAtomInput, type SessionWriteUpInput } from './writeUpInputs';
import { hashSessionInput } from '../../domain/writeup/writeUpWording';
import { buildEventAtomMessages, buildSessionParagraphMessages } from './writeUpPrompts';
import type { TimelineFinding } from './writeUpTimeline';

type Row = Record<string, unknown>;

export const EVENT_ATOM_TASK = 'event_atom';
export const SESSION_PARAGRAPH_TASK = 'session_paragraph';

export const EVENT_NO_TEXT = 'Event write-up returned no text';
export const SESSION_NO_TEXT = 'Session write-up returned no text';

export interface EventWriteUpResult {
  input: EventAtomInput;
  inputDigest: string;
  text: string;
}

export interface SessionWriteUpResult {
  input: SessionWriteUpInput;
  inputDigest: string;
  messages: ChatMessage[];
  warnings: TimelineFinding[];
  paragraphs: string[];
  blocks: WriteUpBlock[];
}

interface DraftRun {
  llmService: ChatService;
  signal?: AbortSignal;
  onProgress?: (progress: GenerationProgress) => void;
}

/** One chat under a serving request for `task`, with the pack texts of that request current. */
function underServingRequest<T>(task: string, run: DraftRun, body: (service: ChatService) => Promise<T>): Promise<T> {
  return withServingRequest(
    run.llmService,
    task,
    ({ service, servingRequest }) => withRequestPolicyText(servingRequest, () => body(service), run.signal),
    run.signal,
  );
}

/** Model text as it is shown: "h:mm:ss" clock readings lose their seconds. */
const withoutClockSeconds = (text: string) => text.replace(/\b(\d{1,2}:\d{2}):\d{2}\b/g, '$1');

const chatOptions = (run: DraftRun) => ({
  options: writeUpPreset,
  ...(run.signal ? { signal: run.signal } : {}),
  ...(run.onProgress ? { onProgress: run.onProgress } : {}),
});

export function draftEventWriteUp(
  request: DraftRun & { session: Row; pronouns?: string | null; entryId: string },
): Promise<EventWriteUpResult> {
  return underServingRequest(EVENT_ATOM_TASK, request, async (service) => {
    const atom = buildEventAtomInputs(request.session, request.pronouns).get(request.entryId);
    if (!atom) throw new Error(`Event write-up: entry ${request.entryId} is not in session ${String(request.session.id ?? '')}`);
    const answer = await service.chat(buildEventAtomMessages(atom.input), chatOptions(request));
    const text = withoutClockSeconds(stripThinkBlock(answer))
      .split(/\r?\n|\r/)
      .map((line) => line.trim())
      .filter((line) => line !== '')
      .join(' ');
    if (text === '') throw new ClassifiedAiError('empty', EVENT_NO_TEXT, null);
    return { input: atom.input, inputDigest: atom.digest, text };
  });
}

export function draftSessionWriteUp(
  request: DraftRun & { session: Row; student?: Row | null; seedKey?: string },
): Promise<SessionWriteUpResult> {
  return underServingRequest(SESSION_PARAGRAPH_TASK, request, async (service) => {
    const input = buildSessionWriteUpInput({ session: request.session, student: request.student, seedKey: request.seedKey });
    const inputDigest = hashSessionInput(input);
    const { messages, warnings } = buildSessionParagraphMessages(input);
    const answer = withoutClockSeconds(stripThinkBlock(await service.chat(messages, chatOptions(request)))).trim();
    if (answer === '') throw new ClassifiedAiError('empty', SESSION_NO_TEXT, null);
    const blocks = paragraphsOf(answer);
    const paragraphs = blocks.map((block) => block.content?.[0]?.text ?? '');
    return { input, inputDigest, messages, warnings, paragraphs, blocks };
  });
}

// --- What a drafted passage carries into the document ---

export interface TrackedInsertAttrs {
  insertId: string;
  sourceBlock: 'event' | 'session';
  sourceSessionId?: string;
  sourceEntryId?: string;
  sourceDigest?: string;
}

export interface TrackedText {
  type: 'text';
  text: string;
  marks: { type: typeof TRACKED_INSERT_MARK; attrs: TrackedInsertAttrs }[];
}

export interface TrackedBlock {
  type: 'heading' | 'paragraph';
  attrs?: { level: 3 };
  content: TrackedText[];
}

/** The session write-up's record of one insert, kept by the workspace beside the document. */
export interface SessionInsertRecord {
  sourceBlock: 'session';
  behaviors: string[];
  sessionBasis: { selectedSessionIds: string[] };
  sessionInputDigest: string;
  insertedAt: string;
}

/** "{session id}::{entry id}". */
export const entryKey = (sessionId: string, entryId: string) => `${sessionId}::${entryId}`;

const tracked = (text: string, attrs: TrackedInsertAttrs): TrackedText => ({ type: 'text', text, marks: [{ type: TRACKED_INSERT_MARK, attrs }] });

/** The drafted text of one entry as a text node marked with where it came from. */
export function eventInsert(
  result: EventWriteUpResult,
  source: { sessionId: string; entryId: string },
  insertId: string = generateUUID(),
): TrackedText {
  return tracked(result.text, {
    insertId,
    sourceBlock: 'event',
    sourceSessionId: source.sessionId,
    sourceEntryId: source.entryId,
    sourceDigest: result.inputDigest,
  });
}

/** A session's heading and drafted paragraphs under one insert, and the record of that insert. */
export function sessionInsert(
  result: SessionWriteUpResult,
  source: { sessionId: string; heading: string },
  insertId: string = generateUUID(),
  now: Date = new Date(),
): { insertId: string; blocks: TrackedBlock[]; record: SessionInsertRecord } {
  const attrs: TrackedInsertAttrs = { insertId, sourceBlock: 'session', sourceSessionId: source.sessionId };
  return {
    insertId,
    blocks: [
      { type: 'heading', attrs: { level: 3 }, content: [tracked(source.heading, attrs)] },
      ...result.paragraphs.map((text): TrackedBlock => ({ type: 'paragraph', content: [tracked(text, attrs)] })),
    ],
    record: {
      sourceBlock: 'session',
      behaviors: [],
      sessionBasis: { selectedSessionIds: [source.sessionId] },
      sessionInputDigest: result.inputDigest,
      insertedAt: now.toISOString(),
    },
  };
}

// --- Out of date ---

export interface EventInsertRef {
  insertId: string;
  sessionId: string;
  entryId: string;
  digest: string;
}

const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The event inserts of a stored document, one per insert id (its first mark). */
export function eventInsertsOf(doc: unknown): EventInsertRef[] {
  const found = new Map<string, EventInsertRef>();
  const visit = (node: unknown) => {
    if (!isRow(node)) return;
    for (const mark of Array.isArray(node.marks) ? node.marks : []) {
      const attrs = isRow(mark) && mark.type === TRACKED_INSERT_MARK && isRow(mark.attrs) ? mark.attrs : null;
      if (!attrs || attrs.sourceBlock !== 'event' || typeof attrs.insertId !== 'string' || found.has(attrs.insertId)) continue;
      found.set(attrs.insertId, {
        insertId: attrs.insertId,
        sessionId: String(attrs.sourceSessionId ?? ''),
        entryId: String(attrs.sourceEntryId ?? ''),
        digest: String(attrs.sourceDigest ?? ''),
      });
    }
    if (Array.isArray(node.content)) node.content.forEach(visit);
  };
  visit(doc);
  return [...found.values()];
}

// The digests of a session record, kept while that record object lives: an
// edit gives the edited session a new record, so after an edit only that
// session is derived again. Records are never changed in place.
const entryDigestCache = new WeakMap<Row, Map<string, Map<string, string> | Error>>();
const sessionDigestCache = new WeakMap<Row, Map<string, string | Error>>();

function cached<T>(cache: WeakMap<Row, Map<string, T | Error>>, session: Row, key: string, derive: () => T): T {
  let bySession = cache.get(session);
  if (!bySession) cache.set(session, (bySession = new Map()));
  let value = bySession.get(key);
  if (value === undefined) {
    try {
      value = derive();
    } catch (error) {
      value = error instanceof Error ? error : new Error(String(error));
    }
    bySession.set(key, value);
  }
  if (value instanceof Error) throw value;
  return value;
}

const entryDigests = (session: Row, pronouns: string | null | undefined) =>
  cached(entryDigestCache, session, pronouns ?? '', () => new Map([...buildEventAtomInputs(session, pronouns)].map(([id, atom]) => [id, atom.digest])));

const sessionDigest = (session: Row, student: Row | null | undefined) =>
  cached(sessionDigestCache, session, JSON.stringify(student?.pronouns ?? null), () => hashSessionInput(buildSessionWriteUpInput({ session, student })));

export interface EventStaleness {
  stale: string[];
  sourceRemoved: string[];
}

/**
 * Which event inserts no longer match their entry: its facts changed, or the
 * entry is gone. Nothing is stale while review of drafted passages is off.
 */
export function staleEventInserts(args: {
  inserts: readonly EventInsertRef[];
  sessions: readonly Row[];
  pronouns?: string | null;
  review: boolean;
  logLabel: string;
  /** The session's id follows the label in the log line. */
  logSessionId?: boolean;
}): EventStaleness {
  const staleness: EventStaleness = { stale: [], sourceRemoved: [] };
  if (!args.review) return staleness;
  const digests = new Map<string, string>();
  for (const session of args.sessions) {
    const sessionId = typeof session.id === 'string' ? session.id : '';
    try {
      for (const [entryId, digest] of entryDigests(session, args.pronouns)) digests.set(entryKey(sessionId, entryId), digest);
    } catch (error) {
      if (args.logSessionId) console.warn(args.logLabel, sessionId, error);
      else console.warn(args.logLabel, error);
    }
  }
  for (const insert of args.inserts) {
    const current = digests.get(entryKey(insert.sessionId, insert.entryId));
    if (current === undefined) {
      staleness.stale.push(insert.insertId);
      staleness.sourceRemoved.push(insert.insertId);
    } else if (current !== insert.digest) {
      staleness.stale.push(insert.insertId);
    }
  }
  return staleness;
}

/** Which session inserts no longer match their session, or whose session is no longer selected. */
export function staleSessionInserts(args: {
  records: Readonly<Record<string, Partial<SessionInsertRecord>>>;
  selectedSessions: readonly Row[];
  student?: Row | null;
  review: boolean;
}): string[] {
  if (!args.review) return [];
  const selected = new Map(args.selectedSessions.filter((s) => typeof s.id === 'string').map((s) => [s.id as string, s]));
  return Object.entries(args.records)
    .filter(([, record]) => record.sourceBlock === 'session')
    .filter(([, record]) => {
      const session = selected.get(record.sessionBasis?.selectedSessionIds?.[0] ?? '');
      if (!session || !record.sessionInputDigest) return true;
      try {
        return sessionDigest(session, args.student) !== record.sessionInputDigest;
      } catch {
        return true;
      }
    })
    .map(([insertId]) => insertId);
}
