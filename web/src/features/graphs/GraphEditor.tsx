// The graph editor: phase lines, phase names, sessions and behaviours changed
// on one figure. Every edit goes through the pure graph functions and is saved
// by the figure autosave, so nothing typed waits for a save button.
import { useEffect, useRef, useState } from 'react';
import { storage } from '../../data/storage';
import { finishFigure, type GraphData } from './drafting';
import { figureData } from './figureData';
import {
  addLine, addNewSessions, changesSinceExport, changesSinceExportText, dismissNewSessions, excludeSession, includeSession, LIMITED_TEXT, moveLine, newSessions, refreshFigure,
  removeLine, renamePhase, restoreCaseFilePhases, rowSettingSplits, setPhaseRole, splitRowBySetting,
} from './editing';
import { automaticName, phaseLabel, type FigureDefinition } from './figure';
import { GraphEditorExport } from './GraphEditorExport';
import { FIGURE_SAVE_FAILED_TEXT, FIGURE_SAVE_STATUS_TEXT, useFigureAutosave } from './useFigureAutosave';
import { CustomizePanel, TextField } from './CustomizePanel';
import { AddBehaviorPlaces, LineActions, MeasureChooser } from './BehaviorControls';
import { CaseFileProposalsFlow } from './CaseFileProposalsFlow';
import { FigureCanvas, LabelsPanel } from './FigureCanvas';
import { DateField } from '../dates';
import './graphs.css';

export { DRAWING_FAILED_TEXT } from './FigureCanvas';

/** "Split Hitting by setting" and what each setting would hold. */
export const splitOfferText = (rowLabel: string) => `Split ${rowLabel} by setting`;
export const splitListingText = (splits: readonly { setting: string; sessionCount: number }[]) =>
  splits.map((s) => `${s.setting}, ${s.sessionCount} ${s.sessionCount === 1 ? 'session' : 'sessions'}`).join(' · ');

/** An edit's refusal as the practitioner reads it: rows and lines named as on the graph rather than by their ids. */
export function readableRefusal(message: string, figure: FigureDefinition): string {
  const names = figure.tiers.flatMap((r) => [[r.id, r.displayLabel] as const, ...r.lines.map((l) => [l.id, l.behaviorName] as const)]);
  // Longer ids first, so a split row's "-t1-2" is not read as "-t1".
  names.sort((a, b) => b[0].length - a[0].length);
  return names.reduce((text, [id, name]) => text.split(id).join(name), message);
}

export function GraphEditor({ initial, fresh, data, onClose }: { initial: FigureDefinition; fresh: boolean; data: GraphData; onClose: () => void }) {
  const [notices, setNotices] = useState<string[]>([]);
  const [figure, setFigure] = useState<FigureDefinition>(() => {
    try {
      const { figure: reread, limited } = refreshFigure(initial, data);
      if (limited.length) queueMicrotask(() => setNotices([LIMITED_TEXT(limited)]));
      return reread;
    } catch {
      return initial;
    }
  });
  // A new draft is stored at once; an opened one only once it changes.
  const { status, flush } = useFigureAutosave(figure, (f) => storage.figures.save(f));
  const [error, setError] = useState<string | null>(null);
  const [lineDates, setLineDates] = useState<Record<string, string>>({});

  useEffect(() => {
    if (!fresh) return;
    storage.figures.save(figure).catch((e) => {
      console.error('[GraphsPanel] new graph could not be saved', e);
      setError(FIGURE_SAVE_FAILED_TEXT);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Sessions or interventions changed while the graph is open: rows that follow the Case File follow it again.
  const readData = useRef(data);
  useEffect(() => {
    if (readData.current === data) return;
    readData.current = data;
    try {
      const { figure: reread, limited } = refreshFigure(figure, data);
      setFigure({ ...reread, modifiedAt: new Date().toISOString() });
      setNotices(limited.length ? [LIMITED_TEXT(limited)] : []);
    } catch (e) {
      console.error('[graphs] the graph could not follow the changed sessions or Case File', e);
    }
    // Only new data re-reads the figure; edits go through edit().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data]);

  /** Applies one edit; a refused edit changes nothing and says why. Tells whether the edit was taken. */
  const edit = (change: (f: FigureDefinition) => FigureDefinition): boolean => {
    try {
      const next = finishFigure({ ...change(figure), modifiedAt: new Date().toISOString() });
      setFigure(next);
      setError(null);
      setNotices([]);
      return true;
    } catch (e) {
      setError(readableRefusal(e instanceof Error ? e.message : String(e), figure));
      return false;
    }
  };

  // An emptied name goes back to the automatic one rather than leaving the graph without a name.
  const onName = (text: string) =>
    edit((f) => (text.trim() === '' ? { ...f, nameIsAuto: true, name: automaticName(f) } : { ...f, nameIsAuto: false, name: text }));

  const waiting = newSessions(figure, data);
  const sinceExport = figure.lastExport ? changesSinceExportText(changesSinceExport(figure, data)) : null;
  const measureData = figureData(figure, data.sessions.map((s) => s.record));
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
      {notices.map((n) => (
        <p key={n} role="status">
          {n}
        </p>
      ))}

      <div className="cv-graph-top">
        <TextField label="Name" value={figure.nameIsAuto ? '' : figure.name} placeholder={automaticName(figure)} onChange={onName} />
        <MeasureChooser figure={figure} data={data} onEdit={edit} onNotice={setNotices} />
      </div>

      <div className="cv-graph-workspace">
        <FigureCanvas figure={figure} data={data} onEdit={edit} />
        <CustomizePanel figure={figure} data={measureData} onEdit={edit} />
      </div>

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
        return (
          <fieldset key={row.id} className="cv-graph-row">
            <legend>{row.displayLabel}</legend>
            <CaseFileProposalsFlow figure={figure} data={data} row={row} />
            {row.linesOwned && (
              <button
                type="button"
                className="cv-button"
                onClick={() => {
                  let limited: string[] = [];
                  const taken = edit((f) => {
                    const result = restoreCaseFilePhases(f, data, row.id);
                    limited = result.limited;
                    return result.figure;
                  });
                  if (taken && limited.length) setNotices([LIMITED_TEXT(limited)]);
                }}
              >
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
                <DateField value={lineDates[row.id] ?? ''} onChange={(date) => setLineDates((d) => ({ ...d, [row.id]: date }))} />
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
              <div className="cv-graph-split">
                <button type="button" className="cv-button" onClick={() => edit((f) => splitRowBySetting(f, data, row.id))}>
                  {splitOfferText(row.displayLabel)}
                </button>
                <span className="cv-muted">{splitListingText(splits)}</span>
              </div>
            )}
            {row.lines.map((line) => (
              <fieldset key={line.id} className="cv-graph-line">
                <legend>{line.behaviorName} sessions</legend>
                <LineActions figure={figure} data={data} row={row} line={line} onEdit={edit} />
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

      <AddBehaviorPlaces figure={figure} data={data} onEdit={edit} />
      <LabelsPanel figure={figure} data={data} onEdit={edit} />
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
  const [date, setDate] = useState(startDate);
  useEffect(() => setDate(startDate), [startDate]);
  const commit = () => {
    if (date !== '' && date !== startDate) onMove(date);
  };
  return (
    <DateField
      aria-label={`Start of phase ${position}`}
      value={date}
      onChange={setDate}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
    />
  );
}
