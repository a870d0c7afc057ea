// What the observer sees once a recording has ended: how much was recorded and
// over what span, the session's context to finish, the ABC refinement where
// tags still need it, and the two ways on: the results, or saving for later.
// Nothing typed here is lost: a failed save keeps the view, the slot and the text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { generateUUID } from '../../data/runtime';
import type { AbcCategory } from '../../domain/abc/catalogue';
import { pendingRefinements, type RefinableEntry, type RefinableTagSet } from '../../domain/abc/refinement';
import { findMethod, lookupMethod, resolveMethodAlias } from '../../data/records/methods';
import { formatClock } from '../../domain/recording/clock';
import { RefineTagsDialog } from './RefineTagsDialog';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { CATEGORY_FAILED_TEXT, writeDeclaredCategories, writeLibraryCategory } from '../../domain/recording/declaredCategories';
import { clearRecordingSlot, keepNotesInSlot } from './recovery';
import { saveRecordedSession, wallClockSpan, type BuildSessionOptions } from '../../domain/recording/sessionRecord';
import { useTypingSettle } from './typingSettle';
import './completion.css';

export const SAVE_FAILED_TEXT =
  'Couldn’t save this observation. Try saving again. If you quit, Corvane will offer to recover it the next time you open the app.';
export { CATEGORY_FAILED_TEXT };

/** The count the view shows for a method, with its label. */
export function completedCount(recording: FinishedRecording): { count: number; label: string } {
  const method = String(resolveMethodAlias(recording.config.method));
  const size = (list: unknown) => (Array.isArray(list) ? list.length : 0);
  if (findMethod(method)?.usesIntervalGrid) return { count: size(recording.data), label: 'Intervals' };
  switch (method) {
    case 'FREQUENCY': {
      const events = Array.isArray(recording.frequencyEvents) ? recording.frequencyEvents : [];
      return { count: events.filter((e) => (e as { subject?: unknown })?.subject !== 'peer').length, label: 'Marks' };
    }
    case 'ABC':
      return { count: size(recording.abcEntries), label: 'Entries' };
    case 'ANECDOTAL':
      return { count: size(recording.narrativeEntries), label: 'Entries' };
    case 'DURATION':
      return { count: size(recording.durationEntries), label: 'Episodes' };
    case 'LATENCY':
      return { count: size(recording.latencyEntries), label: 'Trials' };
    default:
      return { count: 0, label: 'Entries' };
  }
}

/** The span shown as "Duration": first start to finish with pauses, else the observed seconds, else the elapsed. */
export function shownDurationSeconds(recording: FinishedRecording): number {
  const span = wallClockSpan(recording);
  const observed = typeof recording.observedSeconds === 'number' && Number.isFinite(recording.observedSeconds) ? recording.observedSeconds : null;
  return Math.max(0, Math.round(span ?? observed ?? recording.elapsed));
}

const clockTime = (ms: number) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });

export interface CompletionViewProps {
  recording: FinishedRecording;
  demo: boolean;
  /** "View Results": the results screen takes the recording over and saves it. */
  onViewResults: (recording: FinishedRecording) => void;
  /** Saved for later: back to the student's page. */
  onSaved: () => void;
  save?: (recording: FinishedRecording, options: BuildSessionOptions) => Promise<string>;
  clearSlot?: () => Promise<void>;
  writeCategory?: (id: string, category: AbcCategory, studentId: string | null) => Promise<unknown>;
  /** Keeps the typed context with the recording's slot until it is saved. */
  keepNotes?: (notes: string) => Promise<void>;
}

export const NOTES_KEEP_DELAY_MS = 1000;

