// The results of one session together with its saves: a finished recording is
// saved once when its results first show, and every correction made on the
// screen is written at once as a partial update of the stored session.
import { lazy, Suspense, useCallback, useMemo, useState } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { isDemoMode, type Row } from '../../data/runtime';
import type { RefinableTagSet } from '../abc/refinement';
import { CATEGORY_FAILED_TEXT, writeDeclaredCategories } from '../recording/declaredCategories';
import ResultsView, { type ResultsEdits } from './ResultsView';
import { useResultsSessionSave } from './useResultsSessionSave';
import { useLeaveGuard } from './LeaveGuard';
import { storage } from '../../data/storage';

// The editor and its library load only when a write-up is opened.
const WriteUpScreen = lazy(() => import('../writeup/WriteUpScreen'));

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
}

export default function ResultsScreen({ session: initial, openedFromHistory, onBack }: ResultsScreenProps) {
  const [session, setSession] = useState<SessionRecord>(initial);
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
  const { saveUpdate, saveUpdateOrThrow, readSavedRow, loadSavedSession, sessionId } = save;

  // A correction shows at once; its write follows in the queue.
  const apply = useCallback(
    (changes: Row) => {
      setSession((s) => ({ ...s, ...changes }));
      return saveUpdate(changes);
    },
    [saveUpdate],
  );
  const reload = useCallback(async () => {
    if (sessionId) await loadSavedSession(sessionId);
  }, [loadSavedSession, sessionId]);

  // Text still being typed when the screen is left is written first; a failed write keeps the screen.
  const writeDraft = useCallback(
    async (changes: Row) => {
      await saveUpdateOrThrow(changes);
      setSession((s) => ({ ...s, ...changes }));
    },
    [saveUpdateOrThrow],
  );
  const guard = useLeaveGuard(writeDraft);
  const { draft, leave } = guard;
  const back = useCallback(() => void leave(onBack), [leave, onBack]);
  // The write-up is composed over the results; closing it writes what is still unwritten first.
  const [composing, setComposing] = useState(false);
  const openWriteUp = useCallback(() => setComposing(true), []);
  const closeWriteUp = useCallback(() => void leave(() => setComposing(false)), [leave]);

  const edits: ResultsEdits = useMemo(
    () => ({ apply, saveUpdateOrThrow, readSavedRow, reload, isPaired, draft, show: (changes: Row) => setSession((s) => ({ ...s, ...changes })) }),
    [apply, saveUpdateOrThrow, readSavedRow, reload, draft],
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
          <WriteUpScreen session={sessionId ? { ...session, id: sessionId } : session} edits={edits} onClose={closeWriteUp} />
        </Suspense>
      ) : (
        <ResultsView
          session={sessionId ? { ...session, id: sessionId } : session}
          sessionId={sessionId}
          saveError={save.saveError}
          onBack={back}
          edits={edits}
          onOpenWriteUp={openWriteUp}
        />
      )}
      {guard.dialog}
    </>
  );
}
