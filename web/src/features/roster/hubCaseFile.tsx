// The case file's own forms on the hub: the student's details and the background.
import { useEffect, useRef, useState } from 'react';
import type { Student, StudentWithInterventions } from '../../data/records/roster';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { changedDetails, GRADES, PRONOUNS, validateDetails, type StudentDetails } from './rosterLogic';
import { SchoolChooser } from './SchoolChooser';

const detailsOf = (s: Partial<Student>): StudentDetails => ({
  name: s.name ?? '',
  pronouns: s.pronouns ?? '',
  grade: s.grade ?? '',
  school: s.school ?? '',
  teacher: s.teacher ?? '',
});

/** Forms of the case file say here whether they hold something not saved; leaving asks while one does. */
export type RegisterDirty = (check: () => boolean) => () => void;

/** Keeps the form's answer current for the hub's guard, and withdraws it when the form goes. */
function useDirtyCheck(register: RegisterDirty, dirty: boolean) {
  const now = useRef(dirty);
  now.current = dirty;
  useEffect(() => register(() => now.current), [register]);
}

export function DetailsForm({
  student,
  schools,
  focusRequest,
  onSaved,
  registerDirty,
}: {
  student: StudentWithInterventions;
  schools: string[];
  focusRequest: number;
  onSaved: (changes: Record<string, string | null>) => void;
  registerDirty: RegisterDirty;
}) {
  const toast = useToast();
  // Only what was typed is held here; every other field shows the record as
  // stored, so a record read again (after a save, or after the hub opened on
  // an older copy) shows in the form instead of counting as edits.
  const [typed, setTyped] = useState<Partial<StudentDetails>>({});
  const [errors, setErrors] = useState<Partial<Record<keyof StudentDetails, string>>>({});
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const values: StudentDetails = { ...detailsOf(student), ...typed };
  useEffect(() => {
    setTyped({});
    setErrors({});
  }, [student.id]);
  useEffect(() => {
    if (focusRequest > 0) nameRef.current?.focus();
  }, [focusRequest]);
  const changes = changedDetails(values, student);
  const staged = Object.keys(changes).length;
  useDirtyCheck(registerDirty, staged > 0);
  const set = (key: keyof StudentDetails, value: string) => {
    setTyped((t) => ({ ...t, [key]: value }));
    setErrors((e) => ({ ...e, [key]: undefined }));
  };
  const revert = () => {
    setTyped({});
    setErrors({});
  };
  const save = async () => {
    let others: string[] | null = null;
    try {
      const all = await storage.students.list({ includeArchived: true });
      others = (all ?? []).filter((s) => s.id !== student.id).map((s) => s.name);
    } catch {
      others = null;
    }
    const problems = validateDetails(values, others);
    setErrors(problems);
    if (Object.keys(problems).length > 0) return;
    const sent = changedDetails(values, student);
    // What is typed while the save runs stays typed; what was saved is the record's now.
    const savedTyping = typed;
    const dropSaved = () =>
      setTyped((t) => Object.fromEntries(Object.entries(t).filter(([key, value]) => savedTyping[key as keyof StudentDetails] !== value)) as Partial<StudentDetails>);
    if (Object.keys(sent).length === 0) {
      dropSaved();
      return;
    }
    setSaving(true);
    try {
      await storage.students.update(student.id, sent);
      onSaved(sent);
      dropSaved();
      setErrors({});
    } catch (error) {
      console.error('[hub] details save failed:', error);
      toast('Failed to save student info', 2000);
    } finally {
      setSaving(false);
    }
  };
  const field = (key: keyof StudentDetails, label: string, control: React.ReactNode) => (
    <div className="cv-detail-row" data-staged={changes[key] !== undefined || undefined}>
      <label className="cv-field">
        <span>{label}</span>
        {control}
      </label>
      {errors[key] && (
        <p className="cv-field-error" role="alert">
          {errors[key]}
        </p>
      )}
    </div>
  );
  return (
    <form
      className="cv-details"
      aria-label="Student"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {field('name', 'Name', <input ref={nameRef} value={values.name} onChange={(e) => set('name', e.target.value)} aria-invalid={errors.name ? true : undefined} />)}
      {field(
        'pronouns',
        'Pronouns',
        <select value={values.pronouns} onChange={(e) => set('pronouns', e.target.value)}>
          <option value="">Not set</option>
          {PRONOUNS.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>,
      )}
      {field(
        'grade',
        'Grade',
        <select value={values.grade} onChange={(e) => set('grade', e.target.value)}>
          <option value="">Not set</option>
          {GRADES.map((g) => (
            <option key={g} value={g}>
              {g}
            </option>
          ))}
        </select>,
      )}
      {field('school', 'School', <SchoolChooser schools={schools} value={values.school} onChange={(v) => set('school', v)} />)}
      {field('teacher', 'Teacher', <input value={values.teacher} onChange={(e) => set('teacher', e.target.value)} />)}
      {staged > 0 && (
        <div className="cv-staged">
          <span>
            {staged} {staged === 1 ? 'edit' : 'edits'} not saved
          </span>
          <button type="button" className="cv-button" onClick={revert}>
            Revert
          </button>
          <button type="submit" className="cv-button cv-primary" disabled={saving}>
            Save
          </button>
        </div>
      )}
    </form>
  );
}

export function Background({ student, onSaved, registerDirty }: { student: StudentWithInterventions; onSaved: (notes: string) => void; registerDirty: RegisterDirty }) {
  const toast = useToast();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(student.notes ?? '');
  const dirty = editing && text.trim() !== (student.notes ?? '').trim();
  useDirtyCheck(registerDirty, dirty);
  useEffect(() => {
    setEditing(false);
    setText(student.notes ?? '');
  }, [student.id]); // eslint-disable-line react-hooks/exhaustive-deps
  // The editor opens on the notes as stored now, not as they were when the hub opened.
  const edit = () => {
    setText(student.notes ?? '');
    setEditing(true);
  };
  const save = async () => {
    try {
      await storage.students.update(student.id, { notes: text.trim() });
      onSaved(text.trim());
      setEditing(false);
    } catch (error) {
      console.error('[hub] background save failed:', error);
      toast('Failed to save student info', 2000);
    }
  };
  return (
    <section className="cv-hub-section" aria-labelledby="cv-background">
      <h3 id="cv-background">Background</h3>
      {editing ? (
        <div className="cv-form">
          <textarea rows={4} autoFocus value={text} aria-label="Background" onChange={(e) => setText(e.target.value)} />
          <div className="cv-dialog-buttons">
            <button type="button" className="cv-button" onClick={() => (setEditing(false), setText(student.notes ?? ''))}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-primary" onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      ) : student.notes ? (
        <div className="cv-background-text">
          <p
            className="cv-wrap"
            onClick={() => {
              if (!window.getSelection()?.toString()) edit();
            }}
          >
            {student.notes}
          </p>
          <button type="button" className="cv-button" onClick={edit}>
            Edit
          </button>
        </div>
      ) : (
        <div className="cv-background-text">
          <p className="cv-muted">Placement, prior evaluations, anything worth keeping with the case.</p>
          <button type="button" className="cv-button" onClick={edit}>
            Write
          </button>
        </div>
      )}
    </section>
  );
}
