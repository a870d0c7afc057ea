// The Room details destination: the room's record table with staged edits,
// its notes, and deleting the room. Saves go through the hub's room save,
// which reports a failure itself; nothing typed is dropped when one fails.
import * as Popover from '@radix-ui/react-popover';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { GRADES, roomDetailsChanges, roomFormFromRoom, schoolChoices, type RoomForm } from '../../domain/rooms/roomLogic';

export type RoomSave = (changes: Row) => Promise<boolean>;

type Field = keyof RoomForm;
const ROWS: { key: Field; label: string; optional: boolean }[] = [
  { key: 'label', label: 'Name', optional: false },
  { key: 'teacher', label: 'Teacher', optional: true },
  { key: 'gradeLevel', label: 'Grade', optional: true },
  { key: 'school', label: 'School', optional: true },
  { key: 'classSize', label: 'Class size', optional: true },
];

export function RoomRecordTable({ room, onSave }: { room: Row; onSave: RoomSave }) {
  const stored = useMemo(() => roomFormFromRoom(room), [room]);
  const [staged, setStaged] = useState<Partial<RoomForm>>({});
  const [editing, setEditing] = useState<Field | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const errorId = useId();
  const values: RoomForm = { ...stored, ...staged };
  const stagedCount = Object.keys(staged).length;

  const commit = (key: Field, value: string) => {
    setEditing(null);
    if (value === stored[key]) {
      setStaged(({ [key]: _dropped, ...rest }) => rest);
      return;
    }
    setStaged((current) => ({ ...current, [key]: value }));
    if (key === 'label') setError(null);
  };
  const revert = () => {
    setStaged({});
    setError(null);
  };
  const save = async () => {
    if (saving) return;
    const outcome = roomDetailsChanges(values, room);
    if (outcome && 'error' in outcome) {
      setError(outcome.error);
      return;
    }
    if (!outcome) {
      revert();
      return;
    }
    setSaving(true);
    try {
      if (await onSave(outcome.changes)) revert();
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="cv-room-section" aria-label="Room">
      <h3 className="cv-settings-group-title">Room</h3>
      <div className="cv-settings-rows">
        {ROWS.map(({ key, label, optional }) => (
          <div key={key} className={key in staged ? 'cv-settings-row cv-row-staged' : 'cv-settings-row'}>
            <span className="cv-settings-label cv-record-label">{label}</span>
            <div className="cv-record-value">
              {editing === key ? (
                <ValueEditor field={key} label={label} value={values[key]} onCommit={(v) => commit(key, v)} onCancel={() => setEditing(null)} />
              ) : (
                <button
                  type="button"
                  className="cv-record-button"
                  aria-label={`${label}: ${values[key] || (optional ? 'not set' : 'empty')}`}
                  onClick={() => setEditing(key)}
                >
                  {values[key] || <span className="cv-record-add">{optional ? 'Add' : '—'}</span>}
                  {key in staged && <span className="cv-staged-mark" title="Not saved" aria-hidden="true" />}
                </button>
              )}
              {key === 'label' && error && (
                <p id={errorId} className="cv-field-error" role="alert">
                  {error}
                </p>
              )}
            </div>
          </div>
        ))}
      </div>
      {stagedCount > 0 && (
        <footer className="cv-staged-footer">
          <span>
            {stagedCount} {stagedCount === 1 ? 'edit' : 'edits'} not saved
          </span>
          <button type="button" className="cv-button" disabled={saving} onClick={revert}>
            Revert
          </button>
          <button type="button" className="cv-button cv-button-primary" disabled={saving} aria-busy={saving} onClick={() => void save()}>
            Save
          </button>
        </footer>
      )}
    </section>
  );
}

function ValueEditor({ field, label, value, onCommit, onCancel }: { field: Field; label: string; value: string; onCommit: (v: string) => void; onCancel: () => void }) {
  if (field === 'gradeLevel')
    return (
      <select
        aria-label={label}
        autoFocus
        defaultValue={value}
        onChange={(e) => onCommit(e.target.value)}
        onBlur={(e) => onCommit(e.target.value)}
        onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onCancel())}
      >
        <option value="">Not set</option>
        {GRADES.map((grade) => (
          <option key={grade} value={grade}>
            {grade}
          </option>
        ))}
      </select>
    );
  if (field === 'school') return <SchoolPicker value={value} onCommit={onCommit} onCancel={onCancel} />;
  return <TextEditor label={label} value={value} numeric={field === 'classSize'} onCommit={onCommit} onCancel={onCancel} />;
}

