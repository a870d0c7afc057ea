// The behaviour rows of the setup: name, shortcut key and definition per row,
// reordered by drag or by the arrow keys, filled from and saved to the
// behaviour definition library.
import { useEffect, useMemo, useRef, useState } from 'react';
import { assignBehaviorKeys } from '../../domain/recording/input';
import type { DefinitionLibrary, EffectiveDefinition, SaveOption, SaveOutcome } from '../../domain/setup/behaviorDefinitions';
import { useReveal } from './useReveal';
import { isEmptyRow, keyProblem, moveAnnouncement, moveRow, newRow, removeQuestion, reorderLabel, saveScope, type BehaviorRow } from '../../domain/setup/setupLogic';

export interface BehaviorEditorProps {
  rows: BehaviorRow[];
  onChange: (rows: BehaviorRow[]) => void;
  max: number;
  /** LATENCY's note at its one-behaviour limit. */
  limitNote?: string | null;
  showKeys: boolean;
  studentId: string | null;
  studentName: string;
  definitions: DefinitionLibrary;
  confirm: (question: { title: string; message?: string; confirm: string }) => Promise<boolean>;
}

type SaveState = { phase: 'idle' } | { phase: 'saving' } | { phase: 'done'; text: string } | { phase: 'error' } | { phase: 'clash' } | { phase: 'label' };

