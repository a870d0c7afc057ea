// The full-window screen that rebuilds a session from a paper data sheet:
// the entry header (date, setting, start, length, time mode), the method's
// body, the session notes, and one save at the end. Methods that bring their
// own screen (the teacher log) are plugged in through METHOD_BODIES.
import { loadStudentTargets } from '../../domain/interviews/studentTargets';
import { lazy, Suspense, useEffect, useMemo, useReducer, useRef, useState, type ComponentType, type LazyExoticComponent, type ReactNode } from 'react';
import { useMarkObservationActive } from '../../shared/observationActivity';
import { useConfirm } from '../../shared/ui/ui';
import { DateField } from '../dates';
import { type BehaviorTarget, studentTagLibrary } from '../abc';
import { AbcEntryBody } from './AbcEntryBody';
import { sessionSpan } from './entryTime';
import { IntervalGridEntry } from './IntervalGridEntry';
import {
  changeImpact,
  gridChanged,
  gridReducer,
  gridSaveHint,
  initialGrid,
  LENGTH_PRESETS,
  MAX_INTERVALS,
  MIN_LENGTH,
  ordinal,
  peerOptions,
  type GridState,
} from './intervalGrid';
import {
  abcSaveHint,
  abcSession,
  arrangeRows,
  blankRow,
  defaultHeader,
  gridSession,
  headerChanged,
  headerDurationSec,
  headerErrors,
  headerHint,
  manualMethod,
  narrativeSaveHint,
  narrativeSession,
  rowFilled,
  type EntryHeader,
  type ManualMethod,
  type ManualStudent,
  type StagedRow,
  type TagSetLike,
  type TypedNote,
} from './manualRecords';
import { DEMO_NOT_SAVED, failureText, saveManualSession } from './saveManual';
import './manualEntry.css';
import { loadTeacherLogEntry } from '../interviews';

/** What the frame hands a method that brings its own body (the teacher log). */
export interface MethodBodyProps {
  student: ManualStudent;
  logId: string | null;
  entryId: string | null;
  reopenLog: boolean;
  returnTo: string | null;
  /** Leave the screen (after finishing or cancelling). */
  onDone: () => void;
}

/**
 * Bodies of methods that are not typed in here. The teacher log plugs in with
 *   'teacher-log': lazy(() => loadTeacherLogEntry()),
 * and is offered only once it is listed.
 */
export const METHOD_BODIES: Record<string, LazyExoticComponent<ComponentType<MethodBodyProps>>> = {
  'teacher-log': lazy(() => loadTeacherLogEntry()),
};

export const hasMethodBody = (key: string) => key in METHOD_BODIES;

export interface ManualEntryFrameProps extends Omit<MethodBodyProps, 'onDone'> {
  method: string;
  demo: boolean;
  onDone: () => void;
  /** Shown after a save in demo mode. */
  notify?: (message: string) => void;
  deps?: Partial<ManualEntryDeps>;
}

export interface ManualEntryDeps {
  loadTagLibrary: (studentId: string) => Promise<TagSetLike[]>;
  loadTargets: (studentId: string) => Promise<BehaviorTarget[]>;
  save: typeof saveManualSession;
  today: () => Date;
}

const defaultDeps: ManualEntryDeps = {
  loadTagLibrary: studentTagLibrary,
  // The student's case behaviours, as the printed teacher form offers them.
  loadTargets: async (studentId) => (await loadStudentTargets(studentId)).map((t) => ({ name: t.name, definitionId: t.definitionId })),
  save: saveManualSession,
  today: () => new Date(),
};

export const firstNameOf = (name: string) => name.trim().split(/\s+/)[0] ?? '';

