// Adding a student: the popover of the toolbar and the prompt of an empty caseload.
import * as Popover from '@radix-ui/react-popover';
import { useState } from 'react';
import { useDemoMode } from '../demo';
import { SchoolChooser } from './SchoolChooser';

export function AddStudentPopover({ schools, onAdd }: { schools: string[]; onAdd: (name: string, school: string) => Promise<boolean> }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [school, setSchool] = useState('');
  const [saving, setSaving] = useState(false);
  const close = (next: boolean) => {
    setOpen(next);
    if (!next) {
      setName('');
      setSchool('');
    }
  };
  const submit = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    const done = await onAdd(name.trim(), school.trim());
    setSaving(false);
    if (done) close(false);
  };
  return (
    <Popover.Root open={open} onOpenChange={close}>
      <Popover.Trigger className="cv-button cv-primary">Add student</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="cv-popover" align="end" sideOffset={6}>
          <form
            className="cv-form"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <input autoFocus placeholder="Student name" aria-label="Student name" value={name} onChange={(e) => setName(e.target.value)} />
            <SchoolChooser schools={schools} value={school} onChange={setSchool} />
            <div className="cv-dialog-buttons">
              <button type="button" className="cv-button" onClick={() => close(false)}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-primary" disabled={!name.trim() || saving}>
                Add
              </button>
            </div>
          </form>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function FirstStudentPrompt({ onAdd }: { onAdd: (name: string, school: string) => Promise<boolean> }) {
  const demo = useDemoMode();
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const submit = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    const done = await onAdd(name.trim(), '');
    setSaving(false);
    if (done) setName('');
  };
  return (
    <div className="cv-first">
      <h1>Add your first student.</h1>
      <p>Each student keeps their sessions, graphs, and reports in one place.</p>
      <form
        className="cv-first-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input placeholder="First Last" aria-label="Student name" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="cv-button cv-primary" disabled={!name.trim() || saving}>
          Add student
        </button>
      </form>
      {demo.showToggle && !demo.demoActive && (
        <p className="cv-muted">
          or{' '}
          <button type="button" className="cv-link" onClick={() => void demo.toggleDemo('first_student')}>
            load the demo caseload
          </button>
        </p>
      )}
    </div>
  );
}
