// The figure as it will print, with its titles, labels and points made
// clickable from the drawing's object map: a click (or Enter on a focused
// title or label) opens a small editor in place. Points are reached with the
// mouse only; the label list below the drawing serves the keyboard.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { GraphData } from './drafting';
import { figureData, MEASURE_TITLES } from './figureData';
import { renderFigureSvg, type FigureObject } from './figureSvg';
import { automaticName, phaseLabel, type FigureDefinition } from './figure';
import { addLabel, editLabelText, moveLabel, moveLineLabel, removeLabel, renamePhase, setLabelArrow } from './editing';
import { automaticXTitle, readNumber, setAutomaticCaption, setAxisTitle, setCaptionText, setGoal } from './customize';

export const DRAWING_FAILED_TEXT = 'This graph couldn’t be drawn. Its settings are kept; try changing the measure or the sessions.';

type Edit = (change: (f: FigureDefinition) => FigureDefinition) => boolean;

/** How far one press of a move button shifts a label, in points. */
export const LABEL_STEP_PT = 4;

const sessionDayText = (data: GraphData, sessionId: string) => data.sessions.find((s) => s.id === sessionId)?.date.slice(0, 10) ?? sessionId;

/** What the overlay button over an object says to a screen reader; null for objects that are not edited here. */
function objectName(figure: FigureDefinition, data: GraphData, o: FigureObject): string | null {
  const [, a, b] = o.id.split(':');
  switch (o.kind) {
    case 'title':
      return 'Edit the graph name';
    case 'xTitle':
      return 'Edit the x-axis title';
    case 'yTitle':
      return 'Edit the y-axis title';
    case 'caption':
      return 'Edit the caption';
    case 'phaseLabel': {
      const row = figure.tiers.find((r) => r.id === a);
      const phase = row?.phases.find((p) => p.id === b);
      return phase ? `Rename phase ${phaseLabel(phase)}` : null;
    }
    case 'goal': {
      const lines = figure.tiers.flatMap((r) => r.lines);
      const line = lines.find((l) => l.id === a);
      return line && lines.length > 1 ? `Edit the ${line.behaviorName} goal line` : 'Edit the goal line';
    }
    case 'annotation': {
      const note = figure.annotations.find((n) => n.id === a);
      return note ? `Edit label ${note.text}` : null;
    }
    case 'lineLabel': {
      const line = figure.tiers.flatMap((r) => r.lines).find((l) => l.id === a);
      return line ? `Move the ${line.behaviorName} label` : null;
    }
    case 'point': {
      const line = figure.tiers.flatMap((r) => r.lines).find((l) => l.id === a);
      return line ? `Add a label at ${line.behaviorName}, ${sessionDayText(data, b)}` : null;
    }
    default:
      return null;
  }
}

export function FigureCanvas({ figure, data, onEdit }: { figure: FigureDefinition; data: GraphData; onEdit: Edit }) {
  const drawn = useMemo(() => {
    try {
      return renderFigureSvg(figure, figureData(figure, data.sessions.map((s) => s.record)), { look: figure.style });
    } catch (error) {
      console.error('[graphs] drawing failed:', error);
      return null;
    }
  }, [figure, data.sessions]);
  const [editing, setEditing] = useState<string | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<string | null>(null);
  useEffect(() => {
    if (editing !== null || returnFocus.current === null) return;
    const id = returnFocus.current;
    returnFocus.current = null;
    [...(stage.current?.querySelectorAll<HTMLElement>('[data-object]') ?? [])].find((el) => el.dataset.object === id)?.focus();
  }, [editing]);

  if (drawn === null) return <p role="alert">{DRAWING_FAILED_TEXT}</p>;
  const { widthPt, heightPt } = drawn;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const active = editing ? drawn.objectMap.find((o) => o.id === editing) ?? null : null;
  const close = () => {
    returnFocus.current = editing;
    setEditing(null);
  };
  return (
    <div className="cv-graph-drawing">
      <div className="cv-graph-stage" ref={stage}>
        <div role="img" aria-label={`Graph: ${figure.name}`} dangerouslySetInnerHTML={{ __html: drawn.svg }} />
        {drawn.objectMap.map((o) => {
          const name = objectName(figure, data, o);
          if (name === null) return null;
          return (
            <button
              key={o.id}
              type="button"
              data-object={o.id}
              className={`cv-figure-object cv-figure-${o.kind}`}
              aria-label={name}
              title={name}
              tabIndex={o.kind === 'point' ? -1 : 0}
              style={{ left: pct(o.box.x, widthPt), top: pct(o.box.y, heightPt), width: pct(Math.max(o.box.width, 6), widthPt), height: pct(Math.max(o.box.height, 6), heightPt) }}
              onClick={() => setEditing(o.id)}
            />
          );
        })}
        {active && (
          <div
            className="cv-figure-editor"
            style={{ left: pct(Math.min(active.box.x, widthPt * 0.55), widthPt), top: pct(active.box.y + active.box.height, heightPt) }}
          >
            <ObjectEditor figure={figure} data={data} object={active} onEdit={onEdit} onClose={close} />
          </div>
        )}
      </div>
    </div>
  );
}