export function CompletionView({
  recording,
  demo,
  onViewResults,
  onSaved,
  save = (r, o) => saveRecordedSession(r, o),
  clearSlot = clearRecordingSlot,
  writeCategory = writeLibraryCategory,
  keepNotes = keepNotesInSlot,
}: CompletionViewProps) {
  const config = recording.config;
  const method = String(resolveMethodAlias(config.method));
  const abc = method === 'ABC';
  // The id is made once, when the view opens: a retried save writes the same session.
  const [sessionId] = useState(() => generateUUID());
  const [notes, setNotes] = useState(() => (typeof recording.sessionNotes === 'string' ? recording.sessionNotes : typeof config.context === 'string' ? config.context : ''));
  const [refined, setRefined] = useState(() => ({
    entries: (Array.isArray(recording.abcEntries) ? recording.abcEntries : []) as RefinableEntry[],
    abcTags: (config.abcTags ?? { antecedents: [], consequences: [] }) as RefinableTagSet,
  }));
  const steps = useMemo(
    () => (abc ? pendingRefinements(refined.entries, refined.abcTags.consequences.map((t) => t.id), refined.abcTags) : []),
    [abc, refined],
  );
  const [refining, setRefining] = useState(() => steps.length > 0);
  const [phase, setPhase] = useState<'idle' | 'saving' | 'failed' | 'categoriesFailed'>('idle');
  const primary = useRef<HTMLButtonElement>(null);
  // Every way out takes the context as the field holds it, once typing still on its way has landed.
  const field = useRef<HTMLTextAreaElement>(null);
  const settle = useTypingSettle(field);
  const fieldText = () => field.current?.value ?? notes;

  // The typed context goes into the slot a second after each change; a save
  // first lets the copy in flight land, so that it can never follow the clear.
  const keepTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const keeping = useRef<Promise<void>>(Promise.resolve());
  const typed = useRef(false);
  const latestNotes = useRef(notes);
  latestNotes.current = notes;
  // Leaving the view some other way, or the page going away, writes a pending copy at once.
  useEffect(() => {
    const flush = () => {
      if (keepTimer.current === null) return;
      clearTimeout(keepTimer.current);
      keepTimer.current = null;
      const text = latestNotes.current;
      keeping.current = keeping.current.then(() => keepNotes(text)).catch((error: unknown) => console.error('Session auto-save failed:', error));
    };
    const onHidden = () => document.visibilityState === 'hidden' && flush();
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onHidden);
      flush();
    };
  }, [keepNotes]);
  useEffect(() => {
    if (!typed.current) return undefined;
    keepTimer.current = setTimeout(() => {
      keepTimer.current = null;
      keeping.current = keeping.current
        .then(() => keepNotes(notes))
        .catch((error: unknown) => console.error('Session auto-save failed:', error));
    }, NOTES_KEEP_DELAY_MS);
    return () => {
      if (keepTimer.current !== null) clearTimeout(keepTimer.current);
      keepTimer.current = null;
    };
  }, [notes, keepNotes]);
  const stopKeeping = () => {
    if (keepTimer.current !== null) clearTimeout(keepTimer.current);
    keepTimer.current = null;
    typed.current = false;
    return keeping.current;
  };
  useEffect(() => {
    if (!refining) primary.current?.focus();
  }, [refining]);

  const editedWith = (sessionNotes: string): FinishedRecording => ({
    ...recording,
    sessionNotes,
    ...(abc ? { abcEntries: refined.entries, config: { ...config, abcTags: refined.abcTags as never } } : {}),
  });
  const edited = editedWith(notes);

  const reviewLater = async () => {
    if (phase === 'saving') return;
    const text = fieldText();
    setPhase('saving');
    await stopKeeping();
    try {
      await save(editedWith(text), { id: sessionId, sessionNotes: text });
    } catch (error) {
      console.error('Failed to save session on Review Later:', error);
      setPhase('failed');
      // The slot stays for the recovery: it gets the context as typed so far.
      typed.current = true;
      keeping.current = keeping.current.then(() => keepNotes(text)).catch((keepError: unknown) => console.error('Session auto-save failed:', keepError));
      return;
    }
    try {
      await clearSlot();
    } catch (error) {
      console.error('Failed to clear crash-recovery slot after save:', error);
    }
    if (abc && !demo) {
      const studentId = typeof config.studentId === 'string' ? config.studentId : null;
      if (!(await writeDeclaredCategories(refined.abcTags, studentId, writeCategory))) {
        setPhase('categoriesFailed');
        return;
      }
    }
    onSaved();
  };
  const viewResults = () => {
    void stopKeeping();
    onViewResults(editedWith(fieldText()));
  };
  // The way out pressed runs with this render's state once the typing has settled.
  const exits = useRef({ viewResults, reviewLater });
  exits.current = { viewResults, reviewLater };

  const { count, label } = completedCount(edited);
  const seconds = shownDurationSeconds(recording);
  const span =
    typeof recording.startTime === 'number' && typeof recording.endTime === 'number'
      ? `${clockTime(recording.startTime)} – ${clockTime(recording.endTime)}`
      : 'elapsed';
  const saving = phase === 'saving';

  return (
    <section className="cv-screen cv-done" aria-labelledby="cv-done-title">
      <header className="cv-done-head">
        <h1 id="cv-done-title">Session complete</h1>
        <p className="cv-done-who">
          <strong>{config.studentName || '[Student]'}</strong> · {lookupMethod(method).name}
        </p>
      </header>
      {demo && <p className="cv-done-demo" role="status">Demo mode: observation not kept</p>}

      <dl className="cv-done-figures">
        <div>
          <dt>{label}</dt>
          <dd>
            <span className="cv-done-figure">{count}</span> <span className="cv-done-unit">completed</span>
          </dd>
        </div>
        <div>
          <dt>Duration</dt>
          <dd>
            <span className="cv-done-figure">{formatClock(seconds)}</span>
            <span className="cv-done-span">{span}</span>
          </dd>
        </div>
      </dl>

      <label className="cv-done-context">
        <span>Context</span>
        <textarea
          ref={field}
          value={notes}
          rows={3}
          placeholder="Setting, conditions, activity..."
          // Once the save has begun, nothing typed here could reach it.
          readOnly={saving || phase === 'categoriesFailed'}
          onKeyDown={settle.onKeyDown}
          onChange={(e) => {
            typed.current = true;
            setNotes(e.target.value);
          }}
        />
      </label>

      {abc && steps.length > 0 && (
        <button type="button" className="cv-done-secondary" onClick={() => setRefining(true)}>
          Refine tags
        </button>
      )}

      {phase === 'failed' && (
        <p className="cv-done-error" role="alert">
          {SAVE_FAILED_TEXT}
        </p>
      )}
      {phase === 'categoriesFailed' && (
        <p className="cv-done-error" role="alert">
          {CATEGORY_FAILED_TEXT}
        </p>
      )}

      <div className="cv-done-actions">
        {phase === 'categoriesFailed' ? (
          <button type="button" ref={primary} className="cv-done-primary" onClick={onSaved}>
            Back to student
          </button>
        ) : (
          <>
            <button
              type="button"
              ref={primary}
              className="cv-done-primary"
              disabled={saving}
              onMouseDown={settle.holdFocus}
              onClick={() => settle.whenSettled(() => exits.current.viewResults())}
            >
              View Results
            </button>
            <button
              type="button"
              className="cv-done-secondary"
              disabled={saving}
              aria-busy={saving || undefined}
              onMouseDown={settle.holdFocus}
              onClick={() => settle.whenSettled(() => void exits.current.reviewLater())}
            >
              {saving ? 'Saving...' : phase === 'failed' ? 'Retry save' : 'Review later'}
            </button>
          </>
        )}
      </div>

      {refining && steps.length > 0 && (
        <RefineTagsDialog
          state={refined}
          steps={steps}
          onChange={setRefined}
          onClose={() => setRefining(false)}
        />
      )}
    </section>
  );
}
