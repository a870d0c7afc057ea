// The frame of the written recording screens: the shared top and bottom
// bars around the recording area, the frame's own keys, and the End and
// Discard questions.
import { useEffect, useState, type ReactNode } from 'react';
import { definedBehaviors, FrameExtrasLayer, MaskedInput, useFrameExtras, type ScreenShortcut } from './frameExtras';
import { interpretKey } from '../../domain/recording/input';
import {
  ConfirmDialog, DISCARD_WORDING, END_WORDING, isTextField, RecordingBottomBar, RecordingTopBar, SaveErrorBanner,
} from './RecordingFrame';
import type { ScreenRun } from './useScreenRun';
import './recording.css';
import './recordingWritten.css';

export interface WrittenFrameProps {
  label: string;
  studentName: string;
  method: string;
  run: ScreenRun;
  /** The planned length in seconds, shown beside the clock as a guide. */
  planned?: number | null;
  headerExtra?: ReactNode;
  footerExtra?: ReactNode;
  /** Opens Settings at its companion section. */
  onOpenSettings?: () => void;
  saveError?: string | null;
  onUndo?: () => void;
  onAddNote?: () => void;
  onEnd: () => void;
  onDiscard: () => void;
  /** The configured behaviours, for the definitions list. */
  behaviors?: unknown;
  /** The screen's own keys, listed before the frame's. */
  shortcuts?: readonly ScreenShortcut[];
  children: ReactNode;
}

export function WrittenFrame({ label, studentName, method, run, planned = null, headerExtra, footerExtra, saveError = null, onUndo, onAddNote, onEnd, onDiscard, onOpenSettings, behaviors, shortcuts = [], children }: WrittenFrameProps) {
  const [confirm, setConfirm] = useState<null | 'end' | 'discard'>(null);
  const { clock, running, finished } = run;
  const extras = useFrameExtras(studentName);
  const { onFrameAction } = extras;
  const frameDialog = extras.dialog !== null;

  useEffect(() => {
    if (finished || confirm || frameDialog) return undefined;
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
      } else if (onFrameAction(meaning.action)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [finished, confirm, frameDialog, run, onUndo, onAddNote, onFrameAction]);

  const transport = running ? ' Pause' : clock.started ? 'Resume' : 'Start';
  return (
    <FrameExtrasLayer extras={extras} own={shortcuts} behaviors={definedBehaviors(behaviors)}>
    <section className="cv-screen cv-rec cv-rec-written" aria-label={label} {...extras.rootProps}>
      <RecordingTopBar extras={extras} method={method} elapsed={clock.elapsed} plannedSec={planned} paused={clock.started && !running && !finished} finished={finished} onOpenSettings={onOpenSettings}>
        {headerExtra}
      </RecordingTopBar>
      <SaveErrorBanner error={saveError} />
      {children}
      <RecordingBottomBar transport={transport} transportDisabled={finished} onTransport={run.togglePlayPause} onEnd={() => setConfirm('end')} onDiscard={() => setConfirm('discard')}>
        {footerExtra}
      </RecordingBottomBar>
      <ConfirmDialog
        wording={confirm === 'end' ? END_WORDING : confirm === 'discard' ? DISCARD_WORDING : null}
        onClose={() => setConfirm(null)}
        onConfirm={() => (confirm === 'discard' ? onDiscard() : onEnd())}
      />
    </section>
    </FrameExtrasLayer>
  );
}

/** The session context ("sessionNotes"): Enter or Escape leaves the field. */
export function ContextField({ value, onChange, placeholder = 'Setting, conditions, activity...' }: { value: string; onChange: (text: string) => void; placeholder?: string }) {
  return (
    <label className="cv-rec-context">
      <span>Context</span>
      <MaskedInput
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
