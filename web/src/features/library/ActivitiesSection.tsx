// The Library's activity sets: the rows of activity buttons offered while
// recording, for all students or for one student. Every change shows at once;
// names and wordings are written once typing pauses, adds, removals and moves
// at once, all through one queue, and only values that pass the rules.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LIBRARY_KEYS, STUDENT_LIBRARY_PREFIXES } from '../../data/library';
import { settingsRows } from '../../data/settingsRows';
import { BUILT_IN_ACTIVITY_SETS, shownName, type ActivitySet, type ActivitySetEntry, type ActivitySetKind } from '../../domain/abc/activitySets';
import { useConfirm } from '../../shared/ui/ui';
import { activityScopeLabel, defaultFirst, effectiveDefaultId, isStudentOwn } from './activityCards';
import { ACTIVITY_TEXT, type Pending, type Status } from './activityText';
import { SetCard } from './SetCard';
import { NewSetButton } from './SetNameForm';
import { useLibraryStores, useNotice, useRegisterFlush, useWriteQueue, type LibraryScope } from './libraryContext';

// The messages are the section's own: tests and callers read them from here.
export { ACTIVITY_TEXT };

const refreshFailed = (what: string) => `${what}, but couldn't refresh the list. Reopen the Library.`;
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
