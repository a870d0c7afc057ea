// A session's write-up, composed over its results: the header that the
// session's detail bar becomes while the write-up is open (back, the status
// control, the save state and what session this is), and the editor. What is
// typed is written to the session shortly after typing stops, and whatever is
// still unwritten when the write-up is left or the application quits is
// written on the way out.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { observationIntroduction } from '../../domain/results/findings/writeUpEvidence';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import { sessionWindow, spanText } from '../../domain/results/sessionTimes';
import { methodText } from '../../domain/sessions/history';
import type { Editor } from '@tiptap/core';
import WriteUpEditor, { insertTextAtCursor } from './WriteUpEditor';
import { WriteUpEditorAi } from './WriteUpEditorAi';
import { AbcResultsSection, type AbcWriteUpRail } from '../abc';
import { coloredBehaviors } from '../../domain/results/behaviorColors';
import { writeUpContextOf } from './writeUpContext';
import { TourCloser, WriteUpTourAutoStart } from '../onboarding';
import { hasUnsupportedContent, plainTextOf, storedWriteUp, withTextAppended, writeUpChanges, type WriteUpDoc } from './writeUpDocument';
import { ObservationDraftStatus, useObservationDrafting } from './observationDrafting';
import './writeup.css';

/** Typing pauses this long before what was typed is written. */
export const WRITE_UP_SAVE_DELAY_MS = 800;
/** The key under which the unwritten write-up waits for the way out. */
const DRAFT_KEY = 'writeUp';

export const FINALIZE_LABEL = 'Finalize';
export const FINALIZE_TITLE = 'Makes this write-up read-only. You can reopen it to edit.';
export const FINAL_LABEL = 'Final · read-only';
export const REOPEN_LABEL = 'Reopen to edit';
export const UNSUPPORTED_TEXT = 'This write-up holds content that this editor can’t show, so it is shown as text and left unchanged.';

type SaveState = 'Saved' | 'Saving…' | 'Save failed';

export interface WriteUpScreenProps {
  session: SessionRecord;
  edits: ResultsEdits;
  /** Closes the write-up; the caller writes what is still unwritten first. */
  onClose: () => void;
  /** A text put at the end of the write-up as it opens, once; none when left out. */
  insert?: string | null;
}

/** Student, method, clock span and length, as the header's line shows the session. */
function sessionLine(session: SessionRecord, observedSec: number): string {
  const name = isText(session.studentName) && session.studentName.trim() ? session.studentName.trim() : 'Unknown student';
  const window = session.dateOnly === true ? null : sessionWindow(session);
  const span = window && window.endMs > window.startMs ? spanText(window.startMs, window.endMs) : null;
  const minutes = observedSec > 0 ? `${Math.round(observedSec / 60)} min` : null;
  return [name, methodText(session.method), span, minutes].filter((x): x is string => !!x).join(' · ');
}

/** Escape in a text field belongs to the field; elsewhere it closes the write-up. */
const isTextField = (target: EventTarget) =>
  target instanceof HTMLElement && (target.isContentEditable || target.closest('input, textarea, select, [contenteditable="true"]') !== null);