function TextEditor({ label, value, numeric, onCommit, onCancel }: { label: string; value: string; numeric: boolean; onCommit: (v: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(value);
  const done = useRef(false);
  const finish = (action: () => void) => {
    if (done.current) return;
    done.current = true;
    action();
  };
  return (
    <input
      aria-label={label}
      autoFocus
      type={numeric ? 'number' : 'text'}
      min={numeric ? 0 : undefined}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(() => onCommit(text))}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(() => onCommit(text));
        if (e.key === 'Escape') {
          e.stopPropagation();
          finish(onCancel);
        }
      }}
    />
  );
}

function SchoolPicker({ value, onCommit, onCancel }: { value: string; onCommit: (v: string) => void; onCancel: () => void }) {
  const [schools, setSchools] = useState<string[]>([]);
  const [query, setQuery] = useState('');
  useEffect(() => {
    let live = true;
    storage.students
      .list({ includeArchived: true })
      .then((students) => live && setSchools(schoolChoices(students as Row[])))
      .catch((error) => console.error('Failed to list schools:', error));
    return () => {
      live = false;
    };
  }, []);
  const typed = query.trim();
  const shown = schools.filter((school) => school.toLowerCase().includes(typed.toLowerCase()));
  const isNew = typed !== '' && !schools.some((school) => school.toLowerCase() === typed.toLowerCase());
  return (
    <Popover.Root open onOpenChange={(open) => !open && onCancel()}>
      <Popover.Anchor asChild>
        <span className="cv-record-button">{value || 'Not set'}</span>
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content className="cv-popover cv-school-picker" align="start" sideOffset={6} collisionPadding={12} aria-label="School">
          <input
            type="text"
            autoFocus
            aria-label="School"
            placeholder="Search or add a school…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && typed) onCommit(isNew ? typed : (shown[0] ?? typed));
            }}
          />
          <ul role="listbox" aria-label="Schools">
            <li>
              <button type="button" role="option" aria-selected={value === ''} onClick={() => onCommit('')}>
                Not set
              </button>
            </li>
            {shown.map((school) => (
              <li key={school}>
                <button type="button" role="option" aria-selected={school === value} onClick={() => onCommit(school)}>
                  {school}
                </button>
              </li>
            ))}
            {isNew && (
              <li>
                <button type="button" role="option" aria-selected={false} onClick={() => onCommit(typed)}>
                  Add “{typed}”
                </button>
              </li>
            )}
          </ul>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function RoomNotes({ room, onSave }: { room: Row; onSave: RoomSave }) {
  const notes = typeof room.notes === 'string' ? room.notes : '';
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(notes);
  const [saving, setSaving] = useState(false);
  const open = () => {
    setDraft(notes);
    setEditing(true);
  };
  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      // A failed save leaves the editor open with the text as typed.
      if (await onSave({ notes: draft.trim() })) setEditing(false);
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="cv-room-section" aria-label="Notes">
      <div className="cv-notes-header">
        <h3 className="cv-settings-group-title">Notes</h3>
        {!editing && (
          <button type="button" className="cv-button" onClick={open}>
            {notes ? 'Edit' : 'Write'}
          </button>
        )}
      </div>
      {editing ? (
        <div className="cv-notes-editor">
          <textarea
            aria-label="Notes"
            autoFocus
            rows={5}
            placeholder="Seating, schedule, anything worth keeping with the room."
            value={draft}
            disabled={saving}
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="cv-confirm-actions">
            <button type="button" className="cv-button" disabled={saving} onClick={() => setEditing(false)}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-button-primary" disabled={saving} aria-busy={saving} onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      ) : notes ? (
        <p className="cv-notes-text" onClick={open}>
          {notes}
        </p>
      ) : (
        <p className="cv-notes-empty">Seating, schedule, anything worth keeping with the room.</p>
      )}
    </section>
  );
}
