// Leaving the results screen (Back, or quitting the application) with a
// correction still being typed: the correction is written first, and when
// that last write fails the screen stays open and asks what to do, so that
// nothing is lost without the practitioner saying so.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';
import { registerPendingSave } from '../../app/lifecycle/quitGuard';
import type { Row } from '../../data/runtime';
import { useConfirm } from '../roster/ui';

export interface LeaveTexts {
  /** What was not saved, as the dialog's title and discard button name it. */
  item: string;
  /** The same thing as the dialog's sentences name it. */
  phrase: string;
}

export const CORRECTION_TEXTS: LeaveTexts = { item: 'correction', phrase: 'latest correction' };

export const leaveTitle = (t: LeaveTexts) => `Couldn’t save your final ${t.item}`;
export const leaveMessage = (t: LeaveTexts) => `Corvane kept the app open because the ${t.phrase} could not be saved.`;
export const discardMessage = (t: LeaveTexts) => `The ${t.phrase} will be lost.`;

/**
 * The drafts of the screen's open editors and the way out past them. `write`
 * stores the drafts' changes and throws when they could not be stored.
 */
export function useLeaveGuard(write: (changes: Row) => Promise<void>, texts: LeaveTexts = CORRECTION_TEXTS) {
  const drafts = useRef(new Map<string, Row>());
  const [failedLeave, setFailedLeave] = useState<(() => void) | null>(null);
  // A second Back while the last write is under way is ignored.
  const writing = useRef(false);
  // Whether the way out had to ask: a quit that asked does not also install an update.
  const asked = useRef(false);
  const { ask, dialog: discardDialog } = useConfirm();

  const draft = useCallback((key: string, changes: Row | null) => {
    if (changes) drafts.current.set(key, changes);
    else drafts.current.delete(key);
  }, []);

  /** Writes what is still being typed, then goes; on failure keeps the screen and asks. */
  const leave = useCallback(
    async (go: () => void) => {
      if (drafts.current.size === 0) return go();
      if (writing.current) return;
      const changes = Object.assign({}, ...drafts.current.values()) as Row;
      writing.current = true;
      try {
        await write(changes);
      } catch {
        asked.current = true;
        setFailedLeave(() => go);
        return;
      } finally {
        writing.current = false;
      }
      drafts.current.clear();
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
        hasPendingSave: () => drafts.current.size > 0,
        requestClose: (continuation) => {
          asked.current = false;
          void latestLeave.current(() => continuation({ dialogShown: asked.current }));
        },
      }),
    [],
  );

  const retry = () => {
    const go = failedLeave;
    setFailedLeave(null);
    if (go) void leave(go);
  };
  const discard = async () => {
    const go = failedLeave;
    const ok = await ask({ title: 'Close without saving?', message: discardMessage(texts), confirm: `Close and discard ${texts.item}`, cancel: 'Cancel', danger: true });
    if (!ok || !go) return;
    setFailedLeave(null);
    drafts.current.clear();
    go();
  };

  const dialog = (
    <>
      <AlertDialog.Root open={failedLeave !== null} onOpenChange={(open) => !open && setFailedLeave(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="cv-overlay" />
          <AlertDialog.Content className="cv-dialog">
            <AlertDialog.Title>{leaveTitle(texts)}</AlertDialog.Title>
            <AlertDialog.Description>{leaveMessage(texts)}</AlertDialog.Description>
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
