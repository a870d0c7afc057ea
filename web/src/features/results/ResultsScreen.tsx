// The results of one session together with its saves: a finished recording is
// saved once when its results first show, and every correction made on the
// screen is written at once as a partial update of the stored session.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { isDemoMode, type Row } from '../../data/runtime';
import type { RefinableTagSet } from '../abc/refinement';
import { CATEGORY_FAILED_TEXT, writeDeclaredCategories } from '../recording/declaredCategories';
import ResultsView, { type ResultsEdits } from './ResultsView';
import { useResultsSessionSave } from './useResultsSessionSave';
import { useLeaveGuard } from './LeaveGuard';
import { storage } from '../../data/storage';
import { isTextField } from '../recording/RecordingFrame';
import { SessionDetailBar } from './SessionDetailBar';
import type { PagerItem, PagerState } from './sessionPager';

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

/** Keys that a menu, a dialog or a text field has in hand are theirs. */
const ownsEscape = (target: EventTarget | null) =>
  isTextField(target) || !!(target as HTMLElement | null)?.closest?.('[role="menu"], [role="dialog"], [role="alertdialog"], [role="listbox"]');

export default function ResultsScreen({ session: initial, openedFromHistory, onBack, detail }: ResultsScreenProps) {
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
  const { saveUpdate, saveUpdateOrThrow, patchAbcEntry, readSavedRow, loadSavedSession, sessionId } = save;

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
  const onMove = detail?.onMove;
  const move = useCallback((item: PagerItem, direction: 'newer' | 'older') => onMove && void leave(() => onMove(item, direction)), [leave, onMove]);

  // Escape closes a session opened from a list, unless something in front of it takes the key.
  const closesOnEscape = !!detail;
  useEffect(() => {
    if (!closesOnEscape) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || ownsEscape(event.target)) return;
      event.preventDefault();
      back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [closesOnEscape, back]);

  const edits: ResultsEdits = useMemo(
    () => ({ apply, saveUpdateOrThrow, patchAbcEntry, readSavedRow, reload, isPaired, draft, show: (changes: Row) => setSession((s) => ({ ...s, ...changes })) }),
    [apply, saveUpdateOrThrow, patchAbcEntry, readSavedRow, reload, draft],
  );
  return (
    <>
      {libraryFailed && (
        <p role="alert" className="cv-results-save-error">
          {CATEGORY_FAILED_TEXT}
        </p>
      )}
      <ResultsView
        session={sessionId ? { ...session, id: sessionId } : session}
        sessionId={sessionId}
        saveError={save.saveError}
        onBack={back}
        edits={edits}
        detailBar={detail && <SessionDetailBar date={session.date} method={session.method} pager={detail.pager} onBack={back} onMove={move} focus={detail.focus} />}
      />
      {guard.dialog}
    </>
  );
}
