// The frame of the written recording screens: the student, the method and
// the clock always in view at the top; Start/Pause, End and Discard at the
// bottom; the frame's own keys; and the End and Discard questions.
import { useEffect, useState, type ReactNode } from 'react';
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { interpretKey } from './input';
import { formatClock, isTextField } from './recordingFormat';
import type { ScreenRun } from './useScreenRun';
import './recording.css';
import './recordingWritten.css';

export interface RecordingFrameProps {
  label: string;
  studentName: string;
  method: string;
  run: ScreenRun;
  /** The planned length in seconds, shown beside the clock as a guide. */
  planned?: number | null;
  headerExtra?: ReactNode;
  footerExtra?: ReactNode;
  saveError?: string | null;
  onUndo?: () => void;
  onAddNote?: () => void;
  onEnd: () => void;
  onDiscard: () => void;
  children: ReactNode;
}

export function RecordingFrame({ label, studentName, method, run, planned = null, headerExtra, footerExtra, saveError, onUndo, onAddNote, onEnd, onDiscard, children }: RecordingFrameProps) {
  const [confirm, setConfirm] = useState<null | 'end' | 'discard'>(null);
  const { clock, running, finished } = run;

  useEffect(() => {
    if (finished || confirm) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
      const meaning = interpretKey(
        { key: event.key, ctrlKey: event.ctrlKey || event.metaKey, shiftKey: event.shiftKey, altKey: event.altKey, inTextField: isTextField(event.target) },
        { behaviorKeys: [], behaviorNames: [], running: run.running },
      );
      if (!meaning) return;
      if (meaning.kind === 'command') {
        // A focused button keeps its own Space.
        if (target?.closest?.('button')) return;
        event.preventDefault();
        run.togglePlayPause();
        return;
      }
      if (meaning.action === 'undo' && onUndo) {
        event.preventDefault();
        onUndo();
      } else if (meaning.action === 'end') {
        event.preventDefault();
        setConfirm('end');
      } else if (meaning.action === 'addNote' && onAddNote) {
        event.preventDefault();
        onAddNote();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [finished, confirm, run, onUndo, onAddNote]);

  const transport = running ? ' Pause' : clock.started ? 'Resume' : 'Start';
  return (
    <section className="cv-screen cv-rec cv-rec-written" aria-label={label}>
      <header className="cv-rec-top">
        <span className="cv-rec-student">{studentName || '[Student]'}</span>
        <span className="cv-rec-method">{method}</span>
        {headerExtra}
        <span className="cv-rec-elapsed" aria-label="Elapsed time">
          {formatClock(clock.elapsed)}
          {planned ? ` / ${formatClock(planned)}` : ''}
        </span>
        {clock.started && !running && !finished && <span className="cv-rec-paused">Paused</span>}
      </header>
      {saveError && (
        <p className="cv-rec-banner" role="alert">
          <span aria-hidden="true">⚠</span> Auto-save failed. Your data may not be saved. Keep the session open.
        </p>
      )}
      {children}
      <footer className="cv-rec-bar">
        <button type="button" className="cv-rec-primary" onClick={run.togglePlayPause} disabled={finished}>
          {transport}
        </button>
        <button type="button" onClick={() => setConfirm('end')} disabled={finished}> End</button>
        <button type="button" onClick={() => setConfirm('discard')} disabled={finished}>Discard</button>
        {footerExtra}
        <span className="cv-rec-hint"><kbd>N</kbd> add note · <kbd>Ctrl+/</kbd> all shortcuts</span>
      </footer>
      <AlertDialog.Root open={confirm !== null} onOpenChange={(open) => !open && setConfirm(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="cv-rec-overlay" />
          <AlertDialog.Content className="cv-rec-dialog">
            <AlertDialog.Title>{confirm === 'discard' ? 'Discard observation?' : 'End observation?'}</AlertDialog.Title>
            <AlertDialog.Description>
              {confirm === 'discard'
                ? 'This will permanently discard all data from this session. This cannot be undone.'
                : 'Recording will stop. Next, choose whether to review results or save this session for later.'}
            </AlertDialog.Description>
            <div className="cv-rec-bar">
              <AlertDialog.Cancel asChild>
                <button type="button">Cancel</button>
              </AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <button type="button" className="cv-rec-primary" onClick={() => (confirm === 'discard' ? onDiscard() : onEnd())}>
                  {confirm === 'discard' ? 'Discard' : 'End Session'}
                </button>
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </section>
  );
}

/** The session context ("sessionNotes"): Enter or Escape leaves the field. */
export function ContextField({ value, onChange, placeholder = 'Setting, conditions, activity...' }: { value: string; onChange: (text: string) => void; placeholder?: string }) {
  return (
    <label className="cv-rec-context">
      <span>Context</span>
      <input
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === 'Escape') {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
      />
    </label>
  );
}

/** Voice notes come from the paired phone; until one is connected the control says so. */
export function VoiceClipControl({ onOpenSettings }: { onOpenSettings?: () => void }) {
  return (
    <div className="cv-rec-voice" role="status" aria-label="Voice notes">
      <span className="cv-rec-voice-title">Voice notes</span>
      <span className="cv-rec-muted">Phone not connected.</span>
      {onOpenSettings && (
        <button type="button" className="cv-rec-link" onClick={onOpenSettings}>
          Set up phone
        </button>
      )}
    </div>
  );
}