export function ManualEntryFrame(props: ManualEntryFrameProps) {
  const { method, student, onDone } = props;
  const Body = METHOD_BODIES[method];
  if (Body) {
    return (
      <section className="cv-screen me-screen" aria-label={`${student.name}: manual entry`}>
        <Suspense fallback={<p aria-busy="true">Opening…</p>}>
          <Body student={student} logId={props.logId} entryId={props.entryId} reopenLog={props.reopenLog} returnTo={props.returnTo} onDone={onDone} />
        </Suspense>
      </section>
    );
  }
  let chosen: ManualMethod;
  try {
    chosen = manualMethod(method);
  } catch (error) {
    return (
      <section className="cv-screen me-screen" aria-label="Manual entry">
        <p role="alert" className="cv-alert">
          {failureText(error, 'Unknown manual entry method')}
        </p>
        <button type="button" className="cv-button" onClick={onDone}>
          Back
        </button>
      </section>
    );
  }
  return <ReconstructEntry {...props} chosen={chosen} />;
}

function ReconstructEntry({ chosen, student, demo, onDone, notify, deps: given }: ManualEntryFrameProps & { chosen: ManualMethod }) {
  const deps = useMemo(() => ({ ...defaultDeps, ...given }), [given]);
  const defaults = useMemo(() => defaultHeader(deps.today()), [deps]);
  const firstName = firstNameOf(student.name);
  const kind = chosen.kind;
  const [header, setHeader] = useState<EntryHeader>(defaults);
  const [sessionNotes, setSessionNotes] = useState('');
  const [notes, setNotes] = useState<TypedNote[]>([]);
  const [noteDraft, setNoteDraft] = useState('');
  const [observations, setObservations] = useState<TypedNote[]>([]);
  const [observationDraft, setObservationDraft] = useState('');
  const [grid, dispatchGrid] = useReducer(gridReducer, undefined, () => initialGrid(defaults.intervalCount));
  const [rows, setRowsState] = useState<StagedRow[]>(() => [blankRow(0)]);
  const blankByHand = useRef(false);
  const [library, setLibrary] = useState<TagSetLike[] | null>(null);
  const [libraryLoaded, setLibraryLoaded] = useState(false);
  const [targets, setTargets] = useState<BehaviorTarget[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const { ask, dialog } = useConfirm();

  const durationSec = headerDurationSec(header);

  useEffect(() => {
    if (kind !== 'abc') return;
    let live = true;
    deps
      .loadTagLibrary(student.id)
      .then((sets) => live && setLibrary(sets))
      .catch((e) => console.error('Failed to load ABC tag sets for manual entry', e))
      .finally(() => live && setLibraryLoaded(true));
    deps
      .loadTargets(student.id)
      .then((list) => live && setTargets(list))
      .catch((e) => console.error('Failed to load targets for manual entry', e));
    return () => {
      live = false;
    };
  }, [kind, deps, student.id]);

  const setRows = (next: StagedRow[], byHand?: boolean) => {
    const blank = next[next.length - 1];
    if (byHand) blankByHand.current = true;
    // Once the blank row is filled, the next blank row follows the rule again.
    if (blank && rowFilled(blank) && !byHand) blankByHand.current = false;
    setRowsState(arrangeRows(next, durationSec, blankByHand.current));
  };
  // A new duration may cap the blank row's time.
  useEffect(() => {
    setRowsState((r) => arrangeRows(r, durationSec, blankByHand.current));
  }, [durationSec]);

  const set = <K extends keyof EntryHeader>(key: K, value: EntryHeader[K]) => setHeader((h) => ({ ...h, [key]: value }));
  // A Date holding text that is no date says so itself; "Date is required" is for an empty one.
  const [dateRefused, setDateRefused] = useState(false);
  const dateMissing = !dateRefused && headerErrors(header, kind).includes('Date is required');

  const methodHint =
    kind === 'interval' ? gridSaveHint(grid) : kind === 'abc' ? (abcSaveHint(rows, durationSec) ?? (rows.some(rowFilled) ? null : 'Add an entry to save')) : narrativeSaveHint(observations, observationDraft);
  const hint = methodHint ?? headerHint(header, kind);
  const canSave = hint === null && !saving && !confirming;

  const bodyChanged =
    kind === 'interval' ? gridChanged(grid) : kind === 'abc' ? rows.some(rowFilled) : observations.length > 0 || observationDraft.trim() !== '';
  const unsaved = headerChanged(header, defaults) || sessionNotes.trim() !== '' || notes.length > 0 || noteDraft.trim() !== '' || bodyChanged;

  // Quitting the application with typed data asks first, as it does during a recording.
  useMarkObservationActive(unsaved);

  const cancel = async () => {
    if (unsaved && !(await ask({ title: 'Discard entry?', message: 'You have unsaved data. Are you sure you want to discard?', confirm: 'Discard', danger: true }))) return;
    onDone();
  };

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setError(null);
    try {
      const built =
        kind === 'interval'
          ? gridSession(student, chosen.method, { header, sessionNotes, notes, noteDraft, grid })
          : kind === 'abc'
            ? abcSession(student, { header, sessionNotes, notes, noteDraft, rows, base: library?.[0] ?? null, library })
            : narrativeSession(student, { header, sessionNotes, observations, draft: observationDraft });
      await deps.save(built, demo);
      if (demo) notify?.(DEMO_NOT_SAVED);
      onDone();
    } catch (e) {
      setError(failureText(e, 'Failed to save session'));
      setSaving(false);
    }
  };

  // Interval count and peer changes that touch scored intervals ask first.
  const applyCount = async (count: number) => {
    const next = Math.min(MAX_INTERVALS, Math.max(1, Math.round(count)));
    if (next === grid.data.length) return;
    const impact = changeImpact(grid, { count: next });
    if (impact.dropped > 0 || impact.reclassified > 0) {
      setConfirming(true);
      const ok = await ask({
        title: `Change to ${next} ${next === 1 ? 'interval' : 'intervals'}?`,
        message: impactMessage(impact),
        confirm: 'Change',
        cancel: 'Keep as is',
        danger: impact.dropped > 0,
      });
      setConfirming(false);
      if (!ok) return;
    }
    dispatchGrid({ type: 'setCount', count: next });
    set('intervalCount', next);
  };
  const applyPeer = async (value: string) => {
    const enabled = value !== 'off';
    const everyN = enabled ? Number(value) : grid.peer.everyN;
    const peer = { enabled, everyN };
    const impact = changeImpact(grid, { peer });
    if (impact.reclassified > 0) {
      setConfirming(true);
      const title = !enabled ? 'Turn off peer intervals?' : !grid.peer.enabled ? 'Turn on peer intervals?' : `Change peer to every ${ordinal(everyN)}?`;
      const ok = await ask({ title, message: impactMessage(impact), confirm: 'Apply change', cancel: 'Keep as is', danger: false });
      setConfirming(false);
      if (!ok) return;
    }
    dispatchGrid({ type: 'setPeer', enabled, everyN });
  };

  const span = kind !== 'interval' ? sessionSpan(header.start, durationSec) : null;
  const options = peerOptions(grid.data.length);

  return (
    <section className="cv-screen me-screen" aria-label={`${student.name}: ${chosen.label} entry`}>
      <header className="me-head">
        <div className="me-title">
          <h1 className="cv-wrap">{student.name}</h1>
          <span className="cv-muted">Reconstruct session · {chosen.label}</span>
          {demo && <span className="me-demo">Demo · this session won’t be saved</span>}
        </div>
        <div className="me-actions">
          {hint && !saving && (
            <span className="cv-muted me-save-hint" role="status">
              {hint}
            </span>
          )}
          <button type="button" className="cv-button" onClick={() => void cancel()}>
            Cancel
          </button>
          <button type="button" className="cv-button cv-primary" disabled={!canSave} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </div>
      </header>
      <div className="me-fields">
        <Field label="Date">
          <DateField
            className="me-input"
            value={header.date}
            aria-invalid={dateMissing || undefined}
            onChange={(date) => set('date', date)}
            onTextKind={(kind) => setDateRefused(kind === 'refused')}
          />
          {dateMissing && <span className="me-field-error">Date is required</span>}
        </Field>
        <Field label="Setting">
          <input className="me-input" placeholder="Add setting" value={header.setting} onChange={(e) => set('setting', e.target.value)} />
        </Field>
        <Field label="Start">
          <input type="time" className="me-input" value={header.start} onChange={(e) => set('start', e.target.value)} />
        </Field>
        {kind !== 'interval' && (
          <Field label="Duration">
            <span className="me-suffixed">
              <input className="me-input me-number" inputMode="decimal" value={header.durationMin} onChange={(e) => set('durationMin', e.target.value)} />
              <span className="cv-muted">min</span>
            </span>
            {header.durationMin.trim() !== '' && durationSec === null && <span className="me-field-error">Session duration must be greater than 0</span>}
          </Field>
        )}
        {kind !== 'narrative' && (
          <div className="me-field" role="radiogroup" aria-label="Times">
            <span className="me-label">Times</span>
            <span className="me-segments">
              {(['into', 'clock'] as const).map((mode) => (
                <label key={mode} className="me-segment" data-on={header.timeMode === mode || undefined}>
                  <input type="radio" name="me-times" checked={header.timeMode === mode} onChange={() => set('timeMode', mode)} />
                  {mode === 'into' ? 'Into session' : 'Clock'}
                </label>
              ))}
            </span>
          </div>
        )}
        {kind === 'interval' && (
          <>
            <Field label="Intervals">
              <CommitNumber value={grid.data.length} onCommit={(n) => void applyCount(n)} />
            </Field>
            <Field label="Length">
              <span className="me-suffixed">
                <LengthField value={header.intervalSec} onCommit={(n) => set('intervalSec', n)} />
                <span className="cv-muted">sec</span>
              </span>
            </Field>
            {options.length > 0 && (
              <Field label="Peer">
                <select className="me-input" value={grid.peer.enabled ? String(grid.peer.everyN) : 'off'} onChange={(e) => void applyPeer(e.target.value)}>
                  <option value="off">Off</option>
                  {options.map((n) => (
                    <option key={n} value={String(n)}>
                      Every {ordinal(n)}
                    </option>
                  ))}
                </select>
              </Field>
            )}
          </>
        )}
        {span && <span className="me-span">{span}</span>}
      </div>
      {error && (
        <p role="alert" className="cv-alert">
          {error}
        </p>
      )}
      <div className="me-body">
        {kind === 'interval' && (
          <IntervalGridEntry
            grid={grid}
            dispatch={dispatchGrid}
            intervalSec={header.intervalSec}
            timeMode={header.timeMode}
            start={header.start}
            firstName={firstName}
            confirmRemove={(name, scored) =>
              ask({ title: `Remove ${name}?`, message: `Its ${scored} scored interval${scored === 1 ? '' : 's'} will be deleted.`, confirm: 'Remove', danger: true })
            }
          />
        )}
        {kind === 'abc' && (
          <AbcEntryBody
            rows={rows}
            onRows={setRows}
            timeMode={header.timeMode}
            start={header.start}
            durationSec={durationSec}
            base={library?.[0] ?? null}
            libraryLoaded={libraryLoaded}
            targets={targets}
            firstName={firstName}
          />
        )}
        {kind === 'narrative' && (
          <TypedList title="Observations" empty="No observations yet" items={observations} onItems={setObservations} draft={observationDraft} onDraft={setObservationDraft} addLabel="Add observation" placeholder="What you saw, as written on the sheet" prefix="anecdotal" />
        )}
        <section className="me-context" aria-labelledby="me-context-title">
          <h2 id="me-context-title">Context</h2>
          <textarea className="me-input me-textarea" aria-labelledby="me-context-title" value={sessionNotes} onChange={(e) => setSessionNotes(e.target.value)} rows={2} />
        </section>
        {kind !== 'narrative' && <TypedList title="Notes" empty="No notes yet" items={notes} onItems={setNotes} draft={noteDraft} onDraft={setNoteDraft} addLabel="Add note" placeholder="A note from the sheet" prefix="note" />}
      </div>
      {dialog}
    </section>
  );
}