export default function BehaviorEditor(props: BehaviorEditorProps) {
  const { rows, onChange, max, showKeys, studentId, definitions } = props;
  const [library, setLibrary] = useState<EffectiveDefinition[]>([]);
  const [picker, setPicker] = useState<{ rowId: string | null } | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const [addText, setAddText] = useState('');
  const [saves, setSaves] = useState<Record<string, SaveState>>({});
  const [labelText, setLabelText] = useState('');
  const [labelError, setLabelError] = useState<string | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const pickerFrom = useRef<string | null>(null);
  const pickerRef = useReveal<HTMLDivElement>(picker !== null);
  const latest = useRef(rows);
  latest.current = rows;
  const focusTarget = useRef<string | null>(null);
  const handles = useRef(new Map<string, HTMLButtonElement | null>());
  const names = useRef(new Map<string, HTMLInputElement | null>());
  const addField = useRef<HTMLInputElement>(null);

  const loadLibrary = () =>
    definitions
      .effective(studentId)
      .then(setLibrary)
      .catch((error) => console.error('[SetupScreen] Failed to load behavior definitions:', error));
  useEffect(() => {
    void loadLibrary();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studentId]);

  useEffect(() => {
    if (focusTarget.current) {
      names.current.get(focusTarget.current)?.focus();
      focusTarget.current = null;
    }
  });

  const keys = useMemo(() => assignBehaviorKeys(rows.map((r) => ({ key: r.key || undefined }))), [rows]);
  const scope = saveScope(props.studentName, studentId !== null);
  const noun = 'behavior';
  const update = (rowId: string, changes: Partial<BehaviorRow>) => onChange(latest.current.map((r) => (r.rowId === rowId ? { ...r, ...changes } : r)));
  const libraryHolds = (row: BehaviorRow) => library.some((d) => d.name.trim().toLowerCase() === row.name.trim().toLowerCase() && d.definition.trim() === row.definition.trim());

  const move = (index: number, to: number) => {
    if (to < 0 || to >= rows.length) return;
    const next = moveRow(rows, index, to);
    onChange(next);
    setAnnouncement(moveAnnouncement(next[to], to, next.length));
    const id = next[to].rowId;
    setTimeout(() => handles.current.get(id)?.focus());
  };

  const removeRow = async (row: BehaviorRow) => {
    if (row.name.trim() !== '' || row.definition.trim() !== '') {
      const lose = row.definition.trim() !== '' && !libraryHolds(row);
      const ok = await props.confirm({
        title: removeQuestion(row),
        message: lose ? 'Its definition will be lost unless you’ve saved it to the library.' : undefined,
        confirm: 'Remove',
      });
      if (!ok) return;
    }
    onChange(latest.current.filter((r) => r.rowId !== row.rowId));
  };

  const blurRow = (row: BehaviorRow, e: React.FocusEvent) => {
    if (e.currentTarget.contains(e.relatedTarget as Node)) return;
    setEditing((current) => (current === row.rowId ? null : current));
    setTimeout(() => {
      const now = latest.current.find((r) => r.rowId === row.rowId);
      if (now && isEmptyRow(now) && pickerFrom.current !== row.rowId) onChange(latest.current.filter((r) => r.rowId !== row.rowId));
    }, 150);
  };

  const fill = (definition: EffectiveDefinition) => {
    const changes = { name: definition.name, definition: definition.definition, definitionId: definition.id };
    if (picker?.rowId) update(picker.rowId, changes);
    else {
      const row = newRow(changes);
      onChange([...latest.current, row]);
      focusTarget.current = row.rowId;
    }
    pickerFrom.current = null;
    setPicker(null);
  };

  const runSave = async (row: BehaviorRow, option: SaveOption) => {
    setSaves((s) => ({ ...s, [row.rowId]: { phase: 'saving' } }));
    let outcome: SaveOutcome;
    try {
      outcome = await definitions.save(row, studentId, option);
    } catch (error) {
      console.error('[SetupScreen] Saving the definition failed:', error);
      setSaves((s) => ({ ...s, [row.rowId]: { phase: 'error' } }));
      return;
    }
    if (outcome === 'clash') {
      setSaves((s) => ({ ...s, [row.rowId]: { phase: 'clash' } }));
      return;
    }
    if (outcome === 'label-taken') {
      setLabelError(`“${row.name.trim()}” already uses this label. Choose a different label.`);
      setSaves((s) => ({ ...s, [row.rowId]: { phase: 'label' } }));
      return;
    }
    const text = outcome === 'updated' ? `Updated for ${scope}` : `Saved for ${scope}`;
    setSaves((s) => ({ ...s, [row.rowId]: { phase: 'done', text } }));
    void loadLibrary();
    setTimeout(() => setSaves((s) => ({ ...s, [row.rowId]: { phase: 'idle' } })), 2200);
  };

  const clashText = (row: BehaviorRow) => {
    const quoted = `“${row.name.trim()}”`;
    if (studentId === null) return `${quoted} already has a different definition for all students. Updating will replace the shared definition with this one.`;
    const holder = library.find((d) => d.name.trim().toLowerCase() === row.name.trim().toLowerCase());
    if (holder?._source === 'inherited') return `${quoted} already has a shared definition. Updating will save this version for ${scope} only. Other students will keep the shared definition.`;
    return `${quoted} already has a different definition for ${scope}. Updating will replace it with this definition.`;
  };

  const last = rows.at(-1);
  const canAdd = rows.length < max && (!last || !isEmptyRow(last));

  return (
    <section className="setup-section" aria-labelledby="setup-behaviors">
      <h2 id="setup-behaviors" className="setup-heading">
        {max === 1 ? 'Behavior' : 'Behaviors'}
      </h2>
      <div className="visually-hidden" aria-live="polite">
        {announcement}
      </div>
      <ol className="behavior-rows">
        {rows.map((row, index) => {
          const problem = showKeys ? keyProblem(rows, index) : null;
          const save = saves[row.rowId] ?? { phase: 'idle' };
          const offerSave = row.name.trim() !== '' && row.definition.trim() !== '' && !libraryHolds(row);
          return (
            <li
              key={row.rowId}
              className="behavior-row"
              onFocus={() => setEditing(row.rowId)}
              onBlur={(e) => blurRow(row, e)}
              onDragOver={(e) => dragFrom !== null && e.preventDefault()}
              onDrop={() => {
                if (dragFrom !== null) move(dragFrom, index);
                setDragFrom(null);
              }}
            >
              <div className="behavior-row__line">
                <button
                  type="button"
                  className="drag-handle"
                  draggable
                  ref={(el) => {
                    handles.current.set(row.rowId, el);
                  }}
                  aria-label={reorderLabel(row, index, rows.length)}
                  onDragStart={() => setDragFrom(index)}
                  onKeyDown={(e) => {
                    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                      e.preventDefault();
                      move(index, index + (e.key === 'ArrowUp' ? -1 : 1));
                    }
                  }}
                >
                  ⠿
                </button>
                <input
                  ref={(el) => {
                    names.current.set(row.rowId, el);
                  }}
                  className="setup-input behavior-row__name"
                  value={row.name}
                  placeholder={`Behavior name…`}
                  aria-label={`Behavior ${index + 1} name`}
                  onChange={(e) => update(row.rowId, { name: e.target.value })}
                  onKeyDown={(e) => {
                    // Enter finishes the name: the next one is typed on the next row, or into "Add behavior…".
                    if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.nativeEvent.isComposing) return;
                    e.preventDefault();
                    const next = rows[index + 1];
                    if (next) names.current.get(next.rowId)?.focus();
                    else addField.current?.focus();
                  }}
                />
                {row.definition.trim() !== '' && editing !== row.rowId && <span className="chip chip--quiet">Has definition</span>}
                {showKeys && (
                  <span className="behavior-row__key">
                    <input
                      className="setup-input key-input"
                      value={row.key}
                      placeholder={(keys[index] ?? '').toUpperCase()}
                      aria-label={`Shortcut key for behavior ${index + 1}`}
                      title="Shortcut key. Press this while recording."
                      aria-invalid={problem !== null}
                      onChange={(e) => update(row.rowId, { key: e.target.value.trim().slice(-1).toUpperCase() })}
                    />
                    {problem && <span className="setup-error">{problem}</span>}
                  </span>
                )}
                <button
                  type="button"
                  className="cv-button cv-small"
                  aria-label={`Fill this ${noun} from your library`}
                  title={`Fill this ${noun} from your library`}
                  onMouseDown={() => (pickerFrom.current = row.rowId)}
                  onClick={() => {
                    pickerFrom.current = row.rowId;
                    setPicker({ rowId: row.rowId });
                  }}
                >
                  Library
                </button>
                <button type="button" className="cv-icon-button" aria-label={`Remove ${row.name.trim() || `behavior ${index + 1}`}`} onClick={() => void removeRow(row)}>
                  ×
                </button>
              </div>
              <div className="behavior-row__definition">
                <textarea
                  className="setup-input"
                  rows={row.definition ? 2 : 1}
                  value={row.definition}
                  placeholder="Observable, measurable definition (optional)…"
                  aria-label={`Definition of ${row.name.trim() || `behavior ${index + 1}`}`}
                  onChange={(e) => update(row.rowId, { definition: e.target.value, definitionId: null })}
                />
              </div>
              {(offerSave || save.phase !== 'idle') && (
                <div className="behavior-row__save">
                  <button
                    type="button"
                    className="cv-button cv-small"
                    disabled={save.phase === 'saving' || save.phase === 'done'}
                    onClick={() => void runSave(row, null)}
                  >
                    {save.phase === 'saving' ? 'Saving…' : save.phase === 'done' ? save.text : save.phase === 'error' ? 'Couldn’t save. Retry' : `Save for ${scope}`}
                  </button>
                  {save.phase === 'clash' && (
                    <div className="setup-popover" role="dialog" aria-label="Definition already saved">
                      <p>{clashText(row)}</p>
                      <button type="button" className="cv-button cv-primary" onClick={() => void runSave(row, { kind: 'update' })}>
                        {`Update for ${scope}`}
                      </button>
                      <button
                        type="button"
                        className="cv-button"
                        onClick={() => {
                          setLabelText('');
                          setLabelError(null);
                          setSaves((s) => ({ ...s, [row.rowId]: { phase: 'label' } }));
                        }}
                      >
                        Save as a new copy
                      </button>
                    </div>
                  )}
                  {save.phase === 'label' && (
                    <div className="setup-popover" role="dialog" aria-label="Save as a new copy">
                      <label className="setup-field">
                        Add a label to tell the two definitions apart.
                        <input className="setup-input" autoFocus value={labelText} placeholder="e.g., Preschool, 3-second rule" onChange={(e) => setLabelText(e.target.value)} />
                      </label>
                      {labelError && <p className="setup-error">{labelError}</p>}
                      <button type="button" className="cv-button" onClick={() => setSaves((s) => ({ ...s, [row.rowId]: { phase: 'clash' } }))}>
                        Back
                      </button>
                      <button type="button" className="cv-button cv-primary" disabled={labelText.trim() === ''} onClick={() => void runSave(row, { kind: 'copy', variantLabel: labelText.trim() })}>
                        Save
                      </button>
                    </div>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ol>
      {canAdd && (
        <div className="behavior-add">
          <input
            ref={addField}
            className="setup-input"
            value={addText}
            placeholder={`Add ${noun}…`}
            aria-label={`Add ${noun}…`}
            onChange={(e) => {
              const row = newRow({ name: e.target.value });
              setAddText('');
              onChange([...latest.current, row]);
              focusTarget.current = row.rowId;
            }}
          />
          <button
            type="button"
            className="cv-button"
            onClick={() => {
              pickerFrom.current = null;
              setPicker({ rowId: null });
            }}
          >
            From library
          </button>
        </div>
      )}
      {rows.length >= max && <p className="setup-note">{props.limitNote ?? `${max} of ${max}`}</p>}
      {picker && (
        <div ref={pickerRef} className="setup-popover setup-popover--list" role="dialog" aria-label="Behavior library" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setPicker(null))}>
          {library.length === 0 ? (
            <p className="cv-muted">No saved definitions yet.</p>
          ) : (
            <ul>
              {library.map((d, i) => (
                <li key={d.id}>
                  <button type="button" className="setup-choice" autoFocus={i === 0} title={d.definition} onClick={() => fill(d)}>
                    <strong>{d.name}</strong>
                    {d.variantLabel && <span className="cv-muted"> · {d.variantLabel}</span>}
                    <span className="cv-muted setup-choice__detail">{d.definition}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button
            type="button"
            className="cv-button"
            onClick={() => {
              pickerFrom.current = null;
              setPicker(null);
            }}
          >
            Close
          </button>
        </div>
      )}
    </section>
  );
}
