// The local model's drafting in a write-up editor: an ABC entry written up as
// a sentence or two where the write-up's drafted passages go, a session (or
// several) written up as a heading and paragraphs, each through the one AI run
// of the application, each passage marked with what it was drafted from so it
// can later be told out of date. Notices are plain text, shown for a while.
import type { Editor } from '@tiptap/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { preferences } from '../../data/preferences';
import type { Row } from '../../data/runtime';
import { shortDateLabel, type WriteStatus } from '../abc';
import { aiRunManager, BUSY_MESSAGE, beginAiAttempt, STOPPED_CARD, useAiRun, type AiRunManager, type AiRunView, abortError, type ChatService, classifyAiError, createLLMService, isAbortError, LLM_SETTINGS_CHANGED, type LLMSettings, loadLLMSettings } from '../llm';
import { blockPositionAtCursor, placeEventText, placeSessionBlocks, type EventLanding } from './draftPlacement';
import {
  draftEventWriteUp,
  draftSessionWriteUp,
  entryKey,
  eventInsert,
  eventInsertsOf,
  sessionInsert,
  staleEventInserts,
  staleSessionInserts,
  TRACKED_INSERT_MARK,
  type SessionInsertRecord,
} from './writeUpDrafting';

export type WriteUpSurface = 'writeup-observation' | 'writeup-fba';

export const FINISH_AI_EDIT = 'Finish the AI edit in the write-up first.';
/** The lead of a failed entry write-up, before the failure's own reason. */
export const EVENT_FAILED_LEAD = "AI couldn't write this entry.";
export const DRAFT_GENERATING = 'A draft is already generating';
export const SESSION_GONE = 'That session is no longer on file';
export const SELECT_SESSIONS = 'Select at least one session to write up';
export const ALL_WRITTEN = 'Every selected session is already written up';
export const SESSION_FAILED = 'Session write-up failed';
export const FLAG_FOR_REVIEW_CHANGED = 'cv:flag-for-review-changed';

const LOG_LABEL: Record<WriteUpSurface, string> = { 'writeup-observation': 'ObservationWriteUpWorkspace', 'writeup-fba': 'FBAWriteUpWorkspace' };
// How a session whose entries cannot be read is logged while staleness is worked out.
const STALENESS_LOG: Record<WriteUpSurface, { logLabel: string; logSessionId?: boolean }> = {
  'writeup-observation': { logLabel: 'ObservationWriteUpWorkspace: event inputs unavailable:' },
  'writeup-fba': { logLabel: 'FBAWriteUpWorkspace: event inputs unavailable for session', logSessionId: true },
};

/** The answer of the write-up's pronoun request: the pronouns to write with, or null when the user cancelled. */
export type PronounAnswer = { pronouns: string | null } | null;

type Settings = Pick<LLMSettings, 'enabled' | 'provider' | 'model'>;

export interface WriteUpDraftingOptions {
  /** The write-up's editor; nothing is drafted without one. */
  editor: Editor | null;
  surface: WriteUpSurface;
  /** The run manager origin of this workspace. */
  origin: string;
  student?: Row | null;
  /** The sessions whose entries and sessions this workspace writes up. */
  sessions: readonly Row[];
  /** The observation workspace's open session: only its entries are written. */
  openSessionId?: string | null;
  /** The sessions selected in the FBA workspace. */
  selectedSessionIds?: readonly string[];
  /** A finished write-up takes no drafts. */
  readOnly?: boolean;
  /** An AI edit of the write-up is still open. */
  aiEditOpen?: () => boolean;
  /** The write-up's shared pronoun request; by default the student's recorded pronouns. */
  requestPronouns?: () => Promise<PronounAnswer>;
  /** The heading of a session's write-up. */
  sessionHeading?: (session: Row) => string;
  /** The records of the session inserts, kept by the workspace beside the document. */
  sessionRecords?: Readonly<Record<string, Partial<SessionInsertRecord>>>;
  onSessionInserted?: (insertId: string, record: SessionInsertRecord) => void;
  /** A session given on its own was written up. */
  onSessionWritten?: (sessionId: string) => void;
  loadSettings?: () => Promise<Settings>;
  createService?: (settings: Settings) => ChatService;
  loadReview?: () => Promise<boolean>;
  manager?: AiRunManager;
}

