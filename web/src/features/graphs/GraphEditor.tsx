// The graph editor: phase lines, phase names, sessions and behaviours changed
// on one figure. Every edit goes through the pure graph functions and is saved
// by the figure autosave, so nothing typed waits for a save button.
import { useEffect, useMemo, useState } from 'react';
import { storage } from '../../data/storage';
import { availableBehaviors, type GraphData } from './drafting';
import { figureData } from './figureData';
import { renderFigureSvg } from './figureSvg';
import {
  addBehavior, addLine, addNewSessions, changesSinceExport, changesSinceExportText, dismissNewSessions, excludeSession, includeSession, LIMITED_TEXT, moveLine, newSessions, refreshFigure,
  caseFileProposals, proposalText, removeLine, renamePhase, restoreCaseFilePhases, rowDiffersFromCaseFile, rowSettingSplits, setPhaseRole,
  splitRowBySetting,
} from './editing';
import { automaticCaption, automaticName, phaseLabel, type FigureDefinition } from './figure';
import { GraphEditorExport } from './GraphEditorExport';
import { FIGURE_SAVE_FAILED_TEXT, FIGURE_SAVE_STATUS_TEXT, useFigureAutosave } from './useFigureAutosave';
import './graphs.css';

export const DRAWING_FAILED_TEXT = 'This graph couldn’t be drawn. Its settings are kept; try changing the measure or the sessions.';

