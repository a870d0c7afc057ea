// Before the results of a returned session first show, the refinement
// questions left open on the phone are asked; the results then open with the
// answers in place. Nothing here blocks the results for good: a failed read
// opens them as stored, a failed save says the questions will come back.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { isDemoMode, type Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import type { RefinementState } from '../../domain/abc/refinement';
import { CATEGORY_FAILED_TEXT, writeDeclaredCategories } from '../../domain/recording/declaredCategories';
import { RefineTagsDialog } from '../recording';
import { hasPendingRefinement, openPendingSteps, PENDING_SAVE_FAILED_TEXT, type PendingRefinement } from './pendingRefinement';

type Gate =
  | { phase: 'reading' }
  | { phase: 'asking'; session: SessionRecord; pending: PendingRefinement }
  | { phase: 'saving' }
  | { phase: 'open'; session: SessionRecord; notice: string | null };

export function PendingRefinementGate({ session, children }: { session: SessionRecord; children: (session: SessionRecord) => ReactNode }) {
  const needed = hasPendingRefinement(session);
  const [gate, setGate] = useState<Gate>(() => (needed ? { phase: 'reading' } : { phase: 'open', session, notice: null }));
  const [answers, setAnswersState] = useState<RefinementState | null>(null);
  // The dialog reports its last answer and closes in one go: the close reads the answer from here.
  const latestAnswers = useRef<RefinementState | null>(null);
  const setAnswers = (next: RefinementState) => {
    latestAnswers.current = next;
    setAnswersState(next);
  };
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const show = (next: Gate) => live.current && setGate(next);

  useEffect(() => {
    if (!needed) return;
    void (async () => {
      let stored: SessionRecord | null = null;
      try {
        stored = session.id ? ((await storage.sessions.get(String(session.id))) as SessionRecord | null) : null;
      } catch (error) {
        console.error('[refine] reading the pending refine questions failed:', error);
      }
      if (!stored) return show({ phase: 'open', session, notice: null });
      const pending = openPendingSteps(stored);
      if (pending.steps.length > 0) {
        setAnswers({ entries: pending.entries, abcTags: pending.abcTags });
        return show({ phase: 'asking', session: stored, pending });
      }
      // Every listed question was answered some other way: nothing is left to ask.
      const cleared = { ...stored, refinementPending: null };
      show({ phase: 'open', session: cleared, notice: null });
      storage.sessions.update(String(stored.id), { refinementPending: null }).catch((error: unknown) => console.error('[refine] saving the pending refine answers failed:', error));
    })();
    // Read once, for the session the results were opened on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const finish = async (asked: SessionRecord, refined: RefinementState) => {
    show({ phase: 'saving' });
    const changes: Row = { abcEntries: refined.entries, abcTags: refined.abcTags, refinementPending: null };
    try {
      await storage.sessions.update(String(asked.id), changes);
    } catch (error) {
      console.error('[refine] saving the pending refine answers failed:', error);
      return show({ phase: 'open', session: asked, notice: PENDING_SAVE_FAILED_TEXT });
    }
    const studentId = asked.studentId ? String(asked.studentId) : null;
    const written = isDemoMode() ? true : await writeDeclaredCategories(refined.abcTags, studentId);
    show({ phase: 'open', session: { ...asked, ...changes }, notice: written ? null : CATEGORY_FAILED_TEXT });
  };

  if (gate.phase === 'open') {
    return (
      <>
        {gate.notice && (
          <p role="alert" className="cv-results-save-error">
            {gate.notice}
          </p>
        )}
        {children(gate.session)}
      </>
    );
  }
  if (gate.phase === 'asking' && answers) {
    return <RefineTagsDialog state={answers} steps={gate.pending.steps} onChange={setAnswers} onClose={() => void finish(gate.session, latestAnswers.current ?? answers)} />;
  }
  return (
    <p className="cv-muted" aria-busy="true">
      {gate.phase === 'saving' ? 'Saving your answers…' : 'Opening the results…'}
    </p>
  );
}
