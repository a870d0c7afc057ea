// The activity bar: what the class is doing, one button per activity of the
// session's set. Shift with the button's digit picks it; picking the current
// activity again clears it; "Other" asks for the observer's own words.
import { useEffect, useRef, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { activityDisplay, OTHER_ID, type ActivitySet } from '../../domain/abc/activitySets';
import { activityKeyChoice } from '../../domain/recording/activityLog';
import { isTextField } from './RecordingFrame';
import type { ActivityTracker } from './useActivityTracker';
import './recordingWritten.css';

export interface ActivityBarProps {
  tracker: ActivityTracker;
  set: ActivitySet | null;
  /** Shift with a digit picks an activity (off while the host screen uses those keys itself). */
  keyboard?: boolean;
}

export function ActivityBar({ tracker, set, keyboard = true }: ActivityBarProps) {
  const [picking, setPicking] = useState(false);
  const { current, choose } = tracker;

  useEffect(() => {
    if (!keyboard || !set) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || isTextField(event.target)) return;
      const digit = /^Digit([1-9])$/.exec(event.code)?.[1] ?? (/^[1-9]$/.test(event.key) ? event.key : null);
      if (!digit) return;
      if ((event.target as HTMLElement | null)?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
      const choice = activityKeyChoice(set, current, Number(digit));
      if (!choice) return;
      event.preventDefault();
      if (choice.kind === 'pickOther') setPicking(true);
      else choose(choice.kind === 'set' ? choice.id : null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyboard, set, current, choose]);

  if (!set) return null;
  return (
    <div className="cv-rec-activities" role="group" aria-label="Activity">
      {set.activities.slice(0, 9).map((a, i) => {
        const isCurrent = current?.activity === a.id;
        const label = a.id === OTHER_ID && isCurrent && current?.text ? activityDisplay(set, OTHER_ID, 'label', current.text) : a.label;
        return (
          <button
            key={a.id}
            type="button"
            className="cv-rec-activity"
            aria-pressed={isCurrent}
            aria-keyshortcuts={`Shift+${i + 1}`}
            title={a.full || a.label}
            onClick={() => (a.id === OTHER_ID ? setPicking(true) : choose(isCurrent ? null : a.id))}
          >
            <kbd>⇧{i + 1}</kbd> {label}
          </button>
        );
      })}
      <CustomActivityPicker
        open={picking}
        history={tracker.history}
        hasCurrent={current !== null}
        onClose={() => setPicking(false)}
        onPick={(text) => {
          choose(OTHER_ID, text);
          setPicking(false);
        }}
        onClear={() => {
          choose(null);
          setPicking(false);
        }}
      />
    </div>
  );
}

function CustomActivityPicker({ open, history, hasCurrent, onClose, onPick, onClear }: {
  open: boolean;
  history: readonly string[];
  hasCurrent: boolean;
  onClose: () => void;
  onPick: (text: string) => void;
  onClear: () => void;
}) {
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) setText('');
  }, [open]);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-rec-overlay" />
        <Dialog.Content className="cv-rec-dialog cv-rec-picker" onOpenAutoFocus={(e) => { e.preventDefault(); field.current?.focus(); }}>
          <Dialog.Title>Pick custom activity</Dialog.Title>
          <Dialog.Description className="cv-rec-muted">Type what the class is doing, or choose one you used before.</Dialog.Description>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (text.trim() !== '') onPick(text);
            }}
          >
            <input ref={field} aria-label="Custom activity" value={text} maxLength={40} onChange={(e) => setText(e.target.value)} />
            <button type="submit" className="cv-rec-primary" disabled={text.trim() === ''}>Use</button>
          </form>
          {history.length > 0 && (
            <ul className="cv-rec-picker-history" aria-label="Used before">
              {history.map((h) => (
                <li key={h}>
                  <button type="button" onClick={() => onPick(h)}>{h}</button>
                </li>
              ))}
            </ul>
          )}
          <div className="cv-rec-bar">
            {hasCurrent && <button type="button" onClick={onClear}>Clear current</button>}
            <Dialog.Close asChild>
              <button type="button">Cancel</button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