export function impactMessage({ dropped, reclassified }: { dropped: number; reclassified: number }): string {
  const n = (k: number) => `${k} scored ${k === 1 ? 'interval' : 'intervals'}`;
  if (dropped > 0 && reclassified > 0) return `This deletes ${n(dropped)} and reclassifies ${reclassified} more, which changes both percentages.`;
  if (dropped > 0) return `This deletes ${n(dropped)}.`;
  return `This reclassifies ${n(reclassified)} and changes both percentages.`;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="me-field">
      <span className="me-label">{label}</span>
      {children}
    </label>
  );
}

/** A whole number committed on Enter or leaving the field; Escape restores it. */
function CommitNumber({ value, onCommit }: { value: number; onCommit: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = Number(text.trim());
    // The field shows the grid's count until the grid takes the new one (a change kept as is leaves it).
    setText(String(value));
    if (text.trim() !== '' && Number.isFinite(n)) onCommit(n);
  };
  return (
    <input
      className="me-input me-number"
      inputMode="numeric"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          commit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          setText(String(value));
        }
      }}
    />
  );
}

/** Interval length: a preset or any whole number, at least five seconds. */
function LengthField({ value, onCommit }: { value: number; onCommit: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = (raw: string) => {
    const n = Math.round(Number(raw.trim()));
    if (raw.trim() === '' || !Number.isFinite(n)) return setText(String(value));
    const next = Math.max(MIN_LENGTH, n);
    setText(String(next));
    if (next !== value) onCommit(next);
  };
  return (
    <>
      <input
        className="me-input me-number"
        inputMode="numeric"
        list="me-length-presets"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={(e) => commit(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit(text);
          } else if (e.key === 'Escape') setText(String(value));
        }}
      />
      <datalist id="me-length-presets">
        {LENGTH_PRESETS.map((n) => (
          <option key={n} value={n} />
        ))}
      </datalist>
    </>
  );
}

