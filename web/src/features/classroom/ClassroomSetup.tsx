// The set-up of a classroom observation: length, sweeps, students, the
// counters (from the library or typed in) and the class formats.
import * as Dialog from '@radix-ui/react-dialog';
import { lazy, Suspense, useCallback, useEffect, useId, useMemo, useState } from 'react';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { activitySets } from '../abc';
import type { ActivitySet } from '../../domain/abc/activitySets';
import {
  BUILT_IN_COUNTERS,
  COUNTER_KINDS,
  configFromSetup,
  countersLabel,
  defaultCounterDrafts,
  draftOf,
  draftOfCustom,
  KIND_LABELS,
  setupFromObservation,
  setupProblem,
  startFromLabel,
  type ClassroomConfig,
  type CounterDraft,
  type CounterKind,
  type FormatSet,
  type SetupForm,
} from './classroomModel';
import '../settings/settings.css';
import './classroom.css';
import { loadLibraryOverlay } from '../library';

const LibraryOverlay = lazy(() => loadLibraryOverlay());

const LENGTH_PRESETS = [5, 10, 20, 30, 60];
const SWEEP_PRESETS = [3, 5, 10];
const DEFAULT_FORMAT_SET = 'set-classroom-formats';

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const formatSetOf = (set: ActivitySet): FormatSet => ({
  id: set.id,
  name: set.name,
  formats: set.activities.map((a) => ({ id: a.id, label: a.label, abbr: a.abbr })),
});

export function initialSetup(room: Row): SetupForm {
  const size = typeof room.classSize === 'number' && room.classSize >= 1 ? room.classSize : Number(room.classSize) >= 1 ? Number(room.classSize) : 22;
  return { lengthMin: '30', sweepMin: '5', students: String(size), teacher: text(room.teacher), setting: '', counters: defaultCounterDrafts(), formatSet: null };
}

const blankCounter = (): CounterDraft => ({ name: '', definition: '', hotkey: '', kind: 'other', metricRole: null, libraryKey: null });

