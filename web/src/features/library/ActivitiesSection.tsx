// The Library's activity sets: the rows of activity buttons offered while
// recording, for all students or for one student. Every change shows at once;
// names and wordings are written once typing pauses, adds, removals and moves
// at once, all through one queue, and only values that pass the rules.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { LIBRARY_KEYS, STUDENT_LIBRARY_PREFIXES } from '../../data/library';
import { settingsRows } from '../../data/settingsRows';
import {
  activitiesProblem,
  addActivity,
  BUILT_IN_ACTIVITY_SETS,
  MAX_ACTIVITIES,
  OTHER_ID,
  renameActivity,
  setNameProblem,
  shownName,
  type ActivitySet,
  type ActivitySetEntry,
  type ActivitySetKind,
} from '../../domain/abc/activitySets';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { activityScopeLabel, copyCandidates, defaultFirst, effectiveDefaultId, isStudentOwn, moveActivity, placeActivity } from './activityCards';
import { FormEnd, ScopeChoice, useDraftValue, useLibraryStores, useNotice, useRegisterFlush, useWriteQueue, type LibraryScope } from './libraryContext';

export const ACTIVITY_TEXT = {
  loadFailed: "Couldn't load activity sets. Try again.",
  saveFailed: "Couldn't save activity set changes. Try again.",
  defaultFailed: "Couldn't set the default activity set. Try again.",
  addFailed: "Couldn't add the activity. Try again.",
  shortNameUsed: 'This short name is already used in this set.',
  createFailed: "Couldn't create the activity set. Try again.",
  duplicateFailed: "Couldn't duplicate the activity set. Try again.",
  moveFailed: "Couldn't move the activity set to All students. Try again.",
  resetFailed: "Couldn't reset the activity set. Try again.",
  deleteFailed: "Couldn't delete the activity set. Try again.",
  otherExplained: "Other is always the last button. During recording, you can type an activity name or choose a name you've used before.",
};
const refreshFailed = (what: string) => `${what}, but couldn't refresh the list. Reopen the Library.`;

type Status = 'saving' | 'saved' | 'error';
interface Pending {
  set: ActivitySet;
  changes: { name?: string; activities?: ActivitySetEntry[] };
}
const TYPING_PAUSE_MS = 350;