export interface SessionsToWrite {
  /** One session to write up (or redraft). */
  session?: Row | null;
  /** Sessions whose write-ups are written again. */
  rewrite?: readonly Row[] | null;
}

export interface WriteUpDrafting extends AiRunView {
  aiEnabled: boolean;
  /** A plain-text notice: shown for a few seconds, a failure until dismissed; or null. */
  notice: string | null;
  dismissNotice: () => void;
  /** The Write action of an entry: null when there is none. */
  writeStatusOf: (sessionId: string, entryId: string | undefined) => WriteStatus | null;
  /** An entry with a current write-up can be written again (the FBA workspace). */
  canRewrite: boolean;
  writeEvent: (sessionId: string, entryId: string, options?: { rewrite?: boolean }) => Promise<void>;
  writeSessions: (which?: SessionsToWrite) => Promise<void>;
  /** Inserts out of date, and of those the ones whose entry is gone. */
  staleInsertIds: readonly string[];
  sourceRemovedInsertIds: readonly string[];
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const idOf = (session: Row) => (typeof session.id === 'string' ? session.id : '');
const firstName = (name: unknown) => text(name).split(/\s+/)[0] || null;
const timeOf = (session: Row) => {
  const ms = Date.parse(text(session.date));
  return Number.isFinite(ms) ? ms : Number.POSITIVE_INFINITY;
};
const isCancel = (error: unknown) => isAbortError(error) || classifyAiError(error).category === 'cancelled';

/** The session's date, setting and teacher, as a write-up heads a session's section. */
export function defaultSessionHeading(session: Row): string {
  const ms = Date.parse(text(session.date));
  const date = Number.isFinite(ms) ? new Date(ms).toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' }) : 'Undated session';
  return [date, text(session.context), text(session.teacher)].filter((part) => part !== '').join(' · ');
}

function recordedPronouns(student: Row | null | undefined): Promise<PronounAnswer> {
  const pronouns = text(student?.pronouns);
  return Promise.resolve({ pronouns: pronouns === '' ? null : pronouns });
}

/** The session inserts a document holds, by session id (the first insert of each). */
function sessionInsertsOf(doc: unknown): Map<string, string> {
  const found = new Map<string, string>();
  const visit = (node: unknown) => {
    if (typeof node !== 'object' || node === null) return;
    const row = node as Row;
    for (const mark of Array.isArray(row.marks) ? (row.marks as Row[]) : []) {
      const attrs = mark?.type === TRACKED_INSERT_MARK ? (mark.attrs as Row | undefined) : undefined;
      const sessionId = text(attrs?.sourceSessionId);
      if (attrs?.sourceBlock === 'session' && sessionId && typeof attrs.insertId === 'string' && !found.has(sessionId)) found.set(sessionId, attrs.insertId);
    }
    if (Array.isArray(row.content)) row.content.forEach(visit);
  };
  visit(doc);
  return found;
}

/** The document of the editor, read again whenever it changes. */
function useEditorDoc(editor: Editor | null): unknown {
  const [doc, setDoc] = useState<unknown>(() => editor?.getJSON() ?? null);
  useEffect(() => {
    if (!editor) return setDoc(null);
    const read = () => setDoc(editor.getJSON());
    read();
    editor.on('update', read);
    return () => void editor.off('update', read);
  }, [editor]);
  return doc;
}

/** A setting read now and again whenever its change event fires. */
function useSetting<T>(load: () => Promise<T>, event: string, fallback: T): T {
  const [value, setValue] = useState<T>(fallback);
  const loader = useRef(load);
  loader.current = load;
  useEffect(() => {
    let live = true;
    const read = () =>
      loader.current().then(
        (v) => live && setValue(v),
        () => live && setValue(fallback),
      );
    void read();
    window.addEventListener(event, read);
    return () => {
      live = false;
      window.removeEventListener(event, read);
    };
    // The fallback of a host is fixed for its life.
  }, [event]); // eslint-disable-line react-hooks/exhaustive-deps
  return value;
}

/** A notice for a few seconds, or (`ms` null) a failure kept until it is dismissed or another replaces it. */
function useNotice(): [string | null, (text: string, ms: number | null) => void, () => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = useCallback((shown: string, ms: number | null) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setNotice(shown);
    if (ms !== null) timer.current = setTimeout(() => setNotice(null), ms);
  }, []);
  const dismiss = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setNotice(null);
  }, []);
  return [notice, show, dismiss];
}