export default function WriteUpScreen({ session, edits, onClose, insert = null }: WriteUpScreenProps) {
  const results = useMemo(() => buildSessionResults(session), [session]);
  const context = useMemo(() => writeUpContextOf(results, session), [results, session]);
  // The document the editor starts from; later changes of the session come from the editor itself.
  const [initialDoc] = useState<WriteUpDoc>(() => storedWriteUp(session.writeUpDraft, session.writeUpPlainText));
  // Editing such a document would drop what the editor cannot hold, so it is only shown.
  const [unsupported] = useState(() => hasUnsupportedContent(initialDoc));
  const status = session.writeUpStatus === 'complete' ? 'complete' : 'draft';
  // A text handed over on opening is put after what the write-up holds, once, and written like anything typed.
  const [startDoc] = useState<WriteUpDoc>(() => (insert && !unsupported && status !== 'complete' ? withTextAppended(initialDoc, insert) : initialDoc));
  const [saveState, setSaveState] = useState<SaveState>('Saved');
  const [statusSaving, setStatusSaving] = useState(false);

  const pending = useRef<Row | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);
  const editsRef = useRef(edits);
  editsRef.current = edits;

  const flush = useCallback(async (): Promise<boolean> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const changes = pending.current;
    if (!changes) return true;
    try {
      await editsRef.current.saveUpdateOrThrow(changes);
    } catch {
      if (live.current) setSaveState('Save failed');
      return false;
    }
    editsRef.current.show(changes);
    // Text typed while this write was under way is still waiting for its own.
    if (pending.current === changes) {
      pending.current = null;
      editsRef.current.draft?.(DRAFT_KEY, null);
      if (live.current) setSaveState('Saved');
    }
    return true;
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const onChange = useCallback(
    (doc: WriteUpDoc) => {
      const changes: Row = writeUpChanges(doc);
      if (!isText(session.writeUpStatus) || session.writeUpStatus === '') changes.writeUpStatus = 'draft';
      pending.current = changes;
      // Held for the way out at once, so leaving before the pause still writes it.
      editsRef.current.draft?.(DRAFT_KEY, changes);
      setSaveState('Saving…');
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => void flush(), WRITE_UP_SAVE_DELAY_MS);
    },
    [flush, session.writeUpStatus],
  );

  // The text put in on opening is written as typing would write it.
  useEffect(() => {
    if (startDoc !== initialDoc) onChange(startDoc);
    // Only the document the screen opened with.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const setStatus = useCallback(
    async (next: 'complete' | 'draft') => {
      setStatusSaving(true);
      try {
        if (!(await flush())) return;
        await editsRef.current.saveUpdateOrThrow({ writeUpStatus: next });
        editsRef.current.show({ writeUpStatus: next });
      } catch {
        if (live.current) setSaveState('Save failed');
      } finally {
        if (live.current) setStatusSaving(false);
      }
    },
    [flush],
  );

  const introduction = useCallback(() => observationIntroduction(context), [context]);
  // An ABC session's entries stand beside the editor, to be quoted into the write-up at its cursor or written up by the local model.
  const editor = useRef<Editor | null>(null);
  // The same editor as state, for the AI actions on its selection.
  const [readyEditor, setReadyEditor] = useState<Editor | null>(null);
  const onEditorReady = useCallback((ready: Editor) => {
    editor.current = ready;
    setReadyEditor(ready);
  }, []);
  const aiSession = useMemo(
    () => ({ id: String(session.id), studentId: isText(session.studentId) ? session.studentId : null, studentName: isText(session.studentName) ? session.studentName : null }),
    [session.id, session.studentId, session.studentName],
  );
  const abcRail = session.method === 'ABC' && Array.isArray(session.abcEntries) && session.abcEntries.length > 0 && !unsupported;
  const behaviors = useMemo(() => coloredBehaviors(session.behaviors), [session.behaviors]);
  const drafting = useObservationDrafting(session, readyEditor, status === 'complete' || unsupported);
  const rail: AbcWriteUpRail = useMemo(
    () => ({ readOnly: status === 'complete', onQuote: (text: string) => void (editor.current && insertTextAtCursor(editor.current, text)), ...drafting.rail }),
    [status, drafting.rail],
  );
  const observed = typeof results.config === 'object' && results.config ? Number((results.config as Row).duration ?? 0) : 0;

  return (
    <section className="cv-writeup" aria-label="Write-up" onKeyDown={(e) => {
        if (e.key !== 'Escape' || e.defaultPrevented || isTextField(e.target)) return;
        e.preventDefault();
        onClose();
      }}>
      <header className="cv-writeup-head">
        <button type="button" className="cv-button" onClick={onClose}>
          Back
        </button>
        {status === 'complete' ? (
          <span className="cv-writeup-status" data-tour="tour-writeup-status">
            <span>{FINAL_LABEL}</span>
            <button type="button" className="cv-button" disabled={statusSaving} onClick={() => void setStatus('draft')}>
              {REOPEN_LABEL}
            </button>
          </span>
        ) : (
          <button type="button" className="cv-button cv-primary" data-tour="tour-writeup-status" title={FINALIZE_TITLE} disabled={statusSaving} onClick={() => void setStatus('complete')}>
            {FINALIZE_LABEL}
          </button>
        )}
        <span className="cv-writeup-save" role="status">
          {saveState}
        </span>
        <p className="cv-writeup-line" data-tour="tour-writeup-provenance">
          {sessionLine(session, observed)}
        </p>
      </header>
      <ObservationDraftStatus drafting={drafting.state} />
      {unsupported ? (
        <>
          <p role="note" className="cv-writeup-notice">
            {UNSUPPORTED_TEXT}
          </p>
          <div className="cv-writeup-document" role="document" aria-label="Write-up">
            {plainTextOf(initialDoc)
              .split('\n\n')
              .map((text, i) => (
                <p key={i}>{text}</p>
              ))}
          </div>
        </>
      ) : (
        <div className={abcRail ? 'cv-writeup-compose' : undefined}>
          <div className="cv-writeup-main">
            <WriteUpEditor initialDoc={startDoc} readOnly={status === 'complete'} introduction={introduction} onChange={onChange} onReady={onEditorReady} />
            {isText(session.id) && <WriteUpEditorAi editor={readyEditor} session={aiSession} surface="writeup-observation" readOnly={status === 'complete'} />}
          </div>
          {abcRail && (
            <aside className="cv-writeup-rail" aria-label="Session data" data-tour="tour-writeup-record">
              <AbcResultsSection session={session} sessionId={isText(session.id) ? session.id : null} behaviors={behaviors} edits={edits} rail={rail} />
            </aside>
          )}
        </div>
      )}
      <WriteUpTourAutoStart />
      <TourCloser />
    </section>
  );
}
