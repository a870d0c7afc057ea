// The case's target behaviours, in the case file and the FBA Workspace: each
// chosen from the student's behaviour definitions, removed, and put in order
// by dragging its handle with the pointer, or with the keyboard (Space picks
// it up, the arrow keys move it, Space drops it, Escape puts it back).
import { closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors, type Announcements, type DragEndEvent } from '@dnd-kit/core';
import { arrayMove, SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../../shared/toasts';
import { behaviorLabel, caseBehaviorStore, loadCaseBehaviors, type CaseBehaviorRow, type CaseBehaviors, type CaseBehaviorStore } from './caseBehaviors';

const SAVE_FAILED = "Couldn't save the target behaviors. Try again.";

// A behaviour whose definition left the library is shown by its id, so it can still be told apart and removed.
const rowLabel = (row: CaseBehaviorRow) => (row.name === null ? row.definitionId : behaviorLabel(row.name, row.variantLabel));
const MISSING = 'Its definition is no longer in the library.';

function TargetRow({ row, index, onRemove }: { row: CaseBehaviorRow; index: number; onRemove: () => void }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: row.definitionId });
  const label = rowLabel(row);
  return (
    <li
      ref={setNodeRef}
      className="cv-target"
      data-definition-id={row.definitionId}
      data-dragging={isDragging || undefined}
      style={{ transform: CSS.Translate.toString(transform), transition }}
    >
      <button type="button" ref={setActivatorNodeRef} className="cv-target-handle" {...attributes} {...listeners} aria-label={`Move ${label}`}>
        <span aria-hidden="true">⠿</span>
      </button>
      <span className="cv-target-number" aria-hidden="true">
        {index + 1}
      </span>
      <span className="cv-target-text">
        <span className="cv-target-name cv-wrap" data-missing={row.name === null || undefined}>
          {label}
        </span>
        {row.name === null ? (
          <span className="cv-target-definition cv-muted">{MISSING}</span>
        ) : (
          row.definition && <span className="cv-target-definition cv-muted cv-wrap">{row.definition}</span>
        )}
      </span>
      <button type="button" className="cv-button cv-target-remove" aria-label={`Remove ${label}`} onClick={onRemove}>
        Remove
      </button>
    </li>
  );
}