/** A failure's own sentences after the notice's lead: what went wrong and what to do. */
export function failureNotice(lead: string, error: unknown): string {
  const classified = classifyAiError(error);
  let reason = classified.category === 'empty' ? 'The model wrote nothing for it.' : classified.message.trim();
  if (reason === '') return `${lead} Try again.`;
  if (!/[.!?]$/.test(reason)) reason += '.';
  // A reason that names no remedy is followed by the plain one.
  if (!/try again|open |turn |replace |reinstall|wait |switch /i.test(reason)) reason += ' Try again.';
  return `${lead} ${reason}`;
}

const OFF: Settings = { enabled: false, provider: 'llamacpp', model: '' };

export function useWriteUpDrafting(options: WriteUpDraftingOptions): WriteUpDrafting {
  const { editor, surface, origin, readOnly = false } = options;
  const manager = options.manager ?? aiRunManager;
  const latest = useRef(options);
  latest.current = options;
  const view = useAiRun(origin, manager);
  const [notice, showNotice, dismissNotice] = useNotice();
  const settings = useSetting<Settings>(options.loadSettings ?? loadLLMSettings, LLM_SETTINGS_CHANGED, OFF);
  const review = useSetting<boolean>(options.loadReview ?? preferences.loadFlagForReview, FLAG_FOR_REVIEW_CHANGED, false);
  const doc = useEditorDoc(editor);
  const [pendingEntry, setPendingEntry] = useState<string | null>(null);
  const [sessionsBusy, setSessionsBusy] = useState(false);
  const eventInFlight = useRef(false);
  const sessionsInFlight = useRef(false);
  /** After the last event drafted into an idle editor: where the next one goes inline. */
  const inlineAfter = useRef<string | null>(null);
  const gone = useRef(false);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      // Nothing this workspace started can land once it is gone.
      manager.stopOnLeaving(origin);
    };
  }, [manager, origin]);

  const pronouns = text(options.student?.pronouns) || null;
  const inserts = useMemo(() => eventInsertsOf(doc), [doc]);
  const staleness = useMemo(
    () => staleEventInserts({ inserts, sessions: options.sessions, pronouns, review, ...STALENESS_LOG[surface] }),
    [inserts, options.sessions, pronouns, review, surface],
  );
  const { sessionRecords, selectedSessionIds, sessions, student } = options;
  const staleSessions = useMemo(
    () => staleSessionInserts({ records: sessionRecords ?? {}, selectedSessions: sessions.filter((s) => selectedSessionIds?.includes(idOf(s))), student, review }),
    [sessionRecords, sessions, selectedSessionIds, student, review],
  );
  const staleInsertIds = useMemo(() => [...staleness.stale, ...staleSessions], [staleness, staleSessions]);

  const insertOf = useCallback(
    (sessionId: string, entryId: string) => inserts.find((i) => entryKey(i.sessionId, i.entryId) === entryKey(sessionId, entryId)) ?? null,
    [inserts],
  );
  const askPronouns = useCallback(() => (latest.current.requestPronouns ?? (() => recordedPronouns(latest.current.student)))(), []);

  const writeStatusOf = useCallback(
    (sessionId: string, entryId: string | undefined): WriteStatus | null => {
      if (!entryId || !settings.enabled || readOnly || !editor) return null;
      if (pendingEntry === entryKey(sessionId, entryId)) return 'pending';
      const insert = insertOf(sessionId, entryId);
      if (insert) return staleness.stale.includes(insert.insertId) ? 'stale' : 'inserted';
      return view.busy || pendingEntry !== null || sessionsBusy ? 'disabled' : 'available';
    },
    [settings.enabled, readOnly, editor, pendingEntry, insertOf, staleness, view.busy, sessionsBusy],
  );

  const writeEvent = useCallback(
    async (sessionId: string, entryId: string, { rewrite = false }: { rewrite?: boolean } = {}) => {
      const o = latest.current;
      const ed = o.editor;
      if (!settings.enabled || !ed || ed.isDestroyed || readOnly || sessionsInFlight.current || eventInFlight.current) return;
      if (surface === 'writeup-observation' && o.openSessionId !== sessionId) return;
      const session = o.sessions.find((s) => idOf(s) === sessionId);
      if (!session) return;
      const earlier = insertOf(sessionId, entryId);
      const redraft = earlier !== null && (staleness.stale.includes(earlier.insertId) || (surface === 'writeup-fba' && rewrite));
      const answer = await askPronouns();
      if (!answer) return;
      if (surface === 'writeup-observation' && o.aiEditOpen?.()) return showNotice(FINISH_AI_EDIT, 3000);
      if (manager.isRunning()) return showNotice(BUSY_MESSAGE, 3000);

      eventInFlight.current = true;
      setPendingEntry(entryKey(sessionId, entryId));
      const attempt = beginAiAttempt({ kind: 'abc_event', surface, mode: redraft ? 'regenerate' : 'first', aiEnabled: settings.enabled });
      const landing: EventLanding = redraft && earlier ? { replace: earlier.insertId } : inlineAfter.current ? { after: inlineAfter.current } : { end: true };
      const abandoned = () =>
        gone.current ||
        ed.isDestroyed ||
        latest.current.readOnly === true ||
        (surface === 'writeup-observation' && latest.current.openSessionId !== sessionId) ||
        (surface === 'writeup-fba' && !(latest.current.selectedSessionIds ?? []).includes(sessionId));
      try {
        const result = await manager.start({
          kind: 'editor_event',
          origin,
          sessionId,
          studentId: text(o.student?.id) || text(session.studentId) || null,
          studentFirstName: firstName(session.studentName),
          model: settings.model,
          plan: ['fba_event'],
          rewrite: redraft,
          run: ({ signal }) => {
            attempt.markStart();
            return draftEventWriteUp({ session, pronouns: answer.pronouns, entryId, llmService: (o.createService ?? createLLMService)(settings), signal });
          },
        });
        if (abandoned()) return;
        const idle = !ed.isFocused;
        const node = eventInsert(result, { sessionId, entryId });
        const end = placeEventText(ed, node, landing, idle);
        if (end === null) return;
        if (idle && !('replace' in landing)) inlineAfter.current = node.marks[0].attrs.insertId;
        if (idle) ed.commands.focus(end);
        attempt.succeeded();
      } catch (error) {
        if (abandoned()) return;
        if (isCancel(error)) return showNotice(STOPPED_CARD, 3000);
        if (classifyAiError(error).category === 'busy') return showNotice(BUSY_MESSAGE, 3000);
        attempt.failed(error);
        console.error(`${LOG_LABEL[surface]}: event write-up failed:`, error);
        // Kept until dismissed, with its reason: the practitioner may be looking elsewhere.
        showNotice(failureNotice(EVENT_FAILED_LEAD, error), null);
      } finally {
        eventInFlight.current = false;
        if (!gone.current) setPendingEntry(null);
      }
    },
    [settings, readOnly, surface, origin, manager, insertOf, staleness, showNotice, askPronouns],
  );

  const writeSessions = useCallback(
    async (which: SessionsToWrite = {}) => {
      const o = latest.current;
      const ed = o.editor;
      if (!settings.enabled || !ed || ed.isDestroyed || readOnly) return;
      if (sessionsInFlight.current || eventInFlight.current) return showNotice(DRAFT_GENERATING, 2500);
      const known = new Map(o.sessions.map((s) => [idOf(s), s]));
      const written = sessionInsertsOf(ed.getJSON());
      const given = which.rewrite ?? (which.session ? [which.session] : null);
      const selected = o.selectedSessionIds ?? [];
      const chosen = given
        ? given.map((s) => known.get(idOf(s))).filter((s): s is Row => s !== undefined)
        : selected.map((id) => known.get(id)).filter((s): s is Row => s !== undefined && !written.has(idOf(s)));
      const toWrite = [...chosen].sort((a, b) => timeOf(a) - timeOf(b));
      if (toWrite.length === 0) return showNotice(given ? SESSION_GONE : selected.length === 0 ? SELECT_SESSIONS : ALL_WRITTEN, 2500);
      const answer = await askPronouns();
      if (!answer) return;
      const redrafts = toWrite.filter((s) => written.has(idOf(s))).length;
      sessionsInFlight.current = true;
      setSessionsBusy(true);
      const attempt = beginAiAttempt({ kind: 'abc_sessions', surface: 'writeup-fba', mode: redrafts > 0 ? 'regenerate' : 'first', aiEnabled: settings.enabled });
      const student = { ...(o.student ?? {}), pronouns: answer.pronouns ?? undefined };
      let added = 0;
      let position = blockPositionAtCursor(ed);
      let stopped = false;
      try {
        await manager.start({
          kind: 'fba_sessions',
          origin,
          studentId: text(o.student?.id) || null,
          studentFirstName: firstName(o.student?.name) ?? firstName(toWrite[0].studentName),
          model: settings.model,
          plan: toWrite.map(() => 'fba_session'),
          rewrite: redrafts === 1 && toWrite.length === 1,
          run: async (hooks) => {
            attempt.markStart();
            const service = (o.createService ?? createLLMService)(settings);
            for (const [index, session] of toWrite.entries()) {
              const sessionId = idOf(session);
              hooks.setCounter(index + 1, toWrite.length);
              const replaces = sessionInsertsOf(ed.getJSON()).get(sessionId);
              const result = await draftSessionWriteUp({ session, student, llmService: service, signal: hooks.signal, seedKey: sessionId });
              if (hooks.signal.aborted) throw abortError();
              if (result.warnings.length > 0) {
                const date = shortDateLabel(timeOf(session)) || 'session';
                showNotice(`Timeline check (${date}): ${result.warnings.map((w) => w.detail || w.kind).join('; ')}`, 5000);
              }
              if (gone.current || ed.isDestroyed) throw abortError();
              const insert = sessionInsert(result, { sessionId, heading: (latest.current.sessionHeading ?? defaultSessionHeading)(session) });
              const after = placeSessionBlocks(ed, insert.blocks, replaces ? { replace: replaces } : { at: position });
              if (after !== null && !replaces) position = after;
              latest.current.onSessionInserted?.(insert.insertId, insert.record);
              if (which.session && !which.rewrite) latest.current.onSessionWritten?.(sessionId);
              added += 1;
              hooks.markUnitDone();
            }
            return added;
          },
        });
      } catch (error) {
        stopped = true;
        if (gone.current) return;
        if (isCancel(error)) {
          showNotice(added > 0 ? `Drafting stopped. ${added} of ${toWrite.length} session write-ups added to the document.` : STOPPED_CARD, 3000);
        } else if (classifyAiError(error).category === 'busy') {
          showNotice(BUSY_MESSAGE, 3500);
        } else {
          console.error('FBAWriteUpWorkspace: session write-up failed:', error);
          showNotice(classifyAiError(error).message || SESSION_FAILED, null);
          attempt.failed(error);
        }
      } finally {
        sessionsInFlight.current = false;
        if (!gone.current) setSessionsBusy(false);
      }
      if (!stopped) attempt.succeeded(added);
    },
    [settings, readOnly, origin, manager, showNotice, askPronouns],
  );

  return {
    ...view,
    aiEnabled: settings.enabled,
    notice,
    dismissNotice,
    writeStatusOf,
    canRewrite: surface === 'writeup-fba',
    writeEvent,
    writeSessions,
    staleInsertIds,
    sourceRemovedInsertIds: staleness.sourceRemoved,
  };
}