export function GraphEditor({ initial, fresh, data, onClose }: { initial: FigureDefinition; fresh: boolean; data: GraphData; onClose: () => void }) {
  const [notice, setNotice] = useState<string | null>(null);
  const [figure, setFigure] = useState<FigureDefinition>(() => {
    try {
      const { figure: reread, limited } = refreshFigure(initial, data);
      if (limited.length) queueMicrotask(() => setNotice(LIMITED_TEXT(limited)));
      return reread;
    } catch {
      return initial;
    }
  });
  // A new draft is stored at once; an opened one only once it changes.
  const { status, flush } = useFigureAutosave(figure, (f) => storage.figures.save(f));
  const [error, setError] = useState<string | null>(null);
  const [nameText, setNameText] = useState(figure.name);
  const [captionText, setCaptionText] = useState(figure.caption);
  const [lineDates, setLineDates] = useState<Record<string, string>>({});
  const [behavior, setBehavior] = useState('');
  const [place, setPlace] = useState('newRow');

  useEffect(() => {
    if (!fresh) return;
    storage.figures.save(figure).catch((e) => {
      console.error('[GraphsPanel] new graph could not be saved', e);
      setError(FIGURE_SAVE_FAILED_TEXT);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const edit = (change: (f: FigureDefinition) => FigureDefinition) => {
    try {
      const next = { ...change(figure), modifiedAt: new Date().toISOString() };
      setFigure(next);
      setError(null);
      if (next.nameIsAuto) setNameText(next.name);
      if (next.captionIsAuto) setCaptionText(next.caption);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const onName = (text: string) => {
    setNameText(text);
    // An emptied name goes back to the automatic one rather than leaving the graph without a name.
    edit((f) => (text.trim() === '' ? { ...f, nameIsAuto: true, name: automaticName(f) } : { ...f, nameIsAuto: false, name: text }));
  };
  const onCaption = (text: string) => {
    setCaptionText(text);
    edit((f) => ({ ...f, captionIsAuto: false, caption: text }));
  };

  const waiting = newSessions(figure, data);
  const sinceExport = figure.lastExport ? changesSinceExportText(changesSinceExport(figure, data)) : null;
  const onFigure = new Set(figure.tiers.flatMap((r) => r.lines.map((l) => l.behaviorName.trim().toLowerCase())));
  const addable = availableBehaviors(data.sessions, figure.filingStudentId).filter((b) => !onFigure.has(b.name.trim().toLowerCase()));
  const close = async () => {
    await flush();
    onClose();
  };

  return (
    <section aria-labelledby="cv-graph-title" className="cv-graph-editor">
      <header className="cv-destination-head">
        <h2 id="cv-graph-title">{figure.name}</h2>
        <span role="status" aria-live="polite" className="cv-muted">
          {FIGURE_SAVE_STATUS_TEXT[status]}
        </span>
        <GraphEditorExport figure={figure} data={data} edit={edit} />
        <button type="button" className="cv-button" onClick={() => void close()}>
          Back to graphs
        </button>
      </header>
      {status === 'error' && <p role="alert">{FIGURE_SAVE_FAILED_TEXT}</p>}
      {error && <p role="alert">{error}</p>}
      {notice && <p role="status">{notice}</p>}

      <label className="cv-field">
        Name
        <input value={nameText} onChange={(e) => onName(e.target.value)} />
      </label>
      <label className="cv-field">
        Caption
        <textarea value={captionText} rows={2} onChange={(e) => onCaption(e.target.value)} placeholder={automaticCaption(figure)} />
      </label>

      <FigureDrawing figure={figure} data={data} />

      {sinceExport && <p className="cv-muted">{sinceExport}</p>}
      {waiting.length > 0 && (
        <div role="region" aria-label="New sessions">
          <span>
            {waiting.length} new {waiting.length === 1 ? 'session' : 'sessions'}
            {figure.lastExport ? ` since ${figure.lastExport.at.slice(0, 10)}` : ''}
          </span>
          <button type="button" className="cv-button" onClick={() => edit((f) => addNewSessions(f, data, waiting.map((w) => w.session.id)))}>
            Add sessions
          </button>
          <button type="button" className="cv-button" onClick={() => edit((f) => dismissNewSessions(f, waiting.map((w) => w.session.id)))}>
            Dismiss
          </button>
        </div>
      )}

      {figure.tiers.map((row) => {
        const splits = rowSettingSplits(figure, data, row.id);
        const moved = rowDiffersFromCaseFile(figure, data, row.id);
        const proposals = moved ? caseFileProposals(figure, data, row.id) : null;
        return (
          <fieldset key={row.id} className="cv-graph-row">
            <legend>{row.displayLabel}</legend>
            <p className="cv-muted">
              {moved ? 'Moved on this graph' : 'Same as the Case File'}
              {moved && proposals === null && ' · This change must stay on the graph.'}
            </p>
            {moved && proposals && proposals.length > 0 && (
              <ul aria-label="Changes to the Case File that match this graph">
                {proposals.map((p, k) => (
                  <li key={k}>{proposalText(p)}</li>
                ))}
              </ul>
            )}
            {row.linesOwned && (
              <button type="button" className="cv-button" onClick={() => edit((f) => restoreCaseFilePhases(f, data, row.id).figure)}>
                Restore Case File phases
              </button>
            )}
            <table>
              <caption>Phases</caption>
              <thead>
                <tr>
                  <th scope="col">Phase</th>
                  <th scope="col">Role</th>
                  <th scope="col">Starts</th>
                  <th scope="col" aria-label="Actions" />
                </tr>
              </thead>
              <tbody>
                {row.phases.map((phase, i) => (
                  <tr key={phase.id}>
                    <td>
                      <PhaseName
                        label={phaseLabel(phase)}
                        position={i + 1}
                        onRename={(text) => edit((f) => renamePhase(f, [row.id], i, text))}
                      />
                    </td>
                    <td>
                      <select
                        aria-label={`Role of phase ${i + 1}`}
                        value={phase.role}
                        onChange={(e) => edit((f) => setPhaseRole(f, data, [row.id], i, e.target.value as 'baseline' | 'intervention'))}
                      >
                        <option value="baseline">Baseline</option>
                        <option value="intervention">Intervention</option>
                      </select>
                    </td>
                    <td>
                      {i === 0 ? (
                        'First session'
                      ) : (
                        <PhaseStart
                          startDate={phase.startDate ?? ''}
                          position={i + 1}
                          onMove={(date) => edit((f) => moveLine(f, data, row.id, i, date))}
                        />
                      )}
                    </td>
                    <td>
                      {i > 0 && (
                        <button type="button" className="cv-button" onClick={() => edit((f) => removeLine(f, row.id, i))}>
                          Remove line
                        </button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div className="cv-graph-add-line">
              <label>
                New phase line on
                <input type="date" value={lineDates[row.id] ?? ''} onChange={(e) => setLineDates((d) => ({ ...d, [row.id]: e.target.value }))} />
              </label>
              <button
                type="button"
                className="cv-button"
                disabled={!lineDates[row.id]}
                onClick={() => edit((f) => addLine(f, data, row.id, lineDates[row.id]))}
              >
                Add line
              </button>
            </div>
            {splits.length >= 2 && (
              <button type="button" className="cv-button" onClick={() => edit((f) => splitRowBySetting(f, data, row.id))}>
                Split {row.displayLabel} by setting ({splits.map((s) => `${s.setting}, ${s.sessionCount} ${s.sessionCount === 1 ? 'session' : 'sessions'}`).join(' · ')})
              </button>
            )}
            {row.lines.map((line) => (
              <fieldset key={line.id}>
                <legend>{line.behaviorName} sessions</legend>
                {[...line.sessionIds, ...line.excludedSessionIds].map((id) => {
                  const session = data.sessions.find((s) => s.id === id);
                  const plotted = line.sessionIds.includes(id);
                  return (
                    <label key={id} className="cv-check">
                      <input
                        type="checkbox"
                        checked={plotted}
                        onChange={() => edit((f) => (plotted ? excludeSession(f, line.id, id) : includeSession(f, data, line.id, id)))}
                      />
                      {session ? `${session.date.slice(0, 10)}${session.context ? ` · ${session.context}` : ''}` : `${id} (deleted)`}
                    </label>
                  );
                })}
              </fieldset>
            ))}
          </fieldset>
        );
      })}

      {addable.length > 0 && (
        <div role="group" aria-label="Add a behavior">
          <select aria-label="Behavior to add" value={behavior} onChange={(e) => setBehavior(e.target.value)}>
            <option value="">Choose a behavior</option>
            {addable.map((b) => (
              <option key={b.name} value={b.name}>
                {b.name} ({b.sessionCount} {b.sessionCount === 1 ? 'session' : 'sessions'})
              </option>
            ))}
          </select>
          <select aria-label="Where to add it" value={place} onChange={(e) => setPlace(e.target.value)}>
            {figure.tiers.map((row) => (
              <option key={row.id} value={row.id}>
                {figure.tiers.length === 1 ? 'On the same graph' : `With ${row.lines.map((l) => l.behaviorName).join(', ')}`}
              </option>
            ))}
            <option value="newRow">On its own graph below</option>
          </select>
          <button
            type="button"
            className="cv-button"
            disabled={behavior === ''}
            onClick={() => edit((f) => addBehavior(f, data, behavior, place === 'newRow' ? 'newRow' : { rowId: place }))}
          >
            Add behavior
          </button>
        </div>
      )}
    </section>
  );
}

/** A phase name typed freely: the figure takes it on every keystroke, the field keeps the spacing as typed. */
function PhaseName({ label, position, onRename }: { label: string; position: number; onRename: (text: string) => void }) {
  const [text, setText] = useState(label);
  useEffect(() => {
    setText((current) => (current.trim() === label.trim() ? current : label));
  }, [label]);
  return (
    <input
      aria-label={`Name of phase ${position}`}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onRename(e.target.value);
      }}
    />
  );
}

/**
 * A phase line's date: typed segment by segment, so it is moved only when the
 * field is left or Enter is pressed; a refused date stays in the field beside
 * the reason.
 */
function PhaseStart({ startDate, position, onMove }: { startDate: string; position: number; onMove: (date: string) => void }) {
  const [text, setText] = useState(startDate);
  useEffect(() => setText(startDate), [startDate]);
  const commit = () => {
    if (text !== '' && text !== startDate) onMove(text);
  };
  return (
    <input
      type="date"
      aria-label={`Start of phase ${position}`}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
    />
  );
}

/**
 * The figure drawn in its own look, as it will be exported. Every user text in
 * the drawing is escaped when the SVG is built, so it is shown as markup of
 * our own; a drawing that fails says so in place of the figure.
 */
function FigureDrawing({ figure, data }: { figure: FigureDefinition; data: GraphData }) {
  const drawn = useMemo(() => {
    try {
      return renderFigureSvg(figure, figureData(figure, data.sessions.map((s) => s.record)), { look: figure.style }).svg;
    } catch (error) {
      console.error('[graphs] drawing failed:', error);
      return null;
    }
  }, [figure, data.sessions]);
  if (drawn === null) return <p role="alert">{DRAWING_FAILED_TEXT}</p>;
  return <div role="img" aria-label={`Graph: ${figure.name}`} className="cv-graph-drawing" dangerouslySetInnerHTML={{ __html: drawn }} />;
}
