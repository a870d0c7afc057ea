// "Transfer records" of Privacy & Data: the "Export records" dialog (all
// students or one) and the "Import records" button. The work itself is the
// caller's; this only asks and shows.
import * as Dialog from '@radix-ui/react-dialog';
import { useId, useState } from 'react';
import { Group, Row } from '../../../shared/ui/controls';
import './rawData.css';

export interface TransferStudent {
  id: string;
  name: string;
}

export interface RecordsTransferProps {
  students: TransferStudent[];
  /** Shown when the students could not be listed. */
  studentsError: string | null;
  /** Saves the file; false when the save panel was cancelled. A failure is thrown. */
  onExport: (studentId: string | null) => Promise<boolean>;
  /** The text the dialog shows for a failed export. */
  describeExportFailure: (failure: unknown) => string;
  onImport: () => void;
  importRunning: boolean;
}

export const STUDENTS_UNAVAILABLE =
  'Could not load students. Per-student export is unavailable; you can still export the whole database.';

export function RecordsTransferGroup(props: RecordsTransferProps) {
  const [exportOpen, setExportOpen] = useState(false);
  return (
    <>
      <Group title="Transfer records">
        <Row label="Export records" hint="JSON files for records requests and district offboarding">
          <button type="button" aria-label="Export records…" onClick={() => setExportOpen(true)}>
            Export…
          </button>
        </Row>
        <Row label="Import records">
          <button type="button" disabled={props.importRunning} onClick={props.onImport}>
            {props.importRunning ? 'Importing…' : 'Import…'}
          </button>
        </Row>
      </Group>
      {exportOpen && <ExportRecordsDialog {...props} onClose={() => setExportOpen(false)} />}
    </>
  );
}

function ExportRecordsDialog({
  students,
  studentsError,
  onExport,
  describeExportFailure,
  onClose,
}: RecordsTransferProps & { onClose: () => void }) {
  const id = useId();
  const [which, setWhich] = useState<'all' | 'one'>('all');
  const [studentId, setStudentId] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const noStudents = students.length === 0;
  const complete = which === 'all' || studentId !== '';

  const save = async () => {
    if (busy || !complete) return;
    setBusy(true);
    setError(null);
    try {
      const saved = await onExport(which === 'all' ? null : studentId);
      if (saved) onClose();
    } catch (failure) {
      setError(describeExportFailure(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <Dialog.Content className="cv-confirm cv-records-export">
          <Dialog.Title className="cv-confirm-title">Export records</Dialog.Title>
          <Dialog.Description className="cv-confirm-message">Save records as a JSON file.</Dialog.Description>
          <form
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              void save();
            }}
          >
            <fieldset className="cv-records-choice" disabled={busy}>
              <legend>Which records?</legend>
              <label>
                <input type="radio" name={`${id}-which`} checked={which === 'all'} onChange={() => setWhich('all')} />
                <span>
                  <span className="cv-records-choice-label">All students</span>
                  <span className="cv-records-choice-hint">Export the whole database.</span>
                </span>
              </label>
              <label>
                <input
                  type="radio"
                  name={`${id}-which`}
                  checked={which === 'one'}
                  disabled={noStudents}
                  onChange={() => setWhich('one')}
                />
                <span>
                  <span className="cv-records-choice-label">One student</span>
                  <span className="cv-records-choice-hint">
                    {noStudents ? 'No students available for individual export.' : "Export only the selected student's records."}
                  </span>
                </span>
              </label>
              {which === 'one' && (
                <select
                  aria-label="Student"
                  className="cv-records-student"
                  value={studentId}
                  onChange={(event) => setStudentId(event.target.value)}
                >
                  <option value="" disabled>
                    Choose a student…
                  </option>
                  {students.map((student) => (
                    <option key={student.id} value={student.id}>
                      {student.name}
                    </option>
                  ))}
                </select>
              )}
            </fieldset>
            {studentsError && <p className="cv-records-warning">{studentsError}</p>}
            <p className="cv-records-notice">This file includes identifiable student records. Store and share it securely.</p>
            {error && (
              <p className="cv-records-error" role="alert">
                {error}
              </p>
            )}
            <div className="cv-confirm-actions">
              <button type="button" className="cv-button" disabled={busy} onClick={onClose}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-button-primary" disabled={busy || !complete} aria-busy={busy || undefined}>
                {busy ? 'Saving…' : 'Save JSON…'}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