let typedCounter = 0;

/** Notes or observations typed in one after another; the one being typed is kept too. */
function TypedList({
  title,
  empty,
  items,
  onItems,
  draft,
  onDraft,
  addLabel,
  placeholder,
  prefix,
}: {
  title: string;
  empty: string;
  items: TypedNote[];
  onItems: (items: TypedNote[]) => void;
  draft: string;
  onDraft: (text: string) => void;
  addLabel: string;
  placeholder: string;
  prefix: string;
}) {
  const id = `me-${prefix}-title`;
  const add = () => {
    if (draft.trim() === '') return;
    onItems([...items, { id: `${prefix}-${Date.now().toString(36)}-${++typedCounter}`, text: draft.trim(), tags: [] }]);
    onDraft('');
  };
  return (
    <section className="me-list" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {items.length === 0 ? (
        <p className="cv-muted">{empty}</p>
      ) : (
        <ol>
          {items.map((item) => (
            <li key={item.id}>
              <span className="cv-wrap">{item.text}</span>
              <button type="button" className="cv-icon-button" aria-label={`Remove “${item.text}”`} onClick={() => onItems(items.filter((i) => i !== item))}>
                ×
              </button>
            </li>
          ))}
        </ol>
      )}
      <div className="me-composer">
        <textarea
          className="me-input me-textarea"
          aria-label={addLabel}
          placeholder={placeholder}
          rows={2}
          value={draft}
          onChange={(e) => onDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="cv-button" disabled={draft.trim() === ''} onClick={add}>
          {addLabel}
        </button>
      </div>
    </section>
  );
}

export type { GridState };