export function ActivitiesSection({ scope, onlySetId = null }: { scope: LibraryScope; /** Shows just this set's card, for editing one set from the setup. */ onlySetId?: string | null }) {
  const { activitySets: store, runtime } = useLibraryStores();
  const { studentId, firstName } = scope;
  const who = firstName ?? 'this student';
  const [kind, setKind] = useState<ActivitySetKind>('activity');
  const [sets, setSets] = useState<ActivitySet[] | null>(null);
  const [defaultIds, setDefaultIds] = useState<{ shared: string | null; selected: string | null }>({ shared: null, selected: null });
  const [status, setStatus] = useState<Record<string, Status>>({});
  const [announcement, setAnnouncement] = useState('');
  const notice = useNotice();
  const queue = useWriteQueue();
  const { ask, dialog } = useConfirm();
  const pending = useRef(new Map<string, Pending>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const statusTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const markStatus = useCallback((id: string, next: Status | null) => {
    clearTimeout(statusTimers.current.get(id));
    setStatus((s) => {
      const copy = { ...s };
      if (next) copy[id] = next;
      else delete copy[id];
      return copy;
    });
    if (next === 'saved') statusTimers.current.set(id, setTimeout(() => markStatus(id, null), 3000));
  }, []);

  const load = useCallback(async () => {
    const rows = settingsRows(runtime);
    const read = async (key: string, what: string) => {
      try {
        const value = await rows.get(key);
        return typeof value === 'string' ? value : null;
      } catch (error) {
        console.warn(`ActivitySetsScreen: ${what} read failed, ignoring`, error);
        return null;
      }
    };
    const [list, shared, selected] = await Promise.all([
      store.activitySetsFor(studentId, kind),
      read(LIBRARY_KEYS.activitySetDefaultId, 'default-set'),
      studentId ? read(STUDENT_LIBRARY_PREFIXES.selectedActivitySet + studentId, 'student-selected-set') : Promise.resolve(null),
    ]);
    return { list, shared, selected };
  }, [store, runtime, studentId, kind]);

  /** Reads the list again; answers false when it could not. */
  const reload = useCallback(async () => {
    try {
      const { list, shared, selected } = await load();
      // Edits not yet written stay on screen over what was read.
      setSets(list.map((s) => (pending.current.has(s.id) ? { ...s, ...pending.current.get(s.id)!.changes } : s)));
      setDefaultIds({ shared, selected });
      return true;
    } catch (error) {
      console.error('[library] activity sets read failed:', error);
      return false;
    }
  }, [load]);

  useEffect(() => {
    let live = true;
    setSets(null);
    reload().then((ok) => {
      if (!live || ok) return;
      notice.fail(ACTIVITY_TEXT.loadFailed);
      setSets(BUILT_IN_ACTIVITY_SETS.filter((s) => (s.kind ?? 'activity') === kind).map((s) => ({ ...s, builtin: true, _source: 'builtin' as const })));
    });
    return () => {
      live = false;
    };
  }, [reload]); // eslint-disable-line react-hooks/exhaustive-deps

  const writeOne = useCallback(
    (id: string) =>
      queue(async () => {
        const entry = pending.current.get(id);
        if (!entry) return true;
        pending.current.delete(id);
        markStatus(id, 'saving');
        try {
          if (isStudentOwn(entry.set) && studentId) await store.updateStudentActivitySet(studentId, id, entry.changes);
          else await store.updateActivitySet(id, entry.changes);
          // "Saved" only when nothing typed since is still waiting to be written.
          markStatus(id, pending.current.has(id) ? null : 'saved');
          if (entry.set.builtin) setSets((list) => list?.map((s) => (s.id === id ? { ...s, isOverridden: true } : s)) ?? list);
          return true;
        } catch (error) {
          console.error('[library] activity set write failed:', error);
          // Kept for the next write, merged under anything changed since.
          const later = pending.current.get(id);
          pending.current.set(id, { set: entry.set, changes: { ...entry.changes, ...later?.changes } });
          markStatus(id, 'error');
          notice.fail(ACTIVITY_TEXT.saveFailed);
          setAnnouncement('Save failed. Changes not saved.');
          return false;
        }
      }),
    [queue, store, studentId, markStatus, notice.fail], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const flush = useCallback(async () => {
    for (const timer of timers.current.values()) clearTimeout(timer);
    timers.current.clear();
    const results = await Promise.all([...pending.current.keys()].map((id) => writeOne(id)));
    return results.every(Boolean);
  }, [writeOne]);
  useRegisterFlush(flush);

  /** Shows a change at once and queues its write; `wait` holds it until typing pauses. */
  const change = (set: ActivitySet, changes: Pending['changes'], wait: boolean) => {
    setSets((list) => list?.map((s) => (s.id === set.id ? { ...s, ...changes } : s)) ?? list);
    const before = pending.current.get(set.id);
    pending.current.set(set.id, { set, changes: { ...before?.changes, ...changes } });
    // A "Saved" still showing from an earlier write no longer tells the truth.
    if (status[set.id] === 'saved') markStatus(set.id, null);
    clearTimeout(timers.current.get(set.id));
    if (wait) timers.current.set(set.id, setTimeout(() => void writeOne(set.id), TYPING_PAUSE_MS));
    else void writeOne(set.id);
  };
  /** The name as it was: a rename still waiting is dropped rather than written back over itself. */
  const revertName = (set: ActivitySet, name: string) => {
    const waiting = pending.current.get(set.id);
    if (waiting && Object.keys(waiting.changes).join() === 'name') {
      clearTimeout(timers.current.get(set.id));
      pending.current.delete(set.id);
      setSets((list) => list?.map((s) => (s.id === set.id ? { ...s, name } : s)) ?? list);
    } else change(set, { name }, true);
  };
  /** Drops a set's waiting edits, for an action that replaces the set; answers them so a failure can put them back. */
  const drop = (id: string) => {
    clearTimeout(timers.current.get(id));
    const was = pending.current.get(id);
    pending.current.delete(id);
    return () => was && !pending.current.has(id) && pending.current.set(id, was);
  };

  /** Runs an action after the waiting writes; a failure shows its text, a failed re-read the partial-success text. */
  const act = async (work: () => Promise<string | void>, failText: string, doneWhat: string) => {
    notice.clear();
    await flush();
    let done: string | void;
    try {
      done = await queue(work);
    } catch (error) {
      console.error(`[library] ${failText}`, error);
      notice.fail(failText);
      return false;
    }
    if (!(await reload())) notice.fail(refreshFailed(doneWhat));
    else if (done) notice.say(done);
    return true;
  };

  if (!sets) return <p aria-busy="true" className="cv-muted">Loading…</p>;

  const defaultId = effectiveDefaultId(sets, studentId, defaultIds.shared, defaultIds.selected);
  const all = kind === 'format' ? sets : defaultFirst(sets, defaultId);
  // Customizing a shared set for the student puts the student's copy in its place; the editor follows it.
  const ordered = onlySetId === null ? all : all.filter((s) => s.id === onlySetId || s.customizedFrom === onlySetId);
  const readOnly = (set: ActivitySet) => studentId !== null && !isStudentOwn(set);
  const namesBeside = (set: ActivitySet) => sets.filter((s) => s.id !== set.id).map((s) => s.name);

  const makeDefault = async (set: ActivitySet) => {
    try {
      await queue(() => (studentId ? store.selectActivitySetFor(studentId, set.id) : store.setDefaultActivitySet(set.id)));
      setDefaultIds((d) => (studentId ? { ...d, selected: set.id } : { ...d, shared: set.id }));
    } catch (error) {
      console.error('[library] default activity set write failed:', error);
      notice.fail(ACTIVITY_TEXT.defaultFailed);
    }
  };

  const create = (name: string, activities: ActivitySetEntry[], target: 'student' | 'all', duplicate: boolean) =>
    act(
      async () => {
        const content = { name: name.trim(), activities: activities.map((a) => ({ ...a })) };
        if (studentId && target === 'student') await store.createStudentActivitySet(studentId, { ...content, kind });
        else await store.createSharedActivitySet(content, kind);
        return duplicate ? `Duplicated as "${content.name}".` : undefined;
      },
      duplicate ? ACTIVITY_TEXT.duplicateFailed : ACTIVITY_TEXT.createFailed,
      duplicate ? 'Duplicated' : 'Created',
    );

  const customize = (set: ActivitySet) =>
    act(
      async () => {
        await store.customizeActivitySetForStudent(studentId!, set.id);
        return `${shownName(set.name)} is now customized for ${who}.`;
      },
      `Couldn't create ${firstName ? `${firstName}'s` : "this student's"} version. Try again.`,
      'Customized',
    );

  const moveToAll = async (set: ActivitySet) => {
    if (!(await ask({ title: `Move "${shownName(set.name)}" to All students?`, message: 'Every student will be able to use it.', confirm: 'Move', danger: false }))) return;
    const wasDefault = defaultIds.selected === set.id;
    await act(
      async () => {
        const moved = await store.shareActivitySet(studentId!, set.id);
        let text = moved.name !== set.name.trim() ? `Moved to All students as "${moved.name}".` : undefined;
        if (wasDefault) {
          try {
            await store.selectActivitySetFor(studentId!, moved.id);
          } catch {
            text = "Moved, but couldn't keep it as the default. Set it again from the card.";
          }
        }
        return text;
      },
      ACTIVITY_TEXT.moveFailed,
      'Moved',
    );
  };

  const resetToShared = async (set: ActivitySet) => {
    const whose = firstName ? `${firstName}'s` : "this student's";
    if (!(await ask({ title: `Reset "${shownName(set.name)}" to the All students version?`, message: `This discards ${whose} changes to it.`, confirm: 'Reset', danger: true }))) return;
    const restore = drop(set.id);
    const wasDefault = defaultIds.selected === set.id || defaultIds.selected === set.customizedFrom;
    const ok = await act(
      async () => {
        await store.deleteStudentActivitySet(studentId!, set.id);
        if (wasDefault && set.customizedFrom) {
          try {
            await store.selectActivitySetFor(studentId!, set.customizedFrom);
          } catch {
            return "Reset, but couldn't keep it as the default. Set it again from the card.";
          }
        }
      },
      ACTIVITY_TEXT.resetFailed,
      'Reset',
    );
    if (!ok) restore();
  };

  const remove = async (set: ActivitySet) => {
    if (!(await ask({ title: `Delete "${shownName(set.name)}"?`, message: 'Past sessions keep the vocabulary they were recorded with.', confirm: 'Delete', danger: true }))) return;
    const restore = drop(set.id);
    const ok = await act(
      async () => {
        if (isStudentOwn(set)) await store.deleteStudentActivitySet(studentId!, set.id);
        else {
          await store.deleteSharedActivitySet(set.id);
          if (defaultIds.shared === set.id) await store.setDefaultActivitySet(null);
        }
      },
      ACTIVITY_TEXT.deleteFailed,
      'Deleted',
    );
    if (!ok) restore();
  };

  const resetBuiltIn = async (set: ActivitySet) => {
    if (!(await ask({ title: `Reset "${shownName(set.name)}" to built-in for all students?`, message: 'Its buttons go back to the built-in ones.', confirm: 'Reset', danger: true }))) return;
    const restore = drop(set.id);
    if (!(await act(() => store.resetBuiltInActivitySet(set.id), ACTIVITY_TEXT.resetFailed, 'Reset'))) restore();
  };

  const defaultSet = sets.find((s) => s.id === defaultId) ?? sets[0];

  return (
    <div className="cv-lib-activities">
      {onlySetId === null && (
      <div className="cv-lib-toolbar">
        <div className="cv-segmented" role="radiogroup" aria-label="Kind of set">
          {(['activity', 'format'] as const).map((k) => (
            <button key={k} type="button" role="radio" aria-checked={kind === k} onClick={() => void flush().then(() => setKind(k))}>
              {k === 'activity' ? 'Activity sets' : 'Classroom formats'}
            </button>
          ))}
        </div>
        <NewSetButton scope={scope} kind={kind} copyFrom={kind === 'activity' ? defaultSet : undefined} names={sets.map((s) => s.name)} onCreate={create} />
      </div>
      )}
      {notice.element}
      <p className="cv-visually-hidden" role="status" aria-live="polite">
        {announcement}
      </p>
      <ul className="cv-lib-list">
        {ordered.map((set) => (
          <li key={set.id}>
            <SetCard
              set={set}
              scope={scope}
              readOnly={readOnly(set)}
              isDefault={kind === 'activity' ? set.id === defaultId : null}
              scopeLabel={activityScopeLabel(set, studentId, firstName)}
              status={status[set.id]}
              otherSets={sets}
              namesBeside={namesBeside(set)}
              onChange={(changes, wait) => change(set, changes, wait)}
              onRevertName={(name) => revertName(set, name)}
              announce={setAnnouncement}
              fail={notice.fail}
              onMakeDefault={() => void makeDefault(set)}
              onCustomize={() => void customize(set)}
              onDuplicate={(name, target) => create(name, set.activities, target, true)}
              onMoveToAll={() => void moveToAll(set)}
              onResetToShared={() => void resetToShared(set)}
              onResetBuiltIn={() => void resetBuiltIn(set)}
              onDelete={() => void remove(set)}
            />
          </li>
        ))}
      </ul>
      {dialog}
    </div>
  );
}

/** "New set" or "Duplicate…": the scope, the name, and the buttons to copy. */
function SetNameForm({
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

function NewSetButton({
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

function SetCard(props: {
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

function ActivityEditor({
  set,
  index,
  onChange,
  onMove,
  onRemove,
  onClose,
}: {
  set: ActivitySet;
  index: number;
  onChange: (changes: Pending['changes'], wait: boolean) => void;
  onMove: (by: -1 | 1) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const activity = set.activities[index];
  const [label, setLabel] = useState(activity.label);
  const [full, setFull] = useState(activity.full);
  const [problem, setProblem] = useState<{ field: 'label' | 'full'; text: string } | null>(null);
  if (activity.id === OTHER_ID)
    return (
      <div className="cv-lib-editor" role="group" aria-label="Other">
        <p className="cv-muted">{ACTIVITY_TEXT.otherExplained}</p>
        <button type="button" className="cv-button" onClick={onClose}>
          Done
        </button>
      </div>
    );

  /** A valid value shows and is queued at once; a broken one waits under its field. */
  const apply = (field: 'label' | 'full', value: string) => {
    const next = field === 'label' ? renameActivity(set, index, value) : { ...set, activities: set.activities.map((a, i) => (i === index ? { ...a, full: value } : a)) };
    const dup = field === 'label' && set.activities.some((a, i) => i !== index && a.label.trim().toLowerCase() === value.trim().toLowerCase());
    const found = dup ? ACTIVITY_TEXT.shortNameUsed : activitiesProblem(next.activities);
    setProblem(found ? { field, text: found } : null);
    if (!found) {
      onChange({ activities: next.activities }, true);
      if (field === 'label') setFull(next.activities[index].full);
    }
  };
  const fieldKeys = (field: 'label' | 'full') => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') onClose();
    if (e.key === 'Enter') {
      e.preventDefault();
      if (label.trim() !== '' && !problem) onClose();
    }
    void field;
  };
  const last = set.activities.length - 1 - (set.activities.at(-1)?.id === OTHER_ID ? 1 : 0);
  return (
    <div className="cv-lib-editor" role="group" aria-label={`Edit ${activity.label}`} data-own-escape>
      <label className="cv-lib-field">
        Short name
        <input
          autoFocus
          value={label}
          maxLength={60}
          onChange={(e) => {
            setLabel(e.target.value);
            apply('label', e.target.value);
          }}
          onKeyDown={fieldKeys('label')}
        />
      </label>
      {problem?.field === 'label' && (
        <span className="cv-lib-error" role="alert">
          {problem.text}
        </span>
      )}
      <label className="cv-lib-field">
        Full name <span className="cv-muted">Used in write-ups</span>
        <input
          value={full}
          maxLength={60}
          onChange={(e) => {
            setFull(e.target.value);
            apply('full', e.target.value);
          }}
          onKeyDown={fieldKeys('full')}
        />
      </label>
      {problem?.field === 'full' && (
        <span className="cv-lib-error" role="alert">
          {problem.text}
        </span>
      )}
      <div className="cv-lib-actions">
        <span role="group" aria-label="Move">
          <button type="button" className="cv-button" disabled={index === 0} onClick={() => onMove(-1)}>
            Move left
          </button>{' '}
          <button type="button" className="cv-button" disabled={index >= last} onClick={() => onMove(1)}>
            Move right
          </button>
        </span>
        <button type="button" className="cv-button cv-danger" onClick={onRemove}>
          Remove
        </button>
        <button type="button" className="cv-button" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}

function AddActivity({
  set,
  otherSets,
  onAdd,
  fail,
  onCancel,
}: {
  set: ActivitySet;
  otherSets: ActivitySet[];
  onAdd: (next: ActivitySet) => void;
  fail: (text: string) => void;
  onCancel: () => void;
}) {
  const [label, setLabel] = useDraftValue(`activity:new:${set.id}:label`, '');
  const [full, setFull] = useDraftValue(`activity:new:${set.id}:full`, '');
  const [problem, setProblem] = useState<string | null>(null);
  const otherActivities = otherSets.filter((s) => s.id !== set.id).flatMap((s) => s.activities);
  const add = (given: { label: string; full?: string; abbr?: string }) => {
    if (set.activities.some((a) => a.label.trim().toLowerCase() === given.label.trim().toLowerCase())) return setProblem(ACTIVITY_TEXT.shortNameUsed);
    try {
      onAdd(addActivity(set, given, otherActivities));
      setLabel('');
      setFull('');
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      if (/required|characters or fewer|cap of/.test(message)) setProblem(message);
      else {
        console.error('[library] adding an activity failed:', error);
        fail(ACTIVITY_TEXT.addFailed);
      }
    }
  };
  const candidates = copyCandidates(set, otherSets);
  return (
    <div className="cv-lib-editor" data-own-escape>
      <form
        aria-label="New activity"
        onSubmit={(e) => {
          e.preventDefault();
          if (label.trim()) add({ label: label.trim(), full: full.trim() || undefined });
        }}
      >
        <h4 className="cv-lib-subhead">New activity…</h4>
        <label className="cv-lib-field">
          Short name
          <input autoFocus value={label} maxLength={60} onChange={(e) => (setLabel(e.target.value), setProblem(null))} onKeyDown={(e) => e.key === 'Escape' && onCancel()} />
        </label>
        <label className="cv-lib-field">
          Full name
          <input value={full} maxLength={60} onChange={(e) => (setFull(e.target.value), setProblem(null))} onKeyDown={(e) => e.key === 'Escape' && onCancel()} />
        </label>
        <FormEnd problem={problem} onCancel={onCancel}>
          <button type="submit" className="cv-button cv-primary" disabled={!label.trim()}>
            Add
          </button>
        </FormEnd>
      </form>
      {candidates.length > 0 && (
        <div>
          <h4 className="cv-lib-subhead">Copy from your other sets</h4>
          <div className="cv-lib-copy">
            {candidates.map((a) => (
              <button key={a.id + a.label} type="button" className="cv-button" onClick={() => add({ label: a.label, full: a.full, abbr: a.abbr })}>
                {a.label}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
