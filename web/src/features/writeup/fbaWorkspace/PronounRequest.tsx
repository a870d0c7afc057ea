// The write-up's pronoun request, shared by the workspace's AI actions: the
// student's recorded pronouns when there are some; otherwise the practitioner
// is asked once, in a small dialog, and the answer serves every later action
// of the workspace. Cancel stops the action that asked and is not remembered.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { PronounAnswer } from '../useWriteUpDrafting';
import '../../settings/settings.css';

export const PRONOUN_TITLE = 'Pronouns for the write-up';

/** The choices, as stored ("none": the write-up uses the name). */
export const PRONOUN_CHOICES: readonly { value: string | null; label: string }[] = [
  { value: 'he/him/his', label: 'he/him' },
  { value: 'she/her/her', label: 'she/her' },
  { value: 'they/them/their', label: 'they/them' },
  { value: null, label: 'None (use the name)' },
];

export interface PronounRequest {
  request: () => Promise<PronounAnswer>;
  /** The pronouns the workspace writes with so far: the recorded ones, else the answer given, else none. */
  pronouns: string | null;
  /** The dialog, to be rendered by the workspace. */
  dialog: ReactNode;
}

export function usePronounRequest(studentName: string, recorded: string | null): PronounRequest {
  const [asking, setAsking] = useState(false);
  /** The practitioner's answer for this workspace, once given. */
  const answered = useRef<PronounAnswer>(null);
  const [given, setGiven] = useState<PronounAnswer>(null);
  /** The request in flight: actions asking meanwhile share it. */
  const waiting = useRef<{ promise: Promise<PronounAnswer>; resolve: (answer: PronounAnswer) => void } | null>(null);
  const recordedRef = useRef(recorded);
  recordedRef.current = recorded;

  const settle = useCallback((answer: PronounAnswer) => {
    if (answer) {
      answered.current = answer;
      setGiven(answer);
    }
    waiting.current?.resolve(answer);
    waiting.current = null;
    setAsking(false);
  }, []);
  // An action still waiting when the workspace closes is cancelled.
  useEffect(() => () => waiting.current?.resolve(null), []);

  const request = useCallback((): Promise<PronounAnswer> => {
    const pronouns = recordedRef.current?.trim();
    if (pronouns) return Promise.resolve({ pronouns });
    if (answered.current) return Promise.resolve(answered.current);
    if (!waiting.current) {
      let resolve!: (answer: PronounAnswer) => void;
      const promise = new Promise<PronounAnswer>((r) => (resolve = r));
      waiting.current = { promise, resolve };
      setAsking(true);
    }
    return waiting.current.promise;
  }, []);

  const first = studentName.trim().split(/\s+/)[0] || 'the student';
  const dialog = (
    <Dialog.Root open={asking} onOpenChange={(open) => !open && settle(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <Dialog.Content className="cv-confirm cv-fba-pronouns">
          <Dialog.Title className="cv-confirm-title">{PRONOUN_TITLE}</Dialog.Title>
          <Dialog.Description className="cv-confirm-message">
            {`${first}'s record has no pronouns. Which should the AI use for ${first} in this write-up?`}
          </Dialog.Description>
          <div className="cv-fba-pronoun-choices" role="group" aria-label="Pronouns">
            {PRONOUN_CHOICES.map((choice) => (
              <button key={choice.label} type="button" className="cv-button" onClick={() => settle({ pronouns: choice.value })}>
                {choice.label}
              </button>
            ))}
          </div>
          <div className="cv-confirm-actions">
            <Dialog.Close className="cv-button">Cancel</Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
  return { request, dialog, pronouns: recorded?.trim() || given?.pronouns || null };
}
