// Leaving the results screen (Back, or quitting the application) with
// corrections not yet stored: the writes already under way are waited for,
// a correction still being typed and the latest event-list change are
// written, and when such a last write fails the screen stays open and asks
// what to do, so that nothing is lost without the practitioner saying so.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';
import { registerPendingSave } from '../../shared/pendingSave';
import type { Row } from '../../data/runtime';
import { useConfirm } from '../../shared/ui/ui';

export interface LeaveTexts {
  /** What was not saved, as the dialog's title and discard button name it. */
  item: string;
  /** The same thing as the dialog's sentences name it. */
  phrase: string;
}

/** Text still being typed in one of the screen's editors. */
export const CORRECTION_TEXTS: LeaveTexts = { item: 'correction', phrase: 'latest correction' };
/** The event list of a frequency session, corrected on its record. */
export const FREQUENCY_TEXTS: LeaveTexts = { item: 'correction', phrase: 'latest frequency correction' };

export const leaveTitle = (t: LeaveTexts) => `Couldn’t save your final ${t.item}`;
export const leaveMessage = (t: LeaveTexts) => `Corvane kept the app open because the ${t.phrase} could not be saved.`;
export const discardMessage = (t: LeaveTexts) => `The ${t.phrase} will be lost.`;

/** A change the screen holds back (or retries) and writes on the way out. */
export interface LeaveStep {
  pending: () => boolean;
  /** Writes it; throws when it could not be stored. */
  flush: () => Promise<void>;
  /** Gives it up, when the practitioner leaves without it. */
  discard: () => void;
  texts: LeaveTexts;
}

export interface LeaveOptions {
  /** Whether writes are under way. */
  busy?: () => boolean;
  /** Settles once every write under way has ended, stored or not. */
  settle?: () => Promise<void>;
  steps?: readonly LeaveStep[];
}

/**
 * The drafts of the screen's open editors and the way out past them. `write`
 * stores the drafts' changes and throws when they could not be stored.
 */
export function useLeaveGuard(write: (changes: Row) => Promise<void>, options: LeaveOptions = {}) {
  const drafts = useRef(new Map<string, Row>());
  const opts = useRef(options);
  opts.current = options;
  // The way out that a failed last write held back, and what that write was.
  const [failed, setFailed] = useState<{ go: () => void; texts: LeaveTexts; discard: () => void } | null>(null);
  // The way out now being worked through: a second Back meanwhile is ignored,
  // and a quit asked for meanwhile waits for it and then goes its own way.
  const under = useRef<{ go: () => void; done: Promise<void> } | null>(null);
  // Whether the way out had to ask: a quit that asked does not also install an update.
  const asked = useRef(false);
  const { ask, dialog: discardDialog } = useConfirm();

  const draft = useCallback((key: string, changes: Row | null) => {
    if (changes) drafts.current.set(key, changes);
    else drafts.current.delete(key);
  }, []);

  /** Waits for the writes under way, writes what is still held, then goes; on failure keeps the screen and asks. */
  const leave = useCallback(
    async (go: () => void): Promise<void> => {
      while (under.current) {
        if (under.current.go === go) return;
        await under.current.done;
      }
      const { busy, settle, steps = [] } = opts.current;
      if (drafts.current.size === 0 && !busy?.() && !steps.some((s) => s.pending())) return go();
      let finish = () => {};
      under.current = { go, done: new Promise<void>((resolve) => (finish = resolve)) };
      try {
        await settle?.();
        if (drafts.current.size > 0) {
          const changes = Object.assign({}, ...drafts.current.values()) as Row;
          try {
            await write(changes);
          } catch {
            asked.current = true;
            setFailed({ go, texts: CORRECTION_TEXTS, discard: () => drafts.current.clear() });
            return;
          }
          drafts.current.clear();
        }
        for (const step of steps) {
          if (!step.pending()) continue;
          try {
            await step.flush();
          } catch {
            asked.current = true;
            setFailed({ go, texts: step.texts, discard: step.discard });
            return;
          }
        }
      } finally {
        under.current = null;
        finish();
      }
      go();
    },
    [write],
  );

  // The screen can also go away without Back (another student chosen, a
  // session opened from the menu): what was typed is still written.
  const latestWrite = useRef(write);
  latestWrite.current = write;
  useEffect(
    () => () => {
      for (const step of opts.current.steps ?? []) if (step.pending()) void step.flush().catch(() => undefined);
      if (drafts.current.size === 0) return;
      const changes = Object.assign({}, ...drafts.current.values()) as Row;
      drafts.current.clear();
      void latestWrite.current(changes).catch(() => undefined);
    },
    [],
  );

  const latestLeave = useRef(leave);
  latestLeave.current = leave;
  // Quitting the application asks the same question as Back.
  useEffect(
    () =>
      registerPendingSave({
        hasPendingSave: () => drafts.current.size > 0 || !!opts.current.busy?.() || (opts.current.steps ?? []).some((s) => s.pending()),
        requestClose: (continuation) => {
          asked.current = false;
          void latestLeave.current(() => continuation({ dialogShown: asked.current }));
        },
      }),
    [],
  );

  const retry = () => {
    const held = failed;
    setFailed(null);
    if (held) void leave(held.go);
  };
  const discard = async () => {
    const held = failed;
    if (!held) return;
    const ok = await ask({ title: 'Close without saving?', message: discardMessage(held.texts), confirm: `Close and discard ${held.texts.item}`, cancel: 'Cancel', danger: true });
    if (!ok) return;
    setFailed(null);
    held.discard();
    // Only what failed is given up; anything else still held is written on the way out.
    void leave(held.go);
  };

  const dialog = (
    <>
      <AlertDialog.Root open={failed !== null} onOpenChange={(open) => !open && setFailed(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="cv-overlay" />
          <AlertDialog.Content className="cv-dialog">
            <AlertDialog.Title>{failed && leaveTitle(failed.texts)}</AlertDialog.Title>
            <AlertDialog.Description>{failed && leaveMessage(failed.texts)}</AlertDialog.Description>
            <div className="cv-dialog-buttons">
              <AlertDialog.Cancel className="cv-button">Keep app open</AlertDialog.Cancel>
              <button type="button" className="cv-button cv-danger" onClick={() => void discard()}>
                Close without saving
              </button>
              <button type="button" className="cv-button cv-primary" onClick={retry}>
                Retry
              </button>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
      {discardDialog}
    </>
  );
  return { draft, leave, dialog };
}
