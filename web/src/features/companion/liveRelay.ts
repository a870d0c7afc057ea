// The live relay's moving parts, without React: the fence in front of a
// recording screen's input for the phone's commands, the state pusher that
// sends the phone only the newest picture, and the one outstanding request to
// close the live session.
import type { SessionCommand } from '../../domain/recording/input';
import { closeCompanionSession } from './companionSession';

// --- the input fence ----------------------------------------------------------------

export interface InputGate {
  /** A relayed command: dropped while fenced; "end" fences and finishes the run. */
  dispatch(command: SessionCommand): void;
  fence(): void;
  readonly fenced: boolean;
}

let generation = 0;

/** Starts a new screen generation: a close requested by an older screen then no longer applies. */
export function beginGeneration(): number {
  generation += 1;
  return generation;
}

export const currentGeneration = () => generation;

export function createInputGate(options: {
  dispatchInput: (command: SessionCommand) => void;
  onRemoteEnd: () => void;
  logTag: string;
}): InputGate {
  let fenced = false;
  return {
    dispatch(command) {
      if (fenced) return;
      if (command.cmd === 'end') {
        // From here no phone command can change the run that is finishing.
        fenced = true;
        try {
          options.onRemoteEnd();
        } catch (error) {
          fenced = false;
          console.error(`[${options.logTag}] remote End failed:`, error);
        }
        return;
      }
      options.dispatchInput(command);
    },
    fence() {
      fenced = true;
    },
    get fenced() {
      return fenced;
    },
  };
}

// --- the state pusher ----------------------------------------------------------------

export interface StatePusher {
  /** Sends `body` unless it is what the phone was sent last; `force` sends it again all the same. */
  push(body: Record<string, unknown>, options?: { force?: boolean }): void;
  /** Nothing more is sent, and a body waiting is dropped. */
  stop(): void;
}

/**
 * One update travels at a time. A body pushed while one is on its way waits,
 * and a newer one replaces it, so a slow channel skips pictures that are
 * already out of date instead of queueing them, and the phone always ends on
 * the newest. The first failure is reported; later ones are not.
 */
export function createStatePusher(send: (body: Record<string, unknown>) => Promise<void>, onFirstFailure: (error: unknown) => void): StatePusher {
  let inFlight = false;
  let stopped = false;
  let failed = false;
  let lastText: string | null = null;
  let waiting: { body: Record<string, unknown>; text: string } | null = null;

  const flush = () => {
    if (stopped || inFlight || !waiting) return;
    const next = waiting;
    waiting = null;
    inFlight = true;
    lastText = next.text;

    send(next.body)
      .catch((error: unknown) => {
        if (failed) return;
        failed = true;
        onFirstFailure(error);
      })
      .finally(() => {
        inFlight = false;
        flush();
      });
  };

  return {
    push(body, options = {}) {
      if (stopped) return;
      const text = JSON.stringify(body);
      if (!options.force && text === (waiting?.text ?? lastText)) return;
      waiting = { body, text };
      flush();
    },
    stop() {
      stopped = true;
      waiting = null;
    },
  };
}

// --- closing the live session ------------------------------------------------------------

let outstandingClose: { check: () => boolean } | null = null;

/**
 * Asks for the live session to be closed once everything sent before has
 * gone. While a request is outstanding a later one only relaxes its check:
 * the session closes if either asks for it.
 */
export function requestCompanionClose(shouldClose: () => boolean, logTag: string): void {
  if (outstandingClose) {
    const earlier = outstandingClose.check;
    outstandingClose.check = () => earlier() || shouldClose();
    return;
  }
  const request = { check: shouldClose };
  outstandingClose = request;
  closeCompanionSession({ shouldClose: () => request.check() })
    .catch((error: unknown) => console.error(`[${logTag}] companion closeSession failed:`, error))
    .finally(() => {
      if (outstandingClose === request) outstandingClose = null;
    });
}
