// The Library's "ABC Tags": every tag set of one student, or of all
// students, as a card with its two columns. Edits are written 350 ms after
// the last change, one write after another; a failed write stays pending and
// is tried again by the next flush.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useHiddenFeature } from '../../shared/hiddenFeatures';
import { storage } from '../../data/storage';
import { TEACHER_FORM_PURPOSE, TEACHER_FORM_SET, type AbcColumn } from '../../domain/abc/catalogue';
import { abcTagSets, type AbcTagSetStore, type TagSetContent } from '../../domain/abc/tagSetStore';
import { scopeLabel, type ResolvedAbcTagSet, type TagVocabulary } from '../../domain/abc/tagSets';
import { useConfirm } from '../../shared/ui/ui';
import { type ColumnTag, TagColumnEditor, useTagDeletion } from '../abc';
import { firstName as firstNameOf } from '../../domain/setup/setupLogic';
import '../setup/setup.css';

const WRITE_DELAY_MS = 350;
const SAVED_SHOWN_MS = 3000;
const NAME_MAX = 100;
/** What a rename that could not be written says. */
export const RENAME_FAILED = "Couldn't rename tag set. Try again.";

type Status = 'saving' | 'saved' | 'error' | null;
type Store = Pick<
  AbcTagSetStore,
  | 'studentTagSets'
  | 'sharedTagSets'
  | 'vocabularyFor'
  | 'updateTagSet'
  | 'updateStudentTagSet'
  | 'createSharedTagSet'
  | 'createStudentTagSet'
  | 'customizeTagSetForStudent'
  | 'moveTagSetToAllStudents'
  | 'deleteStudentTagSet'
  | 'deleteSharedTagSet'
  | 'resetBuiltInTagSet'
  | 'selectTagSetFor'
  | 'mintCustomTag'
  | 'tagUsage'
  | 'deleteCustomTag'
  | 'restoreCustomTag'
>;

/** A set name's problem, or null: trimmed, required, at most 100 characters. */
export function tagSetNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Tag set name is required';
  if (trimmed.length > NAME_MAX) return `Tag set name must be ${NAME_MAX} characters or fewer`;
  return null;
}

export interface AbcTagsSectionProps {
  studentId: string | null;
  store?: Store;
  loadStudentName?: (id: string) => Promise<string | null>;
  readSelectedId?: (studentId: string) => Promise<string | null>;
}