/** The in-place editor of one clicked object. */
function ObjectEditor({
  figure, data, object, onEdit, onClose,
}: { figure: FigureDefinition; data: GraphData; object: FigureObject; onEdit: Edit; onClose: () => void }) {
  const [, a, b] = object.id.split(':');
  switch (object.kind) {
    case 'title':
      return (
        <InPlaceText
          label="Graph name"
          initial={figure.name}
          placeholder={automaticName(figure)}
          onCommit={(text) => onEdit((f) => (text.trim() === '' ? { ...f, nameIsAuto: true } : { ...f, nameIsAuto: false, name: text.trim() }))}
          onClose={onClose}
        />
      );
    case 'xTitle':
    case 'yTitle': {
      const field = object.kind === 'xTitle' ? 'xLabel' : 'yLabel';
      const auto = object.kind === 'xTitle' ? automaticXTitle(figure) : MEASURE_TITLES[figureData(figure, []).measureKey];
      return (
        <InPlaceText
          label={object.kind === 'xTitle' ? 'X-axis title' : 'Y-axis title'}
          initial={figure.axis[field] ?? ''}
          placeholder={auto}
          onCommit={(text) => onEdit((f) => setAxisTitle(f, field, text))}
          onClose={onClose}
        />
      );
    }
    case 'caption':
      return (
        <InPlaceText
          label="Caption"
          multiline
          initial={figure.caption}
          placeholder=""
          onCommit={(text) => onEdit((f) => (text.trim() === '' ? setAutomaticCaption(f, true) : setCaptionText(f, text)))}
          onClose={onClose}
        />
      );
    case 'phaseLabel': {
      const row = figure.tiers.find((r) => r.id === a);
      const index = row ? row.phases.findIndex((p) => p.id === b) : -1;
      if (!row || index < 0) return null;
      return (
        <InPlaceText
          label="Phase name"
          initial={phaseLabel(row.phases[index])}
          placeholder={row.phases[index].sourceLabel}
          onCommit={(text) => onEdit((f) => renamePhase(f, [row.id], index, text))}
          onClose={onClose}
        />
      );
    }
    case 'goal': {
      const line = figure.tiers.flatMap((r) => r.lines).find((l) => l.id === a);
      if (!line) return null;
      return (
        <InPlaceText
          label="Goal line"
          initial={line.goal === null ? '' : String(line.goal)}
          placeholder="No goal line"
          check={(text) => {
            const read = readNumber(text, 'goal');
            return 'error' in read ? read.error : null;
          }}
          onCommit={(text) => {
            const read = readNumber(text, 'goal');
            return 'value' in read && onEdit((f) => setGoal(f, line.id, read.value));
          }}
          onClose={onClose}
        />
      );
    }
    case 'annotation':
      return <LabelEditor figure={figure} labelId={a} onEdit={onEdit} onClose={onClose} />;
    case 'lineLabel': {
      const line = figure.tiers.flatMap((r) => r.lines).find((l) => l.id === a);
      if (!line) return null;
      const place = line.labelPlace ?? { dx: 0, dy: 0 };
      return (
        <div role="group" aria-label={`${line.behaviorName} label`} className="cv-figure-editor-body">
          <MoveButtons onMove={(dx, dy) => onEdit((f) => moveLineLabel(f, line.id, { dx: place.dx + dx, dy: place.dy + dy }))} />
          <button type="button" className="cv-button" onClick={onClose}>
            Done
          </button>
        </div>
      );
    }
    case 'point':
      return (
        <InPlaceText
          label={`New label at ${sessionDayText(data, b)}`}
          initial=""
          placeholder="Label text"
          onCommit={(text) => text.trim() === '' || onEdit((f) => addLabel(f, a, b, text))}
          onClose={onClose}
        />
      );
    default:
      return null;
  }
}

/** One text edited in place: taken on Enter or when the field is left; Escape leaves without taking it. */
function InPlaceText({
  label, initial, placeholder, multiline = false, check, onCommit, onClose,
}: {
  label: string;
  initial: string;
  placeholder: string;
  multiline?: boolean;
  check?: (text: string) => string | null;
  onCommit: (text: string) => boolean | void;
  onClose: () => void;
}) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const commit = () => {
    if (done.current) return;
    const problem = check?.(text) ?? null;
    if (problem) {
      setError(problem);
      return;
    }
    if (text !== initial && onCommit(text) === false) return;
    done.current = true;
    onClose();
  };
  const keys = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' && !(multiline && e.shiftKey)) {
      e.preventDefault();
      commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      done.current = true;
      onClose();
    }
  };
  const props = {
    ref,
    'aria-label': label,
    value: text,
    placeholder,
    'aria-invalid': error ? true : undefined,
    onChange: (e: React.ChangeEvent<HTMLInputElement & HTMLTextAreaElement>) => {
      setText(e.target.value);
      setError(null);
    },
    onBlur: commit,
    onKeyDown: keys,
  };
  return (
    <div className="cv-figure-editor-body">
      {multiline ? <textarea rows={3} {...props} /> : <input {...props} />}
      {error && (
        <span role="alert" className="cv-field-error">
          {error}
        </span>
      )}
    </div>
  );
}

