// The companion side of a recording screen: the live session is opened with
// the screen's manifest when it mounts, the phone's commands come in through
// the fence into the screen's own input, the picture the phone mirrors is
// pushed whenever it changes (and every 5 s while paused), and the session is
// closed when the run finishes, or when the screen goes without a newer one
// taking its place.
import { useEffect, useRef, useState } from 'react';
import { COMPANION_ENABLED } from '../../shared/buildFlags';
import type { SessionCommand } from '../../domain/recording/input';
import { subscribeCompanionBridge, subscribeMtsAnswerDropped } from './companionBridge';
import { subscribeConnected } from './companionLinkEvents';
import { buildIntervalManifest, type IntervalManifestInput } from './companionManifests';
import { openCompanionSession, updateCompanionState } from './companionSession';
import { beginGeneration, createInputGate, createStatePusher, currentGeneration, requestCompanionClose, type InputGate, type StatePusher } from './liveRelay';

/** While paused the phone is sent its picture again this often, so it knows the desktop is still there. */
export const PAUSED_RESEND_MS = 5_000;

export interface CompanionRelayOptions {
  /** The screen's name in log lines, such as "RecordingScreen". */
  logTag: string;
  sessionToken: string;
  /** The screen's manifest for the phone, built once when the screen mounts. */
  buildManifest: (sessionToken: string) => Record<string, unknown>;
  /** The screen's own input, as keys and taps use it. */
  dispatchInput: (command: SessionCommand) => void;
  /** The phone ended the observation: finish the run. */
  onRemoteEnd: () => void;
  started: boolean;
  finished: boolean;
  paused: boolean;
  /** What the phone should show now: the prompt frame or the running state. */
  body: Record<string, unknown> | null;
  /** Raised when the phone must be sent its picture again although it did not change (a refused tap). */
  resendCount?: number;
  /** A momentary-time-sample answer the bridge dropped, by interval. */
  onAnswerDropped?: (interval: number) => void;
  enabled?: boolean;
}

export interface CompanionRelay {
  subscribeError: unknown;
  /**
   * Taps from the phone cannot reach this recording: the phone's commands
   * could not be listened for, or the phone that was connected during the
   * recording went away and has not come back. Until dismissed.
   */
  linkLost: boolean;
  dismissLinkLost: () => void;
}

export function useCompanionRelay(options: CompanionRelayOptions): CompanionRelay {
  const enabled = options.enabled ?? COMPANION_ENABLED;
  const latest = useRef(options);
  latest.current = options;
  const gate = useRef<InputGate | null>(null);
  const pusher = useRef<StatePusher | null>(null);
  const closed = useRef(false);
  const [subscribeError, setSubscribeError] = useState<unknown>(null);
  // The phone went away after it was connected during this recording, and
  // whether the practitioner dismissed the notice of that outage.
  const [phoneGone, setPhoneGone] = useState(false);
  const [goneDismissed, setGoneDismissed] = useState(false);

  useEffect(() => {
    if (!enabled) return undefined;
    const { logTag, sessionToken } = latest.current;
    const mine = beginGeneration();
    closed.current = false;
    const fence = createInputGate({
      dispatchInput: (command) => latest.current.dispatchInput(command),
      onRemoteEnd: () => latest.current.onRemoteEnd(),
      logTag,
    });
    gate.current = fence;
    pusher.current = createStatePusher(
      (body) => updateCompanionState(body),
      (error) => console.error(`[${logTag}] companion updateState failed:`, error),
    );
    const openFailed = (error: unknown) => console.error(`[${logTag}] companion openSession failed:`, error);
    try {
      openCompanionSession(latest.current.buildManifest(sessionToken)).catch(openFailed);
    } catch (error) {
      openFailed(error);
    }
    const endCommands = subscribeCompanionBridge(
      (command) => fence.dispatch(command),
      (error) => {
        console.error(`[${logTag}] companion bridge subscribe failed:`, error);
        setSubscribeError(error);
      },
    );
    const endDropped = subscribeMtsAnswerDropped(
      (interval) => latest.current.onAnswerDropped?.(interval),
      (error) => console.error(`[${logTag}] mts-answer-dropped subscribe failed:`, error),
    );
    let wasConnected = false;
    const endConnected = subscribeConnected((connected) => {
      if (connected) {
        wasConnected = true;
        setPhoneGone(false);
      } else if (wasConnected) {
        setPhoneGone(true);
        setGoneDismissed(false);
      }
    });
    return () => {
      endCommands();
      endDropped();
      endConnected();
      pusher.current?.stop();
      // A screen mounted again in the meantime keeps the session.
      if (!closed.current) requestCompanionClose(() => currentGeneration() === mine, logTag);
    };
  }, [enabled]);

  // The finish: no phone command may change the run from here, then the session ends.
  const { finished, started, paused, body, resendCount = 0 } = options;
  useEffect(() => {
    if (!enabled || !finished || closed.current) return;
    gate.current?.fence();
    pusher.current?.stop();
    closed.current = true;
    requestCompanionClose(() => true, latest.current.logTag);
  }, [enabled, finished]);

  const bodyText = body === null ? null : JSON.stringify(body);
  const lastResend = useRef(resendCount);
  useEffect(() => {
    if (!enabled || !started || finished || closed.current || bodyText === null) return;
    const force = resendCount !== lastResend.current;

    lastResend.current = resendCount;
    pusher.current?.push(JSON.parse(bodyText) as Record<string, unknown>, { force });
  }, [enabled, started, finished, bodyText, resendCount]);

  useEffect(() => {
    if (!enabled || !started || finished || !paused) return undefined;
    const id = setInterval(() => {
      const now = latest.current.body;
      if (now && !closed.current) pusher.current?.push(now, { force: true });
    }, PAUSED_RESEND_MS);
    return () => clearInterval(id);
  }, [enabled, started, finished, paused]);

  const linkLost = subscribeError !== null || (phoneGone && !goneDismissed && !finished);
  const dismissLinkLost = () => {
    setSubscribeError(null);
    setGoneDismissed(true);
  };
  return { subscribeError, linkLost, dismissLinkLost };
}

/** The relay of the interval and frequency screens, whose phone shows the interval manifest's buttons. */
export function useIntervalCompanionRelay(manifest: Omit<IntervalManifestInput, 'sessionToken'>, options: Omit<CompanionRelayOptions, 'logTag' | 'buildManifest'>) {
  return useCompanionRelay({ ...options, logTag: 'RecordingScreen', buildManifest: (sessionToken) => buildIntervalManifest({ ...manifest, sessionToken }) });
}