export default function AbcTagsSection({ studentId, store = abcTagSets, loadStudentName, readSelectedId }: AbcTagsSectionProps) {
  const teacherForm = useHiddenFeature('teacherLog');
  const { ask, dialog } = useConfirm();
  const [sets, setSets] = useState<ResolvedAbcTagSet[] | null>(null);
  const [vocabulary, setVocabulary] = useState<TagVocabulary | null>(null);
  const [studentName, setStudentName] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Record<string, Status>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [naming, setNaming] = useState<{ kind: 'new' | 'duplicate'; from?: ResolvedAbcTagSet; name: string; forStudent: boolean; error: string | null } | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const pending = useRef(new Map<string, { set: ResolvedAbcTagSet; changes: TagSetContent }>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const first = firstNameOf(studentName) || null;
  const who = first ?? 'this student';
  const whose = first ? `${first}'s` : "this student's";

  const load = useCallback(async () => {
    setLoadError(null);
    try {
      const [list, vocab, name] = await Promise.all([
        studentId ? store.studentTagSets(studentId) : store.sharedTagSets(),
        store.vocabularyFor(studentId),
        studentId ? (loadStudentName ?? defaultStudentName)(studentId).catch(() => null) : Promise.resolve(null),
      ]);
      setSets(list);
      setVocabulary(vocab);
      setStudentName(name);
    } catch (error) {
      console.error('[ABCTagSetsScreen] load failed', error);
      setLoadError(error instanceof Error ? error.message : String(error));
    }
  }, [studentId, store, loadStudentName]);
  useEffect(() => {
    void load();
  }, [load]);

  const setStatus = (id: string, status: Status) => setStatuses((s) => ({ ...s, [id]: status }));

  /** Writes one set's pending changes; answers whether they were written. */
  const writeOne = useCallback(
    (id: string) => {
      const run = async () => {
        const entry = pending.current.get(id);
        if (!entry) return true;
        pending.current.delete(id);
        setStatus(id, 'saving');
        try {
          if (studentId && entry.set.source === 'student') await store.updateStudentTagSet(studentId, id, entry.changes);
          else await store.updateTagSet(id, entry.changes);
        } catch (error) {
          console.error("Couldn't save tag set changes.", error);
          // Later edits made while this write ran are laid over the failed ones.
          const later = pending.current.get(id);
          pending.current.set(id, { set: entry.set, changes: { ...entry.changes, ...later?.changes } });
          setStatus(id, 'error');
          setMessage("Couldn't save tag set changes. Try again.");
          return false;
        }
        // "Saved" only when nothing typed since is still waiting to be written.
        if (pending.current.has(id)) setStatus(id, null);
        else setStatus(id, 'saved');
        setTimeout(() => setStatuses((s) => (s[id] === 'saved' ? { ...s, [id]: null } : s)), SAVED_SHOWN_MS);
        try {
          setVocabulary(await store.vocabularyFor(studentId));
          const list = studentId ? await store.studentTagSets(studentId) : await store.sharedTagSets();
          // Cards with edits still waiting keep what is on screen.
          setSets((current) => list.map((s) => (pending.current.has(s.id) ? (current?.find((c) => c.id === s.id) ?? s) : s)));
        } catch (error) {
          console.error('[ABCTagSetsScreen] reload after a write failed', error);
        }
        return true;
      };
      const next = queue.current.then(run, run);
      queue.current = next.catch(() => false);
      return next;
    },
    [store, studentId],
  );

  /** Writes everything pending now; answers whether nothing is left pending. */
  const flush = useCallback(async () => {
    for (const timer of timers.current.values()) clearTimeout(timer);
    timers.current.clear();
    for (const id of [...pending.current.keys()]) await writeOne(id);
    await queue.current;
    return pending.current.size === 0;
  }, [writeOne]);

  // Leaving the section writes what is pending.
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => () => void flushRef.current(), []);

  const edit = (set: ResolvedAbcTagSet, changes: TagSetContent, shown: Partial<ResolvedAbcTagSet>) => {
    setSets((list) => list?.map((s) => (s.id === set.id ? { ...s, ...shown } : s)) ?? list);
    const before = pending.current.get(set.id);
    pending.current.set(set.id, { set, changes: { ...before?.changes, ...changes } });
    setMessage(null);
    // A "Saved" still showing from an earlier write no longer tells the truth.
    setStatuses((s) => (s[set.id] === 'saved' ? { ...s, [set.id]: null } : s));
    const old = timers.current.get(set.id);
    if (old) clearTimeout(old);
    timers.current.set(
      set.id,
      setTimeout(() => {
        timers.current.delete(set.id);
        void writeOne(set.id);
      }, WRITE_DELAY_MS),
    );
  };

  /** Runs an action after pending writes; reports its failure. */
  const act = async (failure: string, action: () => Promise<void>) => {
    setMenu(null);
    // What an earlier action reported no longer holds once another starts.
    setMessage(null);
    await flush();
    try {
      await action();
    } catch (error) {
      console.error(failure, error);
      setMessage(failure);
    }
    await load();
  };

  const deletion = useTagDeletion({ studentId, refresh: load, flush, store });

  const shown = useMemo(() => (sets ?? []).filter((s) => teacherForm || s.purpose !== TEACHER_FORM_PURPOSE), [sets, teacherForm]);

  if (loadError !== null) {
    return (
      <div role="alert" className="abc-tags">
        <p>Couldn't load ABC tags.</p>
        <p className="cv-muted">{loadError}</p>
        <button type="button" className="cv-button" onClick={() => void load()}>
          Retry
        </button>
      </div>
    );
  }
  if (sets === null) return <p className="cv-muted">Loading ABC tags…</p>;

  const readOnlyFor = (set: ResolvedAbcTagSet) => studentId !== null && set.source !== 'student';
  const locked = new Set(studentId ? [...(vocabulary?.byId.values() ?? [])].filter((t) => t.source === 'global').map((t) => t.id) : []);
  const customTags = vocabulary?.customs ?? [];

  const createNamed = async () => {
    if (!naming) return;
    const problem = tagSetNameProblem(naming.name);
    if (problem) {
      setNaming({ ...naming, error: problem });
      return;
    }
    const name = naming.name.trim();
    const from = naming.from;
    const content: TagSetContent = from
      ? { name, antecedents: from.antecedents, consequences: from.consequences, startedFrom: from.startedFrom }
      : { name, antecedentTagIds: [], consequenceTagIds: [] };
    const failure = from ? "Couldn't duplicate tag set. Try again." : "Couldn't create tag set. Try again.";
    setNaming(null);
    await act(failure, async () => {
      if (studentId && naming.forStudent) await store.createStudentTagSet(studentId, content);
      else await store.createSharedTagSet(content);
      if (from) setMessage(`Duplicated as “${name}”`);
    });
  };

  const card = (set: ResolvedAbcTagSet) => {
    const readOnly = readOnlyFor(set);
    const label = scopeLabel(set, { studentId, firstName: first });
    const status = statuses[set.id];
    const teacher = set.purpose === TEACHER_FORM_PURPOSE;
    const actions: [string, () => void][] = [];
    if (!readOnly) actions.push(['Rename', () => setRenaming({ id: set.id, name: set.name })]);
    if (!teacher) actions.push(['Duplicate…', () => setNaming({ kind: 'duplicate', from: set, name: `${set.name} (Copy)`, forStudent: studentId !== null, error: null })]);
    if (studentId === null && set.builtin && set.isOverridden) {
      actions.push([
        'Reset to built-in',
        async () => {
          if (!(await ask({ title: `Reset “${set.name}” to built-in for all students?`, message: '', confirm: 'Reset', danger: true }))) return;
          pending.current.delete(set.id);
          await act("Couldn't reset tag set. Try again.", () => store.resetBuiltInTagSet(set.id));
        },
      ]);
    }
    if (studentId && set.source === 'student' && set.isCustomized) {
      actions.push([
        'Reset to All students version',
        async () => {
          if (!(await ask({ title: `Reset “${set.name}” to the All students version?`, message: `This discards ${whose} changes to it.`, confirm: 'Reset', danger: true }))) return;
          pending.current.delete(set.id);
          await act("Couldn't reset tag set. Try again.", async () => {
            const wasSelected = (await (readSelectedId ?? defaultSelected)(studentId)) === set.id;
            await store.deleteStudentTagSet(studentId, set.id);
            if (wasSelected && set.customizedFrom) {
              try {
                await store.selectTagSetFor(studentId, set.customizedFrom);
              } catch (error) {
                console.error(`Reset, but couldn't keep it selected for ${who}.`, error);
                setMessage(`Reset, but couldn't keep it selected for ${who}.`);
              }
            }
          });
        },
      ]);
    }
    if (studentId && set.source === 'student' && !teacher) {
      actions.push([
        'Move to All students…',
        async () => {
          if (!(await ask({ title: `Move “${set.name}” to All students?`, message: 'Every student will be able to use it.', confirm: 'Move', danger: false }))) return;
          await act("Couldn't move tag set to All students. Try again.", async () => {
            const wasSelected = (await (readSelectedId ?? defaultSelected)(studentId)) === set.id;
            const moved = await store.moveTagSetToAllStudents(studentId, set.id);
            if (moved.name !== set.name) setMessage(`Moved to All students as “${moved.name}”.`);
            if (wasSelected) {
              try {
                await store.selectTagSetFor(studentId, moved.id);
              } catch (error) {
                console.error(`Moved, but couldn't keep it selected for ${who}.`, error);
                setMessage(`Moved, but couldn't keep it selected for ${who}.`);
              }
            }
          });
        },
      ]);
    }
    if ((studentId === null && set.source === 'global') || (studentId !== null && set.source === 'student')) {
      actions.push([
        'Delete…',
        async () => {
          if (!(await ask({ title: `Delete “${set.name}”?`, message: '', confirm: 'Delete', danger: true }))) return;
          pending.current.delete(set.id);
          await act("Couldn't delete tag set. Try again.", () => (studentId ? store.deleteStudentTagSet(studentId, set.id) : store.deleteSharedTagSet(set.id)));
        },
      ]);
    }

    const column = (col: AbcColumn) => {
      const member = col === 'antecedent' ? 'antecedents' : 'consequences';
      return (
        <div>
          <h4>{col === 'antecedent' ? 'Antecedents' : 'Consequences'}</h4>
          <TagColumnEditor
            column={col}
            form="library"
            readOnly={readOnly}
            tags={set[member] as ColumnTag[]}
            onChange={(tags) => edit(set, { [member]: tags }, { [member]: tags } as Partial<ResolvedAbcTagSet>)}
            lockedIds={locked}
            customTags={customTags}
            studentFirstName={first}
            purpose={set.purpose}
            mintTag={async (label) => {
              const tag = await store.mintCustomTag({ label, column: col, scope: { studentId: set.source === 'student' ? studentId : null } });
              setVocabulary(await store.vocabularyFor(studentId));
              return col === 'consequence' ? { id: tag.id, label: tag.label, category: tag.category } : { id: tag.id, label: tag.label };
            }}
            canDeleteTag={(tag) => studentId === null || vocabulary?.byId.get(tag.id)?.source === 'student'}
            onDeleteTag={(tag) => void deletion.remove(tag, 0)}
          />
        </div>
      );
    };

    return (
      <article key={set.id} className="abc-tags__card" aria-label={set.name}>
        <header>
          {renaming?.id === set.id ? (
            <input
              autoFocus
              className="setup-input"
              aria-label="Tag set name"
              value={renaming.name}
              onChange={(e) => setRenaming({ id: set.id, name: e.target.value })}
              onBlur={() => commitRename(set)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') commitRename(set);
                if (e.key === 'Escape') {
                  e.stopPropagation();
                  setRenaming(null);
                }
              }}
            />
          ) : (
            <h3>{set.name}</h3>
          )}
          {label && <span className="chip chip--quiet">{label}</span>}
          {status && <span className="cv-muted" role="status">{status === 'saving' ? 'Saving…' : status === 'saved' ? 'Saved' : 'Not saved'}</span>}
          {readOnly && !teacher && (
            <button
              type="button"
              className="cv-button cv-small"
              onClick={() =>
                void act(`Couldn't create ${whose} version. Try again.`, async () => {
                  await store.customizeTagSetForStudent(studentId!, set.id);
                  setMessage(`${set.name} is now customized for ${who}.`);
                })
              }
            >
              {first ? `Edit for ${first}` : 'Edit for this student'}
            </button>
          )}
          {actions.length > 0 && (
            <span className="tag-row__function">
              <button type="button" className="cv-button cv-small" aria-haspopup="menu" aria-expanded={menu === set.id} onClick={() => setMenu(menu === set.id ? null : set.id)}>
                Set actions ▾
              </button>
              {menu === set.id && (
                <span role="menu" aria-label="Set actions" className="setup-menu" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setMenu(null))}>
                  {actions.map(([text, run], i) => (
                    <button key={text} type="button" role="menuitem" autoFocus={i === 0} onClick={() => {
                      setMenu(null);
                      void run();
                    }}>
                      {text}
                    </button>
                  ))}
                </span>
              )}
            </span>
          )}
        </header>
        {teacher && <p className="setup-note">{TEACHER_FORM_SET.note}</p>}
        <div className="abc-tags__columns">
          {column('antecedent')}
          {column('consequence')}
        </div>
      </article>
    );
  };

  function commitRename(set: ResolvedAbcTagSet) {
    if (!renaming || renaming.id !== set.id) return;
    const name = renaming.name.trim();
    setRenaming(null);
    if (name === '' || name === set.name) return;
    if (tagSetNameProblem(name)) {
      setMessage(tagSetNameProblem(name));
      return;
    }
    // The new name shows at once; a rename that is not written says so, and the stored name comes back.
    setSets((list) => list?.map((s) => (s.id === set.id ? { ...s, name } : s)) ?? list);
    void act(RENAME_FAILED, () => (studentId && set.source === 'student' ? store.updateStudentTagSet(studentId, set.id, { name }) : store.updateTagSet(set.id, { name })));
  }

  return (
    <div className="abc-tags">
      <div className="setup-row">
        <button type="button" className="cv-button" onClick={() => setNaming({ kind: 'new', name: '', forStudent: studentId !== null, error: null })}>
          New set
        </button>
        {message && (
          <span className="setup-status" role="status">
            {message}
          </span>
        )}
      </div>
      {naming && (
        <div className="setup-popover" role="dialog" aria-label={naming.kind === 'new' ? 'New tag set' : 'Duplicate tag set'}>
          <label className="setup-field">
            <span className="setup-label">Name</span>
            <input
              autoFocus
              className="setup-input"
              aria-label={naming.kind === 'new' ? 'New tag set name' : 'Duplicate tag set name'}
              placeholder="Tag set name"
              value={naming.name}
              onChange={(e) => setNaming({ ...naming, name: e.target.value, error: null })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void createNamed();
                if (e.key === 'Escape') {
                  e.stopPropagation();
                  setNaming(null);
                }
              }}
            />
          </label>
          {naming.error && <p className="setup-error">{naming.error}</p>}
          {studentId && (
            <div className="setup-row" role="radiogroup" aria-label="Scope">
              <label className="setup-inline">
                <input type="radio" checked={naming.forStudent} onChange={() => setNaming({ ...naming, forStudent: true })} />
                {first ? `${first} only` : 'This student only'}
              </label>
              <label className="setup-inline">
                <input type="radio" checked={!naming.forStudent} onChange={() => setNaming({ ...naming, forStudent: false })} />
                All students
              </label>
            </div>
          )}
          <div className="setup-row">
            <button type="button" className="cv-button" onClick={() => setNaming(null)}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-primary" onClick={() => void createNamed()}>
              {naming.kind === 'new' ? 'Create' : 'Duplicate'}
            </button>
          </div>
        </div>
      )}
      {shown.map(card)}
      {deletion.view}
      {dialog}
    </div>
  );
}

async function defaultStudentName(id: string): Promise<string | null> {
  const student = await storage.students.get(id);
  return typeof student?.name === 'string' ? student.name : null;
}

async function defaultSelected(studentId: string): Promise<string | null> {
  const { library } = await import('../../data/library');
  const id = await library.loadSelectedTagSetId(studentId);
  return typeof id === 'string' ? id : null;
}
