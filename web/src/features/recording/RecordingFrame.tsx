// The frame the event-based recording screens share: the top bar with the
// student, the method and the clock, the bottom bar with the transport, End
// and Discard, the confirmation dialogs, the auto-save banner and the
// settings a screen reads when it opens.
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { preferences } from '../../data/preferences';
import { formatClock, TICK_MS } from '../../domain/recording/clock';
import { MaskToggle, type FrameExtras } from './frameExtras';
import { CUE_TONES, END_TONES, playTones, type SignalStyle } from './intervalCues';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import type { Cue } from '../../domain/recording/timed';
import { CompanionConnectedIndicator, useRecordingActiveMark } from '../phoneMenu';
import { focusedByKeyboard } from './focusOrigin';
import './recording.css';

export { formatClock };

export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

/**
 * Whether the key landed somewhere that keeps its own Enter: a dialog, or a
 * button reached with the keyboard. A button last clicked with the mouse does
 * not: Enter then does what the screen advertises for it.
 */
export function keepsOwnEnter(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el?.closest) return false;
  if (el.closest('[role="dialog"], [role="alertdialog"]')) return true;
  return focusedByKeyboard(el.closest('button'));
}

export interface CueSettings {
  signalStyle: SignalStyle;
  signalVolume: number;
}

/** The cue settings, read once when the screen opens; the defaults hold until they arrive. */
export function useCueSettings(): CueSettings {
  const [settings, setSettings] = useState<CueSettings>({ signalStyle: 'beep', signalVolume: 80 });
  useEffect(() => {
    let live = true;
    preferences
      .loadSettings()
      .then((s) => live && setSettings({ signalStyle: s.signalStyle, signalVolume: s.signalVolume }))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return settings;
}

const CUE_SOUNDS = { beep: CUE_TONES.beep, chime: CUE_TONES.chime, double: END_TONES } as const;

/** Plays one cue unless the observer turned the signals off. */
export function playCue(cue: Cue, settings: CueSettings) {
  if (settings.signalStyle === 'off') return;
  playTones(CUE_SOUNDS[cue], settings.signalVolume);
}

/**
 * The live recording: kept in a reference so that keys, taps and timers
 * arriving between two renders each see every earlier input, and in React
 * state for drawing. `afterStep` sees each change (to sound its cues).
 */
export function useLiveRecording<S, I>(
  initial: () => S,
  step: (state: S, input: I, now: number) => S,
  afterStep?: (before: S, after: S) => void,
): { state: S; send: (input: I) => void; ref: MutableRefObject<S> } {
  const ref = useRef<S | null>(null);
  if (ref.current === null) ref.current = initial();
  const [state, setState] = useState<S>(ref.current);
  const latest = useRef({ step, afterStep });
  latest.current = { step, afterStep };
  const send = useCallback((input: I) => {
    const before = ref.current as S;
    const after = latest.current.step(before, input, Date.now());
    if (after === before) return;
    latest.current.afterStep?.(before, after);
    ref.current = after;
    setState(after);
  }, []);
  return { state, send, ref: ref as MutableRefObject<S> };
}

/** Hands the recording on once, when the run has finished. */
export function useHandOnWhenFinished(finished: boolean, build: () => FinishedRecording, onRunFinished: (recording: FinishedRecording) => void) {
  const handedOn = useRef(false);
  const latest = useRef({ build, onRunFinished });
  latest.current = { build, onRunFinished };
  useEffect(() => {
    if (!finished || handedOn.current) return;
    handedOn.current = true;
    latest.current.onRunFinished(latest.current.build());
  }, [finished]);
}

/** What stays on screen for the moment between the finish and the completion view. */
export function EndedSummary({ elapsed, count, one, many }: { elapsed: number; count: number; one: string; many: string }) {
  return (
    <section className="cv-screen cv-rec" aria-label="Observation ended">
      <h1 className="cv-rec-title">Observation ended</h1>
      <p className="cv-rec-summary">
        {formatClock(elapsed)} recorded · {count} {count === 1 ? one : many}
      </p>
    </section>
  );
}

/** Ticks the clock every 200 ms, only while it runs. */
export function useTicker(running: boolean, tick: () => void) {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!running) return undefined;
    const id = setInterval(() => latest.current(), TICK_MS);
    return () => clearInterval(id);
  }, [running]);
}