export function TargetBehaviors({
  studentId,
  headingId,
  visible,
  focusRequest = 0,
  onOpenLibrary,
  store = caseBehaviorStore,
}: {
  studentId: string;
  headingId: string;
  /** The section is on screen: what was changed elsewhere (the Library) is read again. */
  visible: boolean;
  /** Each new number brings the keyboard and the view to this section. */
  focusRequest?: number;
  onOpenLibrary: () => void;
  store?: CaseBehaviorStore;
}) {
  const toast = useToast();
  const [state, setState] = useState<CaseBehaviors | null>(null);
  const [failed, setFailed] = useState(false);
  const [choice, setChoice] = useState('');
  const heading = useRef<HTMLHeadingElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const addRef = useRef<HTMLSelectElement>(null);
  const current = useRef(studentId);
  current.current = studentId;

  // While changes are on their way the list shows them; it is read again once the last has settled.
  const pending = useRef(0);
  const reload = useCallback(() => {
    const id = studentId;
    loadCaseBehaviors(id, store).then(
      (loaded) => {
        if (current.current !== id || pending.current > 0) return;
        setState(loaded);
        setFailed(false);
      },
      (error: unknown) => {
        console.error('[caseBehaviors] loading failed:', error);
        if (current.current === id) setFailed(true);
      },
    );
  }, [studentId, store]);

  useEffect(() => {
    setState(null);
    setChoice('');
    reload();
    return store.subscribe(studentId, reload);
  }, [studentId, store, reload]);
  const wasVisible = useRef(visible);
  useEffect(() => {
    if (visible && !wasVisible.current) reload();
    wasVisible.current = visible;
  }, [visible, reload]);
  useEffect(() => {
    if (focusRequest === 0 || !heading.current) return;
    heading.current.scrollIntoView?.({ block: 'start' });
    heading.current.focus();
  }, [focusRequest]);

  // Every change goes to the store as a change of the list as stored then; the view follows what it wrote.
  const change = async (run: () => Promise<unknown>) => {
    pending.current += 1;
    try {
      await run();
    } catch (error) {
      console.error('[caseBehaviors] change failed:', error);
      toast(SAVE_FAILED, 4000);
    } finally {
      pending.current -= 1;
      if (pending.current === 0) reload();
    }
  };

  const add = async () => {
    if (!choice) {
      addRef.current?.focus();
      return;
    }
    const id = choice;
    setChoice('');
    await change(() => store.add(studentId, id));
    // With nothing left to choose the chooser goes: the keyboard goes on from the behaviour just added.
    requestAnimationFrame(() => {
      if (document.activeElement === document.body || document.activeElement === null) {
        const handles = list.current?.querySelectorAll<HTMLElement>('.cv-target-handle');
        (handles?.[handles.length - 1] ?? heading.current)?.focus();
      }
    });
  };
  const remove = (row: CaseBehaviorRow, index: number) => {
    // The keyboard goes on with the next behaviour's Remove, else the one before, else the chooser.
    const buttons = [...(list.current?.querySelectorAll<HTMLElement>('.cv-target-remove') ?? [])];
    const next = buttons[index + 1] ?? buttons[index - 1] ?? null;
    setState((s) => (s ? { ...s, rows: s.rows.filter((r) => r.definitionId !== row.definitionId) } : s));
    (next ?? addRef.current ?? heading.current)?.focus();
    void change(() => store.remove(studentId, row.definitionId));
  };

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const rows = state?.rows ?? [];
  const position = (id: unknown) => rows.findIndex((r) => r.definitionId === id) + 1;
  const named = (id: unknown) => {
    const row = rows.find((r) => r.definitionId === id);
    return row ? rowLabel(row) : '';
  };
  const announcements: Announcements = {
    onDragStart: ({ active }) => `Picked up ${named(active.id)}, number ${position(active.id)} of ${rows.length}.`,
    onDragOver: ({ active, over }) => (over ? `${named(active.id)} is at number ${position(over.id)} of ${rows.length}.` : `${named(active.id)} is not over the list.`),
    onDragEnd: ({ active, over }) => (over ? `${named(active.id)} dropped at number ${position(over.id)} of ${rows.length}.` : `${named(active.id)} dropped where it was.`),
    onDragCancel: ({ active }) => `Moving ${named(active.id)} was cancelled; it stays at number ${position(active.id)}.`,
  };
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = rows.findIndex((r) => r.definitionId === active.id);
    const to = rows.findIndex((r) => r.definitionId === over.id);
    if (from < 0 || to < 0) return;
    setState((s) => (s ? { ...s, rows: arrayMove(s.rows, from, to) } : s));
    void change(() => store.move(studentId, String(active.id), String(over.id)));
  };

  return (
    <section className="cv-hub-section cv-targets-section" aria-labelledby={headingId}>
      <h3 id={headingId} ref={heading} tabIndex={-1}>
        Target behaviors
      </h3>
      <p className="cv-muted cv-targets-hint">The behaviors this case is about. They print on teacher forms and are offered when setting up an observation.</p>
      {failed && (
        <p role="alert" className="cv-alert">
          Couldn't load the target behaviors.{' '}
          <button type="button" className="cv-link" onClick={reload}>
            Try again
          </button>
        </p>
      )}
      {state && rows.length === 0 && <p className="cv-targets-empty">No target behaviors yet.</p>}
      {rows.length > 0 && (
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd} accessibility={{ announcements }}>
          <SortableContext items={rows.map((r) => r.definitionId)} strategy={verticalListSortingStrategy}>
            <ol className="cv-targets" ref={list} aria-label="Target behaviors in order">
              {rows.map((row, index) => (
                <TargetRow key={row.definitionId} row={row} index={index} onRemove={() => remove(row, index)} />
              ))}
            </ol>
          </SortableContext>
        </DndContext>
      )}
      {state &&
        (state.addable.length > 0 ? (
          <div className="cv-targets-add">
            <select ref={addRef} aria-label="Behavior to add" value={choice} onChange={(e) => setChoice(e.target.value)}>
              <option value="" disabled>
                Choose a behavior…
              </option>
              {state.addable.map((d) => (
                <option key={d.id} value={d.id}>
                  {behaviorLabel(d.name, d.variantLabel)}
                </option>
              ))}
            </select>
            <button type="button" className="cv-button" onClick={() => void add()}>
              Add
            </button>
          </div>
        ) : (
          <p className="cv-targets-add cv-muted">
            {rows.length === 0 ? 'There are no behavior definitions for this student yet.' : 'Every behavior definition for this student is a target.'} Write one in the
            Library to add it here.{' '}
            <button type="button" className="cv-link" onClick={onOpenLibrary}>
              Open Library
            </button>
          </p>
        ))}
    </section>
  );
}
