// Attaching a returned observation whose student record is gone to a student
// of the roster: the journal must belong to this observation; then a new
// checkout record is made for the chosen student and the observation is taken
// in again against it.
import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { storage } from '../../data/storage';
import { companionReadLandedBundle } from '../companion';
import { checkOrphanBinding } from './orphanBinding';
import type { AttentionRow } from './retainedRows';
import { retryRetainedBundle } from './retainedList';
import { useStudentChoices } from './useStudentChoices';

export const ATTACH_FAILED_TEXT = 'This observation couldn’t be added to the student.';
const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);
export const attachTitle = (label: unknown) => `Attach “${text(label) ?? 'observation'}” to a student`;

async function attach(row: AttentionRow, studentId: string): Promise<string | null> {
  const { token, bundle } = row;
  try {
    const landed = await companionReadLandedBundle(token);
    const binding = await checkOrphanBinding(landed.journal, token);
    if (!binding.ok) return binding.reason;
    const manifest = bundle.manifest && typeof bundle.manifest === 'object' ? bundle.manifest : {};
    await storage.checkedOutObservations.create({ token, studentId, label: text(bundle.label) ?? 'Observation', manifest, issuedPacketSha: binding.issuedPacketSha }, { isDemo: false });
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
  retryRetainedBundle(token);
  return null;
}

function StudentList({ students, picked, onPick }: { students: { id: string; name: string; archivedAt?: unknown }[]; picked: string | null; onPick: (id: string) => void }) {
  const at = students.findIndex((s) => s.id === picked);
  const move = (event: React.KeyboardEvent) => {
    const last = students.length - 1;
    const next = { ArrowDown: Math.min(last, at + 1), ArrowUp: Math.max(0, at - 1), Home: 0, End: last }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    onPick(students[next].id);
    document.getElementById(`cv-attach-student-${next}`)?.scrollIntoView({ block: 'nearest' });
  };
  return (
    <ul className="cv-attach-list" role="listbox" aria-label="Students" tabIndex={0} aria-activedescendant={at >= 0 ? `cv-attach-student-${at}` : undefined} onKeyDown={move}
      onFocus={() => at < 0 && students.length > 0 && onPick(students[0].id)}>
      {students.map((student, i) => (
        <li key={student.id} id={`cv-attach-student-${i}`} role="option" aria-selected={student.id === picked} onClick={() => onPick(student.id)}>
          {student.name}
          {student.archivedAt ? <span className="cv-attach-archived">Archived</span> : null}
        </li>
      ))}
    </ul>
  );
}

export function AttachOrphanDialog({ row, onClose, onCloseAutoFocus }: { row: AttentionRow; onClose: () => void; onCloseAutoFocus?: (event: Event) => void }) {
  const { choices, reload } = useStudentChoices();
  const [picked, setPicked] = useState<string | null>(null);
  const [attaching, setAttaching] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const run = async () => {
    if (!picked || attaching) return;
    setAttaching(true);
    setFailure(null);
    const reason = await attach(row, picked);
    setAttaching(false);
    if (reason === null) onClose();
    else setFailure(reason);
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && !attaching && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-attach-overlay" />
        <Dialog.Content className="cv-attach" aria-describedby={undefined} onCloseAutoFocus={onCloseAutoFocus}>
          <Dialog.Title asChild>
            <h2>{attachTitle(row.bundle.label)}</h2>
          </Dialog.Title>
          {choices.phase === 'loading' && <p aria-busy="true">Loading students…</p>}
          {choices.phase === 'failed' && (
            <p role="alert">
              Couldn't load students.{' '}
              <button type="button" className="cv-phone-action" onClick={reload}>
                Retry
              </button>
            </p>
          )}
          {choices.phase === 'loaded' && choices.students.length === 0 && <p>No students found</p>}
          {choices.phase === 'loaded' && choices.students.length > 0 && <StudentList students={choices.students} picked={picked} onPick={setPicked} />}
          {failure !== null && (
            <div className="cv-attach-failure" role="alert">
              {ATTACH_FAILED_TEXT}
              <details>
                <summary>Technical details</summary>
                {failure}
              </details>
            </div>
          )}
          <div className="cv-attach-actions">
            <Dialog.Close className="cv-phone-action" disabled={attaching}>
              Cancel
            </Dialog.Close>
            <button type="button" className="cv-phone-action cv-phone-action-primary" disabled={!picked || attaching} aria-busy={attaching || undefined} onClick={() => void run()}>
              Attach
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
