// How an AI draft should refer to the student, asked once per student: stored
// pronouns are used without asking; otherwise a dialog offers three choices
// and the choice is saved to the student's record before anything is drafted.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';

export const PRONOUN_CHOICES: readonly { label: string; value: string }[] = [
  { label: 'he/him', value: 'he/him/his' },
  { label: 'she/her', value: 'she/her/her' },
  { label: 'they/them', value: 'they/them/their' },
];
export const PRONOUNS_NOT_SAVED = "Couldn't save pronouns.";
export const PRONOUNS_RETRY = 'Nothing was generated. Choose pronouns again to retry.';
const SAVED_NOTICE_MS = 2000;

export interface PronounAnswer {
  cancelled: boolean;
  override?: { studentPronouns: string };
}

export interface PronounHost {
  read(studentId: string): Promise<string | null>;
  write(studentId: string, pronouns: string): Promise<void>;
}

export const studentPronounHost: PronounHost = {
  async read(studentId) {
    const { storage } = await import('../../data/storage');
    const pronouns = (await storage.students.get(studentId))?.pronouns;
    return typeof pronouns === 'string' && pronouns.trim() !== '' ? pronouns : null;
  },
  async write(studentId, pronouns) {
    const { storage } = await import('../../data/storage');
    await storage.students.update(studentId, { pronouns });
  },
};

const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? '';

interface Open {
  id: string;
  name: string;
  resolve: (answer: PronounAnswer) => void;
}

export function usePronounQuestion(host: PronounHost = studentPronounHost) {
  const [open, setOpen] = useState<Open | null>(null);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const current = useRef<Open | null>(null);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), SAVED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  // A caller that goes away releases its open question.
  useEffect(() => () => current.current?.resolve({ cancelled: true }), []);

  const ask = useCallback(
    async ({ id, name }: { id: string | null; name: string }): Promise<PronounAnswer> => {
      if (!id) return { cancelled: false };
      if (current.current) return { cancelled: true };
      const stored = await host.read(id);
      if (stored) return { cancelled: false, override: { studentPronouns: stored } };
      return new Promise<PronounAnswer>((resolve) => {
        const question = { id, name, resolve };
        current.current = question;
        setFailed(false);
        setOpen(question);
      });
    },
    [host],
  );

  const finish = (answer: PronounAnswer) => {
    current.current?.resolve(answer);
    current.current = null;
    setOpen(null);
  };

  const choose = async (choice: { label: string; value: string }) => {
    const question = current.current;
    if (!question) return;
    setSaving(true);
    setFailed(false);
    try {
      await host.write(question.id, choice.value);
      setNotice(`${choice.label} saved to ${firstWord(question.name)}'s Case File.`);
      finish({ cancelled: false, override: { studentPronouns: choice.value } });
    } catch (error) {
      console.error('Saving pronouns failed:', error);
      setFailed(true);
    } finally {
      setSaving(false);
    }
  };

  const first = open ? firstWord(open.name) : '';
  const dialog = (
    <>
      <Dialog.Root open={open !== null} onOpenChange={(next) => !next && !saving && finish({ cancelled: true })}>
        <Dialog.Portal>
          <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
          <Dialog.Content className="cv-confirm">
            <Dialog.Title className="cv-confirm-title">How should the draft refer to {first}?</Dialog.Title>
            <Dialog.Description className="cv-confirm-message">Your choice is saved to {first}'s Case File.</Dialog.Description>
            {failed && (
              <div role="alert">
                <p>{PRONOUNS_NOT_SAVED}</p>
                <p>{PRONOUNS_RETRY}</p>
              </div>
            )}
            <div className="cv-confirm-actions">
              {PRONOUN_CHOICES.map((choice) => (
                <button key={choice.value} type="button" className="cv-button" disabled={saving} onClick={() => void choose(choice)}>
                  {choice.label}
                </button>
              ))}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {notice && (
        <p className="cv-compare-writeup-notice" role="status">
          {notice}
        </p>
      )}
    </>
  );
  return { ask, dialog };
}
