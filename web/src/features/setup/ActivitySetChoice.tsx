// The activity set of an observation: the student's own sets and the sets
// for all students, and a new set started from the chosen one.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { shownName, type ActivitySet } from '../../domain/abc/activitySets';
import type { ActivitySetStore } from '../abc';
import { firstName } from '../../domain/setup/setupLogic';
import { useReveal } from './useReveal';
import { loadLibraryOverlay } from '../library';

const LibraryOverlay = lazy(() => loadLibraryOverlay());

export interface ActivitySetChoiceProps {
  studentId: string | null;
  studentName: string;
  lastUsedSetId: string | null;
  selected: ActivitySet | null;
  onSelect: (set: ActivitySet | null) => void;
  store: Pick<ActivitySetStore, 'resolveSetupActivitySets' | 'createStudentActivitySet' | 'createSharedActivitySet' | 'selectActivitySetFor'>;
}

export default function ActivitySetChoice({ studentId, studentName, lastUsedSetId, selected, onSelect, store }: ActivitySetChoiceProps) {
  const [sets, setSets] = useState<ActivitySet[]>([]);
  const [studentSetIds, setStudentSetIds] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [forStudent, setForStudent] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<ActivitySet | null>(null);
  const first = firstName(studentName);
  const popover = useReveal<HTMLDivElement>(open);

  const load = async (select?: string) => {
    const resolved = await store.resolveSetupActivitySets({ studentId, lastUsedSetId });
    setSets(resolved.candidates);
    setStudentSetIds(resolved.studentSetIds);
    const want = select ?? (selected && resolved.candidates.some((c) => c.id === selected.id) ? selected.id : resolved.selectedId);
    // A shared set the student has since customized stands under the customization's id.
    onSelect(resolved.candidates.find((c) => c.id === want) ?? resolved.candidates.find((c) => c.customizedFrom === want) ?? resolved.candidates[0] ?? null);
  };
  useEffect(() => {
    void load().catch((e) => console.error('[SetupScreen] Failed to load activity sets:', e));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studentId, lastUsedSetId]);

  const own = sets.filter((s) => studentSetIds.includes(s.id));
  const others = sets.filter((s) => !studentSetIds.includes(s.id));
  const filter = (list: ActivitySet[]) => (query.trim() === '' ? list : list.filter((s) => s.name.toLowerCase().includes(query.trim().toLowerCase())));
  const current = selected ?? null;

  const create = async () => {
    setError(null);
    const activities = (current?.activities ?? []).map((a) => ({ ...a }));
    let id: string;
    try {
      id = studentId && forStudent ? await store.createStudentActivitySet(studentId, { name: name.trim(), activities }) : await store.createSharedActivitySet({ name: name.trim(), activities });
    } catch (e) {
      console.error('[SetupScreen] Creating the activity set failed:', e);
      setError('Couldn’t create the activity set. Try again.');
      return;
    }
    if (studentId) {
      try {
        await store.selectActivitySetFor(studentId, id);
      } catch (e) {
        console.error('[SetupScreen] Remembering the activity set failed:', e);
        setError('Created the set, but couldn’t save it as the default selection.');
      }
    }
    await load(id).catch((e) => console.error('[SetupScreen] Failed to load activity sets:', e));
    setCreating(false);
    setOpen(false);
    setName('');
  };

  const list = (items: ActivitySet[]) => (
    <ul>
      {items.map((s) => (
        <li key={s.id}>
          <button
            type="button"
            className="setup-choice"
            aria-current={current?.id === s.id ? 'true' : undefined}
            autoFocus={current?.id === s.id}
            onClick={() => {
              onSelect(s);
              setOpen(false);
            }}
          >
            <strong>{s.name}</strong>
            <span className="cv-muted setup-choice__detail">{s.activities.map((a) => a.label).join(' · ')}</span>
          </button>
        </li>
      ))}
    </ul>
  );
  const searchable = useMemo(() => sets.length >= 8, [sets.length]);

  return (
    <div className="setup-indent activity-choice">
      <button type="button" className="cv-button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {`Set · ${current?.name ?? 'General'}`} ▾
      </button>
      {current && <span className="cv-muted">{` ${current.activities.map((a) => a.label).join(' · ')}`}</span>}
      {open && (
        <div ref={popover} className="setup-popover setup-popover--list" role="dialog" aria-label="Activity set" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setOpen(false))}>
          {searchable && <input className="setup-input" autoFocus placeholder="Search sets" aria-label="Search sets" value={query} onChange={(e) => setQuery(e.target.value)} />}
          {own.length > 0 ? (
            <>
              <h4>{`For ${first || 'this student'}`}</h4>
              {list(filter(own))}
              <h4>All students</h4>
              {list(filter(others))}
            </>
          ) : (
            list(filter(sets))
          )}
          {creating ? (
            <div className="activity-choice__new">
              <label className="setup-field">
                <span className="setup-label">Set name</span>
                <input className="setup-input" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
              </label>
              {studentId && (
                <div className="setup-row" role="radiogroup" aria-label="Scope">
                  <label className="setup-inline">
                    <input type="radio" checked={forStudent} onChange={() => setForStudent(true)} />
                    {`${first || 'This student'} only`}
                  </label>
                  <label className="setup-inline">
                    <input type="radio" checked={!forStudent} onChange={() => setForStudent(false)} />
                    All students
                  </label>
                </div>
              )}
              <p className="cv-muted">{`Starts with the activities from ${current?.name ?? 'General'}.`}</p>
              <div className="setup-row">
                <button type="button" className="cv-button" onClick={() => setCreating(false)}>
                  Cancel
                </button>
                <button type="button" className="cv-button cv-primary" disabled={name.trim() === ''} onClick={() => void create()}>
                  Create and use
                </button>
              </div>
            </div>
          ) : (
            <button type="button" className="cv-button" onClick={() => setCreating(true)}>
              New set…
            </button>
          )}
          {current && !creating && (
            <button
              type="button"
              className="cv-button"
              onClick={() => {
                setEditing(current);
                setOpen(false);
              }}
            >
              {`Edit “${shownName(current.name)}”…`}
            </button>
          )}
          {error && <p className="setup-error">{error}</p>}
        </div>
      )}
      {editing && (
        <Suspense fallback={null}>
          <LibraryOverlay
            student={studentId ? { id: studentId, name: studentName } : null}
            editSet={{ id: editing.id, name: editing.name }}
            onClose={() => {
              // The editor wrote its changes before closing; the setup takes the set as it now stands.
              setEditing(null);
              void load(editing.id).catch((e) => console.error('[SetupScreen] Failed to load activity sets:', e));
            }}
          />
        </Suspense>
      )}
    </div>
  );
}
