// The page's side of quitting: nothing is lost on the way out. A quit (menu,
// Ctrl+Q or closing the window, which the shell turns into an exit request)
// is acknowledged at once, pending saves are flushed, a running recording is
// confirmed, and only then is the native side asked to end.
import { useEffect, useRef } from 'react';
import { inDesktopShell, useShellEvent } from '../../ipc';
import { useOptionalRecording } from '../../features/interviews';
import { captureEvent } from '../../shared/telemetry/analytics';
import { ackExitRequest, quitApp, requestCopyOnRestart, restartApp } from './exitCommands';
import { useObservationActive } from '../../shared/observationActivity';
import { currentPendingSave } from '../../shared/pendingSave';
import { askWarning } from '../../shared/shellServices';
import { exitInstalling, getUpdateDeliveryState } from './updateDelivery';

export interface GuardOptions {
  guarded: boolean;
}
export type GuardedAction = (options: GuardOptions) => unknown;
export type CloseGuard = (action: GuardedAction) => Promise<void>;

let closeGuard: CloseGuard | null = null;

export function registerCloseGuard(guard: CloseGuard): () => void {
  closeGuard = guard;
  return () => {
    if (closeGuard === guard) closeGuard = null;
  };
}

/** Runs the action through the mounted guard; resolves to whether it ran. */
export async function runWithCloseGuard(action: GuardedAction): Promise<boolean> {
  const guard = closeGuard;
  if (!guard) throw new Error('close guards are not mounted');
  let ran = false;
  await guard(async (options) => {
    ran = true;
    await action(options);
  });
  return ran;
}

export { registerPendingSave, type PendingSaveHandle } from '../../shared/pendingSave';

export type InterviewRecordingStatus = 'recording' | 'paused' | 'importing' | 'idle';
export interface InterviewRecording {
  isActive: boolean;
  status: InterviewRecordingStatus;
}
export const NO_INTERVIEW_RECORDING: InterviewRecording = { isActive: false, status: 'idle' };

export const QUIT_TITLE = 'Quit Corvane?';
export const QUIT_TEXTS = {
  recording: 'A recording is in progress. Quitting now will stop and lose it. Quit anyway?',
  saving: 'This recording is still being saved. Quitting now may leave it unfinished. Quit anyway?',
  observation: 'Quitting will stop this observation. Changes since the last auto-save may be lost. Quit anyway?',
} as const;

export type Confirm = (text: string) => Promise<boolean>;

/** The guard: flush pending saves, confirm a running recording, then act. */
export function createCloseGuard(deps: {
  confirm: Confirm;
  observationActive: () => boolean;
  interviewRecording: () => InterviewRecording;
}): CloseGuard {
  const decide = async (action: GuardedAction, shown: boolean) => {
    const interview = deps.interviewRecording();
    const observation = deps.observationActive();
    if (!interview.isActive && !observation) {
      await action({ guarded: shown });
      return;
    }
    const text = interview.isActive
      ? interview.status === 'recording' || interview.status === 'paused'
        ? QUIT_TEXTS.recording
        : QUIT_TEXTS.saving
      : QUIT_TEXTS.observation;
    if (await deps.confirm(text)) await action({ guarded: true });
  };
  return async (action) => {
    const pending = currentPendingSave();
    if (pending && pending.hasPendingSave()) {
      pending.requestClose(({ dialogShown }) => void decide(action, dialogShown));
      return;
    }
    await decide(action, false);
  };
}

/** The quit action: a quit that needed no dialog installs a ready update. */
export async function quitWithUpdate({ guarded }: GuardOptions): Promise<void> {
  const delivery = getUpdateDeliveryState();
  if (!guarded && delivery.kind === 'ready') await exitInstalling(delivery, () => quitApp(true));
  else await quitApp(false);
}

/** "Restart now" of the update card, the sidebar chip and Settings. */
export async function restartToUpdate(surface: 'card' | 'chip' | 'settings'): Promise<boolean> {
  captureEvent('update_restart_clicked', { surface });
  return runWithCloseGuard(async () => {
    const delivery = getUpdateDeliveryState();
    if (delivery.kind === 'needsCopy') {
      await requestCopyOnRestart(delivery.version);
      await restartApp(false);
    } else if (delivery.kind === 'ready') {
      await exitInstalling(delivery, () => restartApp(true));
    } else {
      await restartApp(false);
    }
  });
}

export function useQuitGuard(
  confirm: Confirm,
  observationActive: boolean,
  quitAction: GuardedAction,
  interviewRecording: InterviewRecording = NO_INTERVIEW_RECORDING,
): void {
  const latest = useRef({ confirm, observationActive, quitAction, interviewRecording });
  latest.current = { confirm, observationActive, quitAction, interviewRecording };
  const guard = useRef<CloseGuard | null>(null);

  useEffect(() => {
    // Outside the shell there is no window to close and nothing to ask.
    if (!inDesktopShell()) return;
    const built = createCloseGuard({
      confirm: (text) => latest.current.confirm(text),
      observationActive: () => latest.current.observationActive,
      interviewRecording: () => latest.current.interviewRecording,
    });
    guard.current = built;
    const unregister = registerCloseGuard(built);
    return () => {
      unregister();
      guard.current = null;
    };
  }, []);

  useShellEvent('app-exit-requested', () => {
    // Acknowledged before anything else, so that the native timer never
    // ends the application while the user is still deciding.
    void ackExitRequest().catch(() => {});
    const built = guard.current;
    if (built) void built((options) => latest.current.quitAction(options)).catch((error) => console.error('[quit] quit failed:', error));
  });
}

const confirmQuit: Confirm = (text) => askWarning(QUIT_TITLE, text);

export function QuitGuard() {
  const observationActive = useObservationActive();
  const recording = useOptionalRecording();
  useQuitGuard(confirmQuit, observationActive, quitWithUpdate, recording ? { isActive: recording.isActive, status: recording.status } : NO_INTERVIEW_RECORDING);
  return null;
}
