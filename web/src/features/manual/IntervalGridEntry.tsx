// The interval grid of a paper data sheet: one line per behaviour under each
// row of intervals, scored from the keyboard (Space, 0, Backspace, arrows)
// or by pressing and painting with the pointer.
import { useEffect, useRef, useState, type Dispatch, type KeyboardEvent } from 'react';
import { formatAxisTime, type TimeMode } from './entryTime';
import {
  behaviorLabel,
  figuresText,
  gridLayout,
  intervalsProduct,
  isPeerInterval,
  scoredIntervals,
  type Cell,
  type GridAction,
  type GridState,
} from './intervalGrid';

export interface IntervalGridEntryProps {
  grid: GridState;
  dispatch: Dispatch<GridAction>;
  intervalSec: number;
  timeMode: TimeMode;
  start: string;
  firstName: string;
  /** Removing a behaviour with scored intervals asks first; answers true to go ahead. */
  confirmRemove: (name: string, scored: number) => Promise<boolean>;
}

const MARK_KEYS: Record<string, boolean> = { ' ': true, Enter: true, '1': true, y: true, Y: true, '0': false, n: false, N: false };
const cycle = (cell: Cell): Cell => (cell === null ? true : cell === true ? false : null);
const cellText = (cell: Cell) => (cell === true ? '✓' : cell === false ? '–' : '');