export function ClassroomSetup({ room, onStart, onCancel }: { room: Row; onStart: (config: ClassroomConfig) => void; onCancel: () => void }) {
  const toast = useToast();
  const [form, setForm] = useState<SetupForm>(() => initialSetup(room));
  const [formatsOn, setFormatsOn] = useState(true);
  const [sets, setSets] = useState<ActivitySet[] | null>(null);
  const [custom, setCustom] = useState<Row[]>([]);
  const [latest, setLatest] = useState<Row | null>(null);
  const [showProblems, setShowProblems] = useState(false);
  const [shortcuts, setShortcuts] = useState(false);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const ids = useId();

  // The format sets; after an edit or a new set, the chosen one is taken again as it now stands.
  const loadFormats = useCallback(async (select?: string) => {
    try {
      const found = await activitySets.activitySetsOfKind('format');
      setSets(found);
      setForm((f) => {
        const want = select ?? f.formatSet?.id ?? DEFAULT_FORMAT_SET;
        const chosen = found.find((s) => s.id === want) ?? null;
        return chosen ? { ...f, formatSet: formatSetOf(chosen) } : f;
      });
    } catch (error) {
      console.error('[ClassroomSetup] formats failed to load:', error);
      setSets((current) => current ?? []);
    }
  }, []);
  const [editingSet, setEditingSet] = useState<FormatSet | null>(null);
  const [newSetName, setNewSetName] = useState<string | null>(null);
  const [setError, setSetError] = useState<string | null>(null);
  const createSet = async () => {
    const name = (newSetName ?? '').trim();
    const base = form.formatSet;
    if (!base) return;
    setSetError(null);
    try {
      const id = await activitySets.createSharedActivitySet(
        { name, activities: base.formats.map((f) => ({ id: f.id, label: f.label, abbr: f.abbr, full: f.label })) },
        'format',
      );
      setNewSetName(null);
      await loadFormats(id);
    } catch (error) {
      console.error('[ClassroomSetup] creating the format set failed:', error);
      setSetError(error instanceof Error && error.message ? error.message : 'Couldn’t create the format set. Try again.');
    }
  };

  useEffect(() => {
    let live = true;
    void loadFormats();
    storage.customCounters
      .listActive()
      .then((list) => live && setCustom(list))
      .catch((error: unknown) => console.error('[ClassroomSetup] counter library failed to load:', error));
    storage.consultationSessions
      .listForRoom(text(room.id))
      .then((list) => live && setLatest(list[0] ?? null))
      .catch((error: unknown) => console.error('[ClassroomSetup] observations failed to load:', error));
    return () => {
      live = false;
    };
  }, [room.id, loadFormats]);

  const problem = setupProblem(form);
  const named = form.counters.filter((c) => c.name.trim() !== '').length;
  const loadingFormats = formatsOn && sets === null;
  const invalid = useMemo(() => {
    const bad = new Set<string>();
    if (!(Number(form.lengthMin) >= 1) || form.lengthMin.trim() === '') bad.add('length');
    if (!(Number(form.sweepMin) >= 1) || form.sweepMin.trim() === '') bad.add('sweep');
    if (!/^\s*\d+\s*$/.test(form.students) || Number(form.students) < 1) bad.add('students');
    return bad;
  }, [form.lengthMin, form.sweepMin, form.students]);

  const begin = () => {
    if (problem || loadingFormats) {
      setShowProblems(true);
      return;
    }
    onStart(configFromSetup({ ...form, formatSet: formatsOn ? form.formatSet : null }, room));
  };

  const setCounter = (i: number, changes: Partial<CounterDraft>) =>
    setForm((f) => ({ ...f, counters: f.counters.map((c, j) => (j === i ? { ...c, ...changes } : c)) }));
  const addCounter = (draft: CounterDraft) => setForm((f) => ({ ...f, counters: [...f.counters, draft] }));

  const saveToLibrary = async (draft: CounterDraft) => {
    const outcome = await storage.customCounters.saveToLibrary({ key: draft.libraryKey ?? '', name: draft.name.trim(), definition: draft.definition.trim(), hotkey: draft.hotkey.trim().toUpperCase(), kind: draft.kind });
    if (outcome === 'error') toast('Couldn’t save the counter to the library.', 2500);
    else {
      toast(outcome === 'exists' ? 'Already in your counters' : outcome === 'updated' ? 'Counter updated in your library' : 'Counter saved to your library', 2000);
      setCustom(await storage.customCounters.listActive().catch(() => custom));
    }
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key === 'Enter') {
      event.preventDefault();
      begin();
    } else if ((event.ctrlKey || event.metaKey) && event.key === '/') {
      event.preventDefault();
      setShortcuts((v) => !v);
    }
  };

  const readiness = loadingFormats
    ? 'Loading formats…'
    : problem === null
      ? countersLabel(named)
      : invalid.size > 0 && problem !== 'Add at least one counter'
        ? 'Check the highlighted fields'
        : problem;

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content
          className="cv-confirm cv-cls-setup"
          onKeyDown={onKeyDown}
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => {
            // Escape leaves the new set's name first, not the whole set-up.
            if (newSetName !== null) {
              event.preventDefault();
              setNewSetName(null);
              setSetError(null);
            }
          }}
        >
          <Dialog.Title className="cv-confirm-title">New observation setup</Dialog.Title>
          <p className="cv-muted">{text(room.label)}</p>

          {latest && (
            <div className="cv-cls-row">
              <span className="cv-cls-label">Start from</span>
              <button type="button" className="cv-button" onClick={() => setForm((f) => setupFromObservation(latest, f))}>
                {startFromLabel(latest)} · {countersOf(latest)}
              </button>
            </div>
          )}

          <div className="cv-cls-grid">
            <NumberField id={`${ids}-len`} label="Length" unit="min" value={form.lengthMin} invalid={invalid.has('length')} presets={LENGTH_PRESETS} onChange={(lengthMin) => setForm((f) => ({ ...f, lengthMin }))} />
            <NumberField id={`${ids}-sweep`} label="Sweep every" unit="min" value={form.sweepMin} invalid={invalid.has('sweep')} presets={SWEEP_PRESETS} onChange={(sweepMin) => setForm((f) => ({ ...f, sweepMin }))} />
            <NumberField id={`${ids}-students`} label="Students" unit="present" value={form.students} invalid={invalid.has('students')} presets={[]} onChange={(students) => setForm((f) => ({ ...f, students }))} />
            <label className="cv-cls-field">
              <span className="cv-cls-label">Teacher</span>
              <input className="cv-input" value={form.teacher} onChange={(e) => setForm((f) => ({ ...f, teacher: e.target.value }))} />
            </label>
            <label className="cv-cls-field">
              <span className="cv-cls-label">Setting</span>
              <input className="cv-input" value={form.setting} onChange={(e) => setForm((f) => ({ ...f, setting: e.target.value }))} />
            </label>
          </div>

          <fieldset className="cv-cls-counters">
            <legend>Counters</legend>
            {form.counters.length === 0 && <p className="cv-muted">No counters</p>}
            <ul>
              {form.counters.map((c, i) => (
                <li key={i} className={`cv-cls-counter-row cv-cls-kind-${c.kind}`}>
                  <input className="cv-input" aria-label={`Counter ${i + 1} name`} placeholder="Name" value={c.name} onChange={(e) => setCounter(i, { name: e.target.value, libraryKey: c.libraryKey && e.target.value !== c.name ? null : c.libraryKey })} />
                  <input className="cv-input cv-cls-key" aria-label={`Counter ${i + 1} key`} placeholder="Key" maxLength={1} value={c.hotkey} onChange={(e) => setCounter(i, { hotkey: e.target.value.toUpperCase() })} />
                  <select className="cv-input" aria-label={`Counter ${i + 1} kind`} value={c.kind} onChange={(e) => setCounter(i, { kind: e.target.value as CounterKind })}>
                    {COUNTER_KINDS.map((k) => (
                      <option key={k} value={k}>
                        {KIND_LABELS[k]}
                      </option>
                    ))}
                  </select>
                  <input className="cv-input cv-cls-definition" aria-label={`Counter ${i + 1} definition`} placeholder="Definition" value={c.definition} onChange={(e) => setCounter(i, { definition: e.target.value })} />
                  {!BUILT_IN_COUNTERS.some((b) => b.key === c.libraryKey) && c.name.trim() !== '' && (
                    <button type="button" className="cv-button" onClick={() => void saveToLibrary(c)}>
                      Save to library
                    </button>
                  )}
                  <button type="button" className="cv-icon-button" aria-label={`Remove ${c.name || `counter ${i + 1}`}`} onClick={() => setForm((f) => ({ ...f, counters: f.counters.filter((_, j) => j !== i) }))}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
            <div className="cv-cls-row">
              <button type="button" className="cv-button" onClick={() => addCounter(blankCounter())}>
                Add counter
              </button>
              <button type="button" className="cv-button" aria-expanded={libraryOpen} onClick={() => setLibraryOpen((v) => !v)}>
                Counter library
              </button>
            </div>
            {libraryOpen && (
              <div className="cv-cls-library" role="region" aria-label="Counter library">
                <h3>Validated counters</h3>
                <ul>
                  {BUILT_IN_COUNTERS.map((b) => (
                    <li key={b.key}>
                      <button type="button" className="cv-link" onClick={() => addCounter(draftOf(b))} title={b.definition}>
                        + {b.name}
                      </button>
                      {b.benchmark && <span className="cv-muted"> · {b.benchmark.label} ({b.benchmark.citation})</span>}
                    </li>
                  ))}
                </ul>
                <h3>Your counters</h3>
                {custom.length === 0 ? (
                  <p className="cv-muted">No custom counters yet.</p>
                ) : (
                  <ul>
                    {custom.map((c) => (
                      <li key={text(c.key)}>
                        <button type="button" className="cv-link" onClick={() => addCounter(draftOfCustom(c))} title={text(c.definition)}>
                          + {text(c.label)}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </fieldset>

          <fieldset className="cv-cls-formats">
            <legend>Formats</legend>
            <label>
              <input type="checkbox" checked={formatsOn} onChange={(e) => setFormatsOn(e.target.checked)} /> Track class format
            </label>
            {formatsOn && sets && sets.length > 0 && (
              <select
                className="cv-input"
                aria-label="Format set"
                value={form.formatSet?.id ?? ''}
                onChange={(e) => {
                  const chosen = sets.find((s) => s.id === e.target.value);
                  setForm((f) => ({ ...f, formatSet: chosen ? formatSetOf(chosen) : null }));
                }}
              >
                {!form.formatSet && <option value="">Choose a set</option>}
                {sets.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
                {form.formatSet && !sets.some((s) => s.id === form.formatSet?.id) && <option value={form.formatSet.id}>{form.formatSet.name}</option>}
              </select>
            )}
            {formatsOn && form.formatSet && <p className="cv-muted">{form.formatSet.formats.map((f) => f.label).join(' · ')}</p>}
            {formatsOn && form.formatSet && (
              <div className="cv-cls-row">
                <button type="button" className="cv-button" onClick={() => setEditingSet(form.formatSet)}>
                  Edit set
                </button>
                {newSetName === null ? (
                  <button type="button" className="cv-button" onClick={() => setNewSetName('')}>
                    New set from this one
                  </button>
                ) : (
                  <>
                    <input
                      className="cv-input"
                      aria-label="New format set name"
                      autoFocus
                      value={newSetName}
                      onChange={(e) => setNewSetName(e.target.value)}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
                          e.preventDefault();
                          void createSet();
                        }
                      }}
                    />
                    <button type="button" className="cv-button" disabled={newSetName.trim() === ''} onClick={() => void createSet()}>
                      Create set
                    </button>
                    <button type="button" className="cv-button" onClick={() => (setNewSetName(null), setSetError(null))}>
                      Cancel
                    </button>
                  </>
                )}
              </div>
            )}
            {setError && (
              <p className="cv-error" role="alert">
                {setError}
              </p>
            )}
          </fieldset>

          {editingSet && (
            <Suspense fallback={null}>
              <LibraryOverlay
                student={null}
                editSet={{ id: editingSet.id, name: editingSet.name }}
                onClose={() => {
                  // The editor wrote its changes before closing; the set is taken as it now stands.
                  setEditingSet(null);
                  void loadFormats(editingSet.id);
                }}
              />
            </Suspense>
          )}

          {shortcuts && (
            <dl className="cv-cls-shortcuts" aria-label="Shortcuts">
              <dt>Ctrl+Enter</dt>
              <dd>Start observation</dd>
              <dt>Ctrl+/</dt>
              <dd>Show shortcuts</dd>
            </dl>
          )}

          <div className="cv-confirm-actions cv-cls-actions">
            <span className={showProblems && problem ? 'cv-cls-readiness cv-error' : 'cv-cls-readiness'} role="status">
              {readiness}
            </span>
            <button type="button" className="cv-button" onClick={onCancel}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-button-primary" onClick={begin} aria-keyshortcuts="Control+Enter">
              Start observation
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

const countersOf = (record: Row) => {
  const list = Array.isArray(record.counters) ? (record.counters as Row[]).map((c) => text(c?.name)).filter(Boolean) : [];
  return list.join(', ') || 'No counters';
};

function NumberField({ id, label, unit, value, invalid, presets, onChange }: { id: string; label: string; unit: string; value: string; invalid: boolean; presets: number[]; onChange: (v: string) => void }) {
  return (
    <div className="cv-cls-field">
      <label htmlFor={id} className="cv-cls-label">
        {label}
      </label>
      <span className="cv-cls-number">
        <input id={id} className="cv-input" inputMode="numeric" aria-invalid={invalid || undefined} value={value} onChange={(e) => onChange(e.target.value)} />
        <span className="cv-muted">{unit}</span>
      </span>
      {presets.length > 0 && (
        <span className="cv-cls-presets" role="group" aria-label={`${label} presets`}>
          {presets.map((p) => (
            <button key={p} type="button" className="cv-chip" aria-pressed={value === String(p)} onClick={() => onChange(String(p))}>
              {p}
            </button>
          ))}
        </span>
      )}
    </div>
  );
}