export function RecordingTopBar({ extras, method, title, elapsed, plannedSec, paused, finished = false, onOpenSettings, children }: {
  /** The frame's extras: the name (or "[Student]" under the mask) and the mask's switch. */
  extras: FrameExtras;
  method: string;
  /** Said after the method, such as "vs Peer". */
  title?: string;
  elapsed: number;
  plannedSec: number | null;
  paused: boolean;
  /** Whether the recording has finished: until then the window knows a recording is under way. */
  finished?: boolean;
  /** Opens Settings at its companion section (the phone menu's reconnect). */
  onOpenSettings?: () => void;
  /** Controls of the screen's own, such as its Undo button. */
  children?: ReactNode;
}) {
  useRecordingActiveMark(!finished);
  return (
    <header className="cv-rec-top">
      <span className="cv-rec-student">{extras.studentLabel}</span>
      <span className="cv-rec-method">
        {method}
        {title ? <strong className="cv-rec-vs"> {title}</strong> : null}
      </span>
      <CompanionConnectedIndicator onOpenSettings={onOpenSettings} />
      {children}
      <span className="cv-rec-elapsed" aria-label="Elapsed time">
        {formatClock(elapsed)}
        {plannedSec !== null ? ` / ${formatClock(plannedSec)}` : ''}
      </span>
      {paused && <span className="cv-rec-paused">Paused</span>}
      <MaskToggle extras={extras} />
    </header>
  );
}

export function SaveErrorBanner({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <p className="cv-rec-banner" role="alert">
      <span aria-hidden="true">⚠</span> Auto-save failed. Your data may not be saved. Keep the session open.
    </p>
  );
}

export function RecordingBottomBar({ transport, transportDisabled, onTransport, onEnd, onDiscard, children }: {
  transport: string;
  transportDisabled?: boolean;
  onTransport: () => void;
  onEnd: () => void;
  onDiscard: () => void;
  /** Controls of the screen's own, such as the voice-clip control. */
  children?: ReactNode;
}) {
  return (
    <footer className="cv-rec-bar">
      <button type="button" className="cv-rec-primary" disabled={transportDisabled} onClick={onTransport} data-rec-transport>
        {transport}
      </button>
      <button type="button" onClick={onEnd}> End</button>
      <button type="button" onClick={onDiscard}>Discard</button>
      {children}
      <span className="cv-rec-hint"><kbd>N</kbd> add note · <kbd>Ctrl+/</kbd> all shortcuts</span>
    </footer>
  );
}

export interface ConfirmWording {
  title: string;
  description: string;
  /** The confirming action; a question that only lists choices (in its children) has none. */
  confirm: string;
  cancel?: string;
  /** The question opens on its confirming action, so Enter answers yes (ending is not destructive; discarding is). */
  enterConfirms?: boolean;
}

export const END_WORDING: ConfirmWording = {
  title: 'End observation?',
  description: 'Recording will stop. Next, choose whether to review results or save this session for later.',
  confirm: 'End Session',
  enterConfirms: true,
};

export const DISCARD_WORDING: ConfirmWording = {
  title: 'Discard observation?',
  description: 'This will permanently discard all data from this session. This cannot be undone.',
  confirm: 'Discard',
};

/** A question with one confirming action; closing it any other way answers no. */
export function ConfirmDialog({ wording, onConfirm, onClose, children }: {
  wording: ConfirmWording | null;
  onConfirm: () => void;
  onClose: () => void;
  children?: ReactNode;
}) {
  const action = useRef<HTMLButtonElement>(null);
  return (
    <AlertDialog.Root open={wording !== null} onOpenChange={(open) => !open && onClose()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-rec-overlay" />
        <AlertDialog.Content
          className="cv-rec-dialog"
          onOpenAutoFocus={(event) => {
            if (!wording?.enterConfirms || !action.current) return;
            event.preventDefault();
            action.current.focus();
          }}
        >
          <AlertDialog.Title>{wording?.title}</AlertDialog.Title>
          <AlertDialog.Description>{wording?.description}</AlertDialog.Description>
          {children}
          <div className="cv-rec-bar">
            <AlertDialog.Cancel asChild>
              <button type="button">{wording?.cancel ?? 'Cancel'}</button>
            </AlertDialog.Cancel>
            {wording?.confirm ? (
              <AlertDialog.Action asChild>
                <button ref={action} type="button" className="cv-rec-primary" onClick={onConfirm}>
                  {wording.confirm}
                </button>
              </AlertDialog.Action>
            ) : null}
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

/**
 * The place beside the recording area where the notes log and the activity
 * bar live. Each screen keeps the notes and the session context in its own
 * state (they go into the crash slot and the finished recording); the panels
 * that edit them mount inside this aside.
 */
export function RecordingSidePanel({ children }: { children?: ReactNode }) {
  return (
    <aside className="cv-rec-side" aria-label="Notes and activity">
      {children}
    </aside>
  );
}
