// One activity set's card: its name, its menu and its row of buttons, which
// the keyboard and dragging reorder, with the editor of the chosen button.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useRef, useState, type KeyboardEvent } from 'react';
import { MAX_ACTIVITIES, OTHER_ID, setNameProblem, shownName, type ActivitySet } from '../../domain/abc/activitySets';
import { MenuContent, MenuItem } from '../../shared/ui/ui';
import { moveActivity, placeActivity } from './activityCards';
import type { LibraryScope } from './libraryContext';
import type { Pending, Status } from './activityText';
import { ActivityEditor, AddActivity } from './ActivityEditor';
import { SetNameForm } from './SetNameForm';

export function SetCard(props: {
  set: ActivitySet;
  scope: LibraryScope;
  readOnly: boolean;
  isDefault: boolean | null;
  scopeLabel: string | null;
  status?: Status;
  otherSets: ActivitySet[];
  namesBeside: string[];
  onChange: (changes: Pending['changes'], wait: boolean) => void;
  onRevertName: (name: string) => void;
  announce: (text: string) => void;
  fail: (text: string) => void;
  onMakeDefault: () => void;
  onCustomize: () => void;
  onDuplicate: (name: string, target: 'student' | 'all') => Promise<boolean>;
  onMoveToAll: () => void;
  onResetToShared: () => void;
  onResetBuiltIn: () => void;
  onDelete: () => void;
}) {
  const { set, scope, readOnly } = props;
  const who = scope.firstName ?? 'this student';
  const forWho = scope.studentId ? ` for ${who}` : '';
  const [renaming, setRenaming] = useState(false);
  const [nameField, setNameField] = useState(set.name);
  const [nameProblem, setNameIssue] = useState<string | null>(null);
  const lastGoodName = useRef(set.name);
  const [editing, setEditing] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [duplicating, setDuplicating] = useState(false);
  const buttonsRef = useRef<HTMLDivElement>(null);
  const format = (set.kind ?? 'activity') === 'format';
  const sharedNote = `Shared with all students. ${scope.firstName ? `Edit for ${scope.firstName}` : 'Edit for this student'} creates a copy you can change.`;

  const startRename = () => {
    lastGoodName.current = set.name;
    setNameField(set.name);
    setNameIssue(null);
    setRenaming(true);
  };
  const typeName = (value: string) => {
    setNameField(value);
    const problem = setNameProblem(value, props.namesBeside);
    setNameIssue(problem);
    if (!problem && value.trim() !== set.name) props.onChange({ name: value.trim() }, true);
  };
  const endRename = (restore: boolean) => {
    // Only a name that was changed goes back; an untouched built-in set stays unedited.
    if ((restore || nameProblem) && set.name !== lastGoodName.current) props.onRevertName(lastGoodName.current);
    setRenaming(false);
    setNameIssue(null);
  };

  const activities = set.activities;
  const focusButton = (index: number) => requestAnimationFrame(() => buttonsRef.current?.querySelectorAll<HTMLButtonElement>('button[data-key]')[index]?.focus());
  const move = (index: number, by: -1 | 1) => {
    const next = moveActivity(activities, index, by);
    if (!next) return;
    props.onChange({ activities: next }, false);
    props.announce(`${activities[index].label} moved to key ${index + by + 1}.`);
    if (editing !== null) setEditing(index + by);
    focusButton(index + by);
  };
  /** A button dropped on another takes that one's place. */
  const place = (from: number, to: number) => {
    const next = placeActivity(activities, from, to);
    if (!next) return;
    const landed = next.findIndex((a) => a.id === activities[from].id);
    props.onChange({ activities: next }, false);
    props.announce(`${activities[from].label} moved to key ${landed + 1}.`);
    setEditing(null);
  };
  const dragged = useRef<number | null>(null);
  const removeAt = (index: number) => {
    const gone = activities[index];
    if (!gone || gone.id === OTHER_ID) return;
    props.onChange({ activities: activities.filter((_, i) => i !== index) }, false);
    props.announce(`${gone.label} removed.`);
    setEditing(null);
    focusButton(Math.max(0, index - 1));
  };
  const onButtonsKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(buttonsRef.current?.querySelectorAll<HTMLButtonElement>('button[data-key]') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const k = event.key;
    if (event.altKey && (k === 'ArrowLeft' || k === 'ArrowRight')) {
      event.preventDefault();
      if (!readOnly) move(at, k === 'ArrowLeft' ? -1 : 1);
      return;
    }
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: buttons.length - 1 }[k];
    if (to !== undefined) {
      event.preventDefault();
      buttons[Math.max(0, Math.min(buttons.length - 1, to))].focus();
    } else if ((k === 'Delete' || k === 'Backspace') && !readOnly) {
      event.preventDefault();
      removeAt(at);
    }
  };

  return (
    <article className="cv-lib-card" aria-label={shownName(set.name)}>
      <header className="cv-lib-card-head">
        {renaming && !readOnly ? (
          <span className="cv-lib-rename" data-own-escape>
            <input
              autoFocus
              aria-label="Set name"
              value={nameField}
              maxLength={120}
              aria-invalid={nameProblem ? true : undefined}
              onChange={(e) => typeName(e.target.value)}
              onBlur={() => endRename(false)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') endRename(true);
                if (e.key === 'Enter') e.currentTarget.blur();
              }}
            />
            {nameProblem && (
              <span className="cv-lib-error" role="alert">
                {nameProblem}
              </span>
            )}
          </span>
        ) : (
          <h3>
            {readOnly ? (
              shownName(set.name)
            ) : (
              <button type="button" className="cv-lib-name-button" title="Rename" onClick={startRename}>
                {shownName(set.name)}
              </button>
            )}
          </h3>
        )}
        {props.scopeLabel && <span className="cv-lib-scope-label">{props.scopeLabel}</span>}
        {props.status && (
          <span className={props.status === 'error' ? 'cv-lib-status cv-lib-error' : 'cv-lib-status'}>
            {{ saving: 'Saving…', saved: 'Saved', error: 'Not saved' }[props.status]}
          </span>
        )}
        <span className="cv-lib-spacer" />
        {props.isDefault === true && (
          <span className="cv-lib-default" title={`Selected when you start an observation${forWho}`}>
            {scope.studentId ? `Default for ${who}` : 'Default'}
          </span>
        )}
        {props.isDefault === false && (
          <button type="button" className="cv-button" title={`Selected when you start an observation${forWho}`} onClick={props.onMakeDefault}>
            {scope.studentId ? `Make default for ${who}` : 'Make default'}
          </button>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button" aria-label={`Actions for ${shownName(set.name)}`}>
            ⋯
          </DropdownMenu.Trigger>
          <MenuContent>
            {!readOnly && <MenuItem onSelect={startRename}>Rename</MenuItem>}
            <MenuItem onSelect={() => setDuplicating(true)}>Duplicate…</MenuItem>
            {!format && props.isDefault === false && <MenuItem onSelect={props.onMakeDefault}>{scope.studentId ? `Set as default for ${who}` : 'Set as default'}</MenuItem>}
            {scope.studentId === null && set.builtin && set.isOverridden && <MenuItem onSelect={props.onResetBuiltIn}>Reset to built-in</MenuItem>}
            {set._source === 'student-customized' && <MenuItem onSelect={props.onResetToShared}>Reset to All students version</MenuItem>}
            {set._source === 'student-only' && <MenuItem onSelect={props.onMoveToAll}>Move to All students…</MenuItem>}
            {((scope.studentId === null && !set.builtin) || set._source === 'student-only' || set._source === 'student-customized') && (
              <MenuItem danger onSelect={props.onDelete}>
                Delete…
              </MenuItem>
            )}
          </MenuContent>
        </DropdownMenu.Root>
      </header>
      {readOnly && scope.studentId && (
        <p className="cv-muted cv-lib-shared-note">
          Shared with all students.{' '}
          <button type="button" className="cv-link" onClick={props.onCustomize}>
            {scope.firstName ? `Edit for ${scope.firstName}` : 'Edit for this student'}
          </button>{' '}
          creates a copy you can change.
        </p>
      )}
      <div className="cv-lib-buttons" ref={buttonsRef} onKeyDown={onButtonsKey} role="group" aria-label={`Buttons of ${shownName(set.name)}`}>
        <p className="cv-visually-hidden">Left and right arrows move between buttons. Alt plus an arrow moves a button. Delete removes it.</p>
        {activities.map((a, i) => (
          <button
            key={a.id}
            type="button"
            data-key={i + 1}
            className="cv-lib-activity"
            aria-pressed={editing === i}
            aria-label={`Key ${i + 1}: ${a.label}${a.id === OTHER_ID ? '' : readOnly ? '' : `. Edit ${a.label}`}`}
            title={readOnly ? sharedNote : undefined}
            draggable={!readOnly && a.id !== OTHER_ID}
            onDragStart={(e) => {
              dragged.current = i;
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', a.label);
            }}
            onDragOver={(e) => {
              if (dragged.current !== null && !readOnly) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged.current !== null) place(dragged.current, i);
              dragged.current = null;
            }}
            onDragEnd={() => (dragged.current = null)}
            onClick={() => {
              if (readOnly) return;
              setAdding(false);
              setEditing(editing === i ? null : i);
            }}
          >
            <span className="cv-lib-key">{i + 1}</span>
            {a.label}
          </button>
        ))}
        {!readOnly && activities.length < MAX_ACTIVITIES && (
          <button
            type="button"
            className="cv-lib-activity cv-lib-add-activity"
            aria-expanded={adding}
            onClick={() => {
              setEditing(null);
              setAdding((x) => !x);
            }}
          >
            + Add
          </button>
        )}
      </div>
      {!readOnly && editing === null && !adding && <p className="cv-muted cv-lib-hint">Select a button to rename, move or remove it.</p>}
      {editing !== null && activities[editing] && (
        <ActivityEditor
          key={activities[editing].id}
          set={set}
          index={editing}
          onChange={props.onChange}
          onMove={(by) => move(editing, by)}
          onRemove={() => removeAt(editing)}
          onClose={() => {
            const index = editing;
            setEditing(null);
            focusButton(index);
          }}
        />
      )}
      {adding && (
        <AddActivity
          set={set}
          otherSets={props.otherSets}
          onAdd={(next) => {
            props.onChange({ activities: next.activities }, false);
            setAdding(false);
          }}
          fail={props.fail}
          onCancel={() => setAdding(false)}
        />
      )}
      {duplicating && (
        <SetNameForm
          scope={scope}
          kind={set.kind ?? 'activity'}
          draftKey={`dup:${set.id}`}
          initialName={`${shownName(set.name)} (Copy)`}
          names={[...props.namesBeside, set.name]}
          actions={[{ label: 'Duplicate', primary: true, run: props.onDuplicate }]}
          onCancel={() => setDuplicating(false)}
        />
      )}
    </article>
  );
}
