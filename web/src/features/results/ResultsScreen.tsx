// The results of one session together with its saves: a finished recording is
// saved once when its results first show, and every correction made on the
// screen is written at once as a partial update of the stored session.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { generateUUID, isDemoMode, type Row } from '../../data/runtime';
import type { RefinableTagSet } from '../../domain/abc/refinement';
import { CATEGORY_FAILED_TEXT, writeDeclaredCategories } from '../../domain/recording/declaredCategories';
import ResultsView, { type ResultsEdits } from './ResultsView';
import { useResultsSessionSave } from './useResultsSessionSave';
import { FREQUENCY_TEXTS, useLeaveGuard, type LeaveStep } from './LeaveGuard';
import { createEventListSaver, type EventListChange } from '../../domain/results/frequencyEdits';
import { storage } from '../../data/storage';
import { isTextField } from '../recording';
import { SessionDetailBar } from '../../shared/ui/SessionDetailBar';
import type { PagerItem, PagerState } from '../../domain/results/sessionPager';
import { PendingRefinementGate } from './PendingRefinementGate';
import { hasPendingRefinement } from './pendingRefinement';
import { loadWriteUpScreen } from '../writeup';

// The editor and its library load only when a write-up is opened.
const WriteUpScreen = lazy(() => loadWriteUpScreen());

/** Whether another stored session carries this session's agreement code: trimming it would misalign the comparison. */
async function isPaired(stored: Row): Promise<boolean> {
  const code = typeof stored.sessionCode === 'string' ? stored.sessionCode.trim() : '';
  if (!code) return false;
  const all = await storage.sessions.list({ includeArchived: true });
  return all.some((s) => s.id !== stored.id && typeof s.sessionCode === 'string' && s.sessionCode.trim() === code);
}

export interface ResultsScreenProps {
  session: SessionRecord;
  /** A stored session opened from the history (no save on opening) rather than a finished recording. */
  openedFromHistory: boolean;
  onBack: () => void;
  /** A session opened from a list: the detail bar with its pager, and Escape to close it. */
  detail?: {
    pager: PagerState | null;
    /** Opens another item of the list; called once what was typed here is written. */
    onMove: (item: PagerItem, direction: 'newer' | 'older') => void;
    focus?: 'newer' | 'older' | null;
  };
}

/**
 * Events of older sessions may lack an id; the screen gives them one so that
 * each can be selected and corrected. The list is stored only when corrected.
 */
function withEventIds(session: SessionRecord): SessionRecord {
  const events = session.frequencyEvents;
  if (!Array.isArray(events) || events.every((e) => !e || typeof e !== 'object' || (typeof (e as Row).id === 'string' && (e as Row).id !== ''))) return session;
  const seen = new Set<string>();
  const named = events.map((e) => {
    if (!e || typeof e !== 'object') return e;
    const id = (e as Row).id;
    const own = typeof id === 'string' && id !== '' && !seen.has(id) ? id : generateUUID();
    seen.add(own);
    return own === id ? e : { ...(e as Row), id: own };
  });
  return { ...session, frequencyEvents: named };
}

/** Keys that a menu, a dialog or a text field has in hand are theirs. */
const ownsEscape = (target: EventTarget | null) =>
  isTextField(target) || !!(target as HTMLElement | null)?.closest?.('[role="menu"], [role="dialog"], [role="alertdialog"], [role="listbox"]');

/** A stored session with refinement questions still open asks them before its results show. */
export default function ResultsScreen(props: ResultsScreenProps) {
  if (!props.openedFromHistory || !hasPendingRefinement(props.session)) return <StoredResults {...props} />;
  return <PendingRefinementGate session={props.session}>{(session) => <StoredResults {...props} session={session} />}</PendingRefinementGate>;
}