function MoveButtons({ onMove }: { onMove: (dx: number, dy: number) => void }) {
  return (
    <span className="cv-move-buttons">
      <button type="button" className="cv-button" onClick={() => onMove(0, LABEL_STEP_PT)}>
        Move up
      </button>
      <button type="button" className="cv-button" onClick={() => onMove(0, -LABEL_STEP_PT)}>
        Move down
      </button>
      <button type="button" className="cv-button" onClick={() => onMove(-LABEL_STEP_PT, 0)}>
        Move left
      </button>
      <button type="button" className="cv-button" onClick={() => onMove(LABEL_STEP_PT, 0)}>
        Move right
      </button>
    </span>
  );
}

/** A label's text, its arrow, its place and its removal. */
export function LabelEditor({ figure, labelId, onEdit, onClose }: { figure: FigureDefinition; labelId: string; onEdit: Edit; onClose?: () => void }) {
  const note = figure.annotations.find((n) => n.id === labelId);
  const [text, setText] = useState(note?.text ?? '');
  useEffect(() => {
    if (note) setText((current) => (current.trim() === note.text ? current : note.text));
  }, [note]);
  if (!note) return null;
  const place = note.place ?? { dx: 0, dy: note.arrow ? 24 : 10 };
  const commit = () => {
    // An emptied label keeps its text until it is removed on purpose.
    if (text.trim() !== '' && text.trim() !== note.text) onEdit((f) => editLabelText(f, note.id, text));
  };
  return (
    <div role="group" aria-label={`Label ${note.text}`} className="cv-figure-editor-body cv-label-editor">
      <input
        aria-label="Label text"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape' && onClose) {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <label className="cv-check">
        <input type="checkbox" checked={note.arrow === true} onChange={(e) => onEdit((f) => setLabelArrow(f, note.id, e.target.checked))} />
        Show arrow
      </label>
      <MoveButtons onMove={(dx, dy) => onEdit((f) => moveLabel(f, note.id, { dx: place.dx + dx, dy: place.dy + dy }))} />
      <button type="button" className="cv-button cv-danger" onClick={() => onEdit((f) => removeLabel(f, note.id)) && onClose?.()}>
        Remove label
      </button>
      {onClose && (
        <button type="button" className="cv-button" onClick={() => { commit(); onClose(); }}>
          Done
        </button>
      )}
    </div>
  );
}

/** The figure's labels for the keyboard: each with its editor, and a new one at a chosen session of a line. */
export function LabelsPanel({ figure, data, onEdit }: { figure: FigureDefinition; data: GraphData; onEdit: Edit }) {
  const lines = figure.tiers.flatMap((r) => r.lines);
  const [lineId, setLineId] = useState(lines[0]?.id ?? '');
  const line = lines.find((l) => l.id === lineId) ?? lines[0];
  const [sessionId, setSessionId] = useState('');
  const [text, setText] = useState('');
  const session = line?.sessionIds.includes(sessionId) ? sessionId : line?.sessionIds[0] ?? '';
  const add = () => {
    if (!line || session === '' || text.trim() === '') return;
    if (onEdit((f) => addLabel(f, line.id, session, text))) setText('');
  };
  return (
    <section aria-labelledby="cv-graph-labels" className="cv-graph-labels">
      <h3 id="cv-graph-labels">Labels</h3>
      {figure.annotations.map((note) => (
        <LabelEditor key={note.id} figure={figure} labelId={note.id} onEdit={onEdit} />
      ))}
      {line && (
        <div role="group" aria-label="Add a label" className="cv-graph-add-label">
          {lines.length > 1 && (
            <select aria-label="Line of the new label" value={line.id} onChange={(e) => setLineId(e.target.value)}>
              {lines.map((l) => (
                <option key={l.id} value={l.id}>
                  {l.behaviorName}
                </option>
              ))}
            </select>
          )}
          <select aria-label="Session of the new label" value={session} onChange={(e) => setSessionId(e.target.value)}>
            {line.sessionIds.map((id) => (
              <option key={id} value={id}>
                {sessionDayText(data, id)}
              </option>
            ))}
          </select>
          <input
            aria-label="Text of the new label"
            placeholder="Label text"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                add();
              }
            }}
          />
          <button type="button" className="cv-button" disabled={text.trim() === '' || session === ''} onClick={add}>
            Add label
          </button>
        </div>
      )}
    </section>
  );
}