export function IntervalGridEntry({ grid, dispatch, intervalSec, timeMode, start, firstName, confirmRemove }: IntervalGridEntryProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const paint = useRef<Cell | undefined>(undefined);
  const [editing, setEditing] = useState<string | null>(null);
  const count = grid.data.length;
  const { group, row: perRow } = gridLayout(intervalSec);
  const rows = Array.from({ length: Math.ceil(count / perRow) }, (_, r) => r * perRow);

  useEffect(() => {
    const stop = () => (paint.current = undefined);
    window.addEventListener('pointerup', stop);
    return () => window.removeEventListener('pointerup', stop);
  }, []);

  // The cursor stays in sight on a long sheet.
  useEffect(() => {
    const cell = gridRef.current?.querySelector<HTMLElement>('[data-active]');
    cell?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [grid.active]);

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    if (event.key in MARK_KEYS) {
      event.preventDefault();
      dispatch({ type: 'mark', value: MARK_KEYS[event.key] });
    } else if (event.key === 'Backspace' || event.key === 'Delete' || event.key === 'ArrowLeft') {
      event.preventDefault();
      dispatch({ type: 'back' });
    } else if (event.key === 'ArrowRight' || event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      dispatch({ type: 'move', key: event.key });
    }
  };

  const press = (behavior: number, interval: number) => {
    const value = cycle(grid.data[interval]?.[behavior] ?? null);
    paint.current = value;
    dispatch({ type: 'set', behavior, interval, value });
    dispatch({ type: 'focus', behavior, interval });
    gridRef.current?.focus();
  };
  const enter = (behavior: number, interval: number) => {
    if (paint.current !== undefined) dispatch({ type: 'set', behavior, interval, value: paint.current });
  };

  const addBehavior = () => {
    const id = `grid-behavior-new-${Date.now().toString(36)}`;
    dispatch({ type: 'addBehavior', id });
    setEditing(id);
  };
  const remove = async (index: number) => {
    const scored = scoredIntervals(grid, index);
    if (scored > 0 && !(await confirmRemove(behaviorLabel(grid.behaviors[index], index), scored))) return;
    dispatch({ type: 'removeBehavior', index });
  };

  const peerHint = grid.peer.enabled ? `Hatched columns are peer intervals: score the comparison peer, not ${firstName || 'the student'}. ` : '';
  const active = grid.active;
  const activeBehavior = grid.behaviors[active.behavior];

  return (
    <section className="me-grid-section" aria-label="Interval grid">
      <div className="me-grid-top">
        <span>
          <strong>Intervals</strong> {intervalsProduct(count, intervalSec)}
        </span>
        <label className="me-switch">
          <input type="checkbox" role="switch" checked={grid.autoAdvance} onChange={() => dispatch({ type: 'toggleAutoAdvance' })} /> Auto-advance
        </label>
      </div>
      <ul className="me-grid-behaviors" aria-label="Behaviors">
        {grid.behaviors.map((b, i) => (
          <li key={b.id} data-active={i === active.behavior || undefined}>
            <BehaviorName
              label={behaviorLabel(b, i)}
              name={b.name}
              editing={editing === b.id}
              onEdit={() => setEditing(b.id)}
              onCommit={(name, moveOn) => {
                dispatch({ type: 'rename', index: i, name });
                setEditing(null);
                if (moveOn) {
                  dispatch({ type: 'toFirstUnscored', index: i });
                  gridRef.current?.focus();
                }
              }}
            />
            <span className="cv-muted me-figures">{figuresText(grid, i, firstName)}</span>
            {grid.behaviors.length > 1 && (
              <button type="button" className="cv-icon-button" aria-label={`Remove ${behaviorLabel(b, i)}`} onClick={() => void remove(i)}>
                ×
              </button>
            )}
          </li>
        ))}
        <li>
          <button type="button" className="cv-link" onClick={addBehavior}>
            + Add behavior
          </button>
        </li>
      </ul>
      <div
        ref={gridRef}
        className="me-grid"
        role="grid"
        tabIndex={0}
        aria-label={`Interval grid, ${activeBehavior ? behaviorLabel(activeBehavior, active.behavior) : ''} interval ${active.interval + 1}`}
        onKeyDown={onKey}
      >
        {rows.map((first) => {
          const intervals = Array.from({ length: Math.min(perRow, count - first) }, (_, k) => first + k);
          return (
            <div className="me-grid-block" key={first} role="rowgroup">
              <div className="me-grid-axis" role="row">
                <span className="me-grid-name" role="rowheader" />
                {intervals.map((i) => (
                  <span key={i} role="columnheader" className="me-grid-time" data-group-start={(i - first) % group === 0 || undefined}>
                    {(i - first) % group === 0 ? formatAxisTime(i * intervalSec, timeMode, start) : ''}
                  </span>
                ))}
              </div>
              {grid.behaviors.map((b, bi) => (
                <div className="me-grid-line" role="row" key={b.id}>
                  <span className="me-grid-name" role="rowheader">
                    {behaviorLabel(b, bi)}
                  </span>
                  {intervals.map((i) => {
                    const cell = grid.data[i]?.[bi] ?? null;
                    const isActive = active.behavior === bi && active.interval === i;
                    return (
                      <span
                        key={i}
                        role="gridcell"
                        aria-selected={isActive}
                        aria-label={`${behaviorLabel(b, bi)} interval ${i + 1}: ${cell === true ? 'occurred' : cell === false ? 'did not occur' : 'not scored'}`}
                        className="me-cell"
                        data-value={cell === null ? 'none' : String(cell)}
                        data-peer={isPeerInterval(i, grid.peer) || undefined}
                        data-group-start={(i - first) % group === 0 || undefined}
                        data-active={isActive || undefined}
                        onPointerDown={(event) => {
                          event.preventDefault();
                          press(bi, i);
                        }}
                        onPointerEnter={() => enter(bi, i)}
                      >
                        {cellText(cell)}
                      </span>
                    );
                  })}
                </div>
              ))}
            </div>
          );
        })}
      </div>
      <p className="cv-muted me-hint">{peerHint}Keys: Space occurred · 0 did not · ← back and clear</p>
    </section>
  );
}

function BehaviorName({ label, name, editing, onEdit, onCommit }: { label: string; name: string; editing: boolean; onEdit: () => void; onCommit: (name: string, moveOn: boolean) => void }) {
  const [draft, setDraft] = useState(name);
  const done = useRef(false);
  useEffect(() => {
    if (editing) {
      setDraft(name);
      done.current = false;
    }
  }, [editing, name]);
  if (!editing)
    return (
      <button type="button" className="me-behavior-name" data-unnamed={name.trim() === '' || undefined} onClick={onEdit} aria-label={`Name of ${label}`}>
        {label}
      </button>
    );
  return (
    <input
      className="me-input me-behavior-input"
      autoFocus
      aria-label={`Name of ${label}`}
      placeholder={label}
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          done.current = true;
          onCommit(draft, true);
        }
      }}
      onBlur={() => {
        if (!done.current) onCommit(draft, false);
      }}
    />
  );
}
