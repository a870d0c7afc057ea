// The form that names a new or duplicated activity set, and the New set button that opens it.
import { useState, type FormEvent } from 'react';
import { BUILT_IN_ACTIVITY_SETS, OTHER_ID, setNameProblem, shownName, type ActivitySet, type ActivitySetEntry, type ActivitySetKind } from '../../domain/abc/activitySets';
import { FormEnd, ScopeChoice, useDraftValue, type LibraryScope } from './libraryContext';

/** "New set" or "Duplicate…": the scope, the name, and the buttons to copy. */
export function SetNameForm({
  scope,
  kind,
  draftKey,
  initialName,
  names,
  note,
  actions,
  onCancel,
}: {
  scope: LibraryScope;
  kind: ActivitySetKind;
  draftKey: string;
  initialName: string;
  names: string[];
  note?: string;
  actions: { label: string; primary?: boolean; run: (name: string, target: 'student' | 'all') => Promise<boolean> }[];
  onCancel: () => void;
}) {
  const [name, setName] = useDraftValue(`${draftKey}:name`, initialName);
  const [target, setTarget] = useState<'student' | 'all'>(scope.studentId ? 'student' : 'all');
  const [problem, setProblem] = useState<string | null>(null);
  const run = async (action: (typeof actions)[number], event?: FormEvent) => {
    event?.preventDefault();
    const found = setNameProblem(name, names);
    if (found) return setProblem(found);
    if (await action.run(name, target)) {
      setName(initialName);
      onCancel();
    }
  };
  const format = kind === 'format';
  return (
    <form className="cv-lib-card cv-lib-form" data-own-escape onSubmit={(e) => void run(actions.find((a) => a.primary) ?? actions[0], e)}>
      <ScopeChoice scope={scope} value={target} onChange={setTarget} name={`${draftKey}-scope`} />
      <label className="cv-lib-field">
        Name
        <input
          autoFocus
          aria-label={draftKey.startsWith('dup') ? 'Duplicate set name' : format ? 'New format set name' : 'New activity set name'}
          placeholder={format ? 'Format set name' : 'Activity set name'}
          value={name}
          maxLength={120}
          onChange={(e) => {
            setName(e.target.value);
            setProblem(null);
          }}
          onKeyDown={(e) => e.key === 'Escape' && onCancel()}
        />
      </label>
      {note && <p className="cv-muted">{note}</p>}
      <FormEnd problem={problem} onCancel={onCancel}>
        {actions.map((a) => (
          <button key={a.label} type={a.primary ? 'submit' : 'button'} className={a.primary ? 'cv-button cv-primary' : 'cv-button'} onClick={a.primary ? undefined : () => void run(a)}>
            {a.label}
          </button>
        ))}
      </FormEnd>
    </form>
  );
}

export function NewSetButton({
  scope,
  kind,
  copyFrom,
  names,
  onCreate,
}: {
  scope: LibraryScope;
  kind: ActivitySetKind;
  copyFrom?: ActivitySet;
  names: string[];
  onCreate: (name: string, activities: ActivitySetEntry[], target: 'student' | 'all', duplicate: boolean) => Promise<boolean>;
}) {
  const [open, setOpen] = useDraftValue(`activities:new:${scope.studentId ?? 'all'}:${kind}:open`, false);
  const other = BUILT_IN_ACTIVITY_SETS[0].activities.find((a) => a.id === OTHER_ID)!;
  if (!open)
    return (
      <button type="button" className="cv-button cv-primary" onClick={() => setOpen(true)}>
        New set
      </button>
    );
  return (
    <div className="cv-lib-popdown">
      <SetNameForm
        scope={scope}
        kind={kind}
        draftKey={`activities:new:${scope.studentId ?? 'all'}:${kind}`}
        initialName=""
        names={names}
        note={copyFrom ? `Copies the buttons from ${shownName(copyFrom.name)}.` : undefined}
        actions={[
          { label: 'Start empty', run: (name, target) => onCreate(name, [{ ...other }], target, false) },
          { label: 'Create', primary: true, run: (name, target) => onCreate(name, copyFrom ? copyFrom.activities : [{ ...other }], target, false) },
        ]}
        onCancel={() => setOpen(false)}
      />
    </div>
  );
}