function StoredResults({ session: initial, openedFromHistory, onBack, detail }: ResultsScreenProps) {
  const [session, setSessionState] = useState<SessionRecord>(() => withEventIds(initial));
  const setSession = useCallback((next: SessionRecord | ((s: SessionRecord) => SessionRecord)) => {
    setSessionState((s) => (typeof next === 'function' ? next(s) : withEventIds(next)));
  }, []);
  const [libraryFailed, setLibraryFailed] = useState(false);
  // A recorded ABC session's declared tag categories go to the Library once it is saved.
  const onInitialSave = useCallback((_id: string, record: SessionRecord) => {
    if (record.method !== 'ABC' || isDemoMode()) return;
    const tags = (record.abcTags ?? (record.config as Row | undefined)?.abcTags) as RefinableTagSet | undefined;
    void writeDeclaredCategories(tags, record.studentId ? String(record.studentId) : null).then((ok) => !ok && setLibraryFailed(true));
  }, []);
  const save = useResultsSessionSave(initial, {
    onInitialSave,
    openedFromHistory,
    sessionCode: typeof initial.sessionCode === 'string' ? initial.sessionCode : null,
    storedSessionId: openedFromHistory && initial.id ? String(initial.id) : null,
    studentId: initial.studentId ? String(initial.studentId) : null,
    onLoaded: setSession,
  });
  const { saveUpdate, saveUpdateOrThrow, loadSavedSession, sessionId } = save;

  // Writes under way, so that leaving waits for them.
  const inFlight = useRef(new Set<Promise<unknown>>());
  const track = useCallback(<T,>(write: Promise<T>): Promise<T> => {
    inFlight.current.add(write);
    const done = () => inFlight.current.delete(write);
    write.then(done, done);
    return write;
  }, []);
  const settle = useCallback(async () => {
    while (inFlight.current.size > 0) await Promise.allSettled([...inFlight.current]);
  }, []);
  const writeOrThrow = useCallback((changes: Row) => track(saveUpdateOrThrow(changes)), [saveUpdateOrThrow, track]);
  const patchAbcEntry = useCallback(
    (entryId: string, patch: (entry: Row) => Row | null) => track(save.patchAbcEntry(entryId, patch)),
    [save.patchAbcEntry, track], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // A correction shows at once; its write follows in the queue.
  const apply = useCallback(
    (changes: Row) => {
      setSession((s) => ({ ...s, ...changes }));
      return track(saveUpdate(changes));
    },
    [saveUpdate, setSession, track],
  );

  // The event list of a frequency session: each change is numbered and written
  // at once or after a held key's pause; leaving writes the newest list.
  const latestWrite = useRef(writeOrThrow);
  latestWrite.current = writeOrThrow;
  const saver = useMemo(() => createEventListSaver((events) => latestWrite.current({ frequencyEvents: events })), []);
  const eventsShown = useRef<unknown>(session.frequencyEvents);
  eventsShown.current = session.frequencyEvents;
  const editEvents = useCallback(
    (operation: (events: unknown) => EventListChange) => {
      const change = operation(eventsShown.current);
      eventsShown.current = change.events;
      setSession((s) => ({ ...s, frequencyEvents: change.events }));
      saver.change(change.events, change.mode);
    },
    [saver, setSession],
  );
  // A trim is planned on what is stored: a held-back list is written first.
  const readSavedRow = useCallback(async () => {
    await saver.flush().catch(() => undefined);
    return save.readSavedRow();
  }, [saver, save.readSavedRow]); // eslint-disable-line react-hooks/exhaustive-deps
  const reload = useCallback(async () => {
    if (sessionId) await loadSavedSession(sessionId);
  }, [loadSavedSession, sessionId]);

  // Text still being typed when the screen is left is written first; a failed write keeps the screen.
  const writeDraft = useCallback(
    async (changes: Row) => {
      await writeOrThrow(changes);
      setSession((s) => ({ ...s, ...changes }));
    },
    [writeOrThrow, setSession],
  );
  const steps: LeaveStep[] = useMemo(() => [{ pending: saver.pending, flush: saver.flush, discard: saver.discard, texts: FREQUENCY_TEXTS }], [saver]);
  const guard = useLeaveGuard(writeDraft, { busy: () => inFlight.current.size > 0, settle, steps });
  const { draft, leave } = guard;
  const back = useCallback(() => void leave(onBack), [leave, onBack]);
  const onMove = detail?.onMove;
  const move = useCallback((item: PagerItem, direction: 'newer' | 'older') => onMove && void leave(() => onMove(item, direction)), [leave, onMove]);

  // The write-up is composed over the results; closing it writes what is still unwritten first.
  // `insert`: a text the write-up takes in as it opens (the data-based summary).
  const [composing, setComposing] = useState<{ insert: string | null } | null>(null);
  const openWriteUp = useCallback((insert?: string) => setComposing({ insert: insert ?? null }), []);
  const closeWriteUp = useCallback(() => void leave(() => setComposing(null)), [leave]);

  // Escape closes the write-up being composed, else a session opened from a list, unless something in front of it takes the key.
  const closesOnEscape = !!detail || composing;
  useEffect(() => {
    if (!closesOnEscape) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || ownsEscape(event.target)) return;
      event.preventDefault();
      if (composing) closeWriteUp();
      else back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [closesOnEscape, composing, closeWriteUp, back]);

  const edits: ResultsEdits = useMemo(
    () => ({
      apply,
      saveUpdateOrThrow: writeOrThrow,
      patchAbcEntry,
      readSavedRow,
      reload,
      isPaired,
      draft,
      editEvents,
      show: (changes: Row) => setSession((s) => ({ ...s, ...changes })),
    }),
    [apply, writeOrThrow, patchAbcEntry, readSavedRow, reload, draft, editEvents, setSession],
  );
  return (
    <>
      {libraryFailed && (
        <p role="alert" className="cv-results-save-error">
          {CATEGORY_FAILED_TEXT}
        </p>
      )}
      {composing ? (
        <Suspense fallback={<p className="cv-muted">Loading…</p>}>
          <WriteUpScreen session={sessionId ? { ...session, id: sessionId } : session} edits={edits} onClose={closeWriteUp} insert={composing.insert} />
        </Suspense>
      ) : (
        <ResultsView
          session={sessionId ? { ...session, id: sessionId } : session}
          sessionId={sessionId}
          saveError={save.saveError}
          onBack={back}
          edits={edits}
          onOpenWriteUp={openWriteUp}
          detailBar={detail && <SessionDetailBar date={session.date} method={session.method} pager={detail.pager} onBack={back} onMove={move} focus={detail.focus} />}
        />
      )}
      {guard.dialog}
    </>
  );
}
