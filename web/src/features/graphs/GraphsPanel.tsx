// A student's graphs: the figures filed under the student, each with what it
// shows and a menu to export or delete it, and a new draft in one click; a
// figure opens in the graph editor.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { storage } from '../../data/storage';
import type { Row } from '../../data/runtime';
import type { InterventionLike } from '../../domain/results/resultsRecord';
import { localDateKey } from '../../domain/results/resultsRecord';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { draftFigure, graphSessionEntry, type GraphData } from './drafting';
import { addNewSessions, newSessions, recordExport } from './editing';
import type { FigureDefinition } from './figure';
import { figureData } from './figureData';
import { renderFigureForExport } from './figureExport';
import { FigureExportButton } from './FigureExportButton';
import { shortDate } from './figureSvg';
import { GraphEditor } from './GraphEditor';
import './figureFonts.css';
import './graphs.css';

export { DRAWING_FAILED_TEXT } from './GraphEditor';

export const NO_SESSIONS_TITLE = 'No sessions yet';
export const NO_SESSIONS_TEXT = 'Record a session using interval, frequency, or duration recording to make a graph.';
export const UNGRAPHABLE_TITLE = 'No sessions to graph yet';
export const UNGRAPHABLE_TEXT =
  'ABC, Anecdotal, and manual summary records cannot be plotted here. Record a session using interval, frequency, or duration recording.';
export const NO_GRAPHS_TITLE = 'No graphs yet';
export const NO_GRAPHS_TEXT = 'Make a draft from recorded sessions and Case File phases, then edit it on the graph.';
export const graphsIntro = (student: string) => `Graphs from ${student}'s sessions for a report or meeting.`;
export const deleteGraphConfirm = (name: string) => ({
  title: 'Delete graph?',
  message: `Delete \u201c${name}\u201d? Sessions and the Case File will stay unchanged.`,
  confirm: 'Delete graph',
  danger: true,
});

const sessionsText = (n: number) => `${n} ${n === 1 ? 'session' : 'sessions'}`;
export const newSessionsText = (n: number) => `${n} new ${n === 1 ? 'session' : 'sessions'}`;

/** A date of the list in short month and day, with the year when it is not this year's. */
function listDate(day: string, today: string): string {
  return day.slice(0, 4) === today.slice(0, 4) ? shortDate(day) : `${shortDate(day)}, ${day.slice(0, 4)}`;
}

/** "{n} sessions · {first} to {last} · {look} look · Updated {date}": what a figure shows, read off its plotted sessions. */
export function figureSummary(figure: FigureDefinition, sessions: readonly Row[], today: string = localDateKey(new Date())): string {
  const days = new Map<string, string>();
  for (const row of figureData(figure, sessions).rows) for (const line of row.lines) for (const p of line.points) days.set(p.sessionId, p.date);
  const sorted = [...days.values()].sort();
  const parts = [sessionsText(days.size)];
  if (sorted.length) {
    const [first, last] = [sorted[0], sorted[sorted.length - 1]];
    parts.push(first === last ? listDate(first, today) : `${listDate(first, today)} to ${listDate(last, today)}`);
  }
  parts.push(`${figure.style === 'journal' ? 'Journal' : 'Report'} look`);
  const updated = new Date(figure.modifiedAt);
  if (!Number.isNaN(updated.getTime())) parts.push(`Updated ${listDate(localDateKey(updated), today)}`);
  return parts.join(' \u00b7 ');
}

interface Props {
  student: { id: string; name: string; interventions?: readonly InterventionLike[] };
  sessions: readonly Row[];
}

const newFigureId = () => `fig-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

export function GraphsPanel({ student, sessions }: Props) {
  const data: GraphData = useMemo(
    () => ({ sessions: sessions.map(graphSessionEntry), interventions: { [student.id]: student.interventions ?? [] } }),
    [sessions, student.id, student.interventions],
  );
  const [figures, setFigures] = useState<FigureDefinition[] | null>(null);
  const [open, setOpen] = useState<{ figure: FigureDefinition; fresh: boolean } | null>(null);
  const [refusal, setRefusal] = useState<'no-sessions' | 'only-ungraphable' | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The figure whose export menu the list's "Export" opened; each choice opens it afresh.
  const [exporting, setExporting] = useState<{ id: string; request: number } | null>(null);
  const { ask, dialog } = useConfirm();
  // Exports finish after awaits: they record on the figure as it is then.
  const current = useRef<FigureDefinition[]>([]);
  current.current = figures ?? [];

  useEffect(() => {
    if (open) return;
    let live = true;
    storage.figures.listByCaseFile(student.id).then(
      (list) => live && setFigures(list),
      (e) => live && setError(`The graphs could not be loaded: ${e instanceof Error ? e.message : String(e)}`),
    );
    return () => {
      live = false;
    };
  }, [student.id, open]);

  const makeGraph = () => {
    try {
      const result = draftFigure(data, { figureId: newFigureId(), studentId: student.id });
      if (!result.ok) setRefusal(result.reason);
      else setOpen({ figure: result.figure, fresh: true });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  /** A change made from the list is shown at once and stored; a failed save says so and reloads what is stored. */
  const update = useCallback(
    (id: string, change: (f: FigureDefinition) => FigureDefinition) => {
      const before = current.current.find((f) => f.id === id);
      if (!before) return;
      let next: FigureDefinition;
      try {
        next = { ...change(before), modifiedAt: new Date().toISOString() };
      } catch (e) {
        setError(e instanceof Error ? e.message : String(e));
        return;
      }
      current.current = current.current.map((f) => (f.id === id ? next : f));
      setFigures(current.current);
      storage.figures.save(next).catch((e) => {
        console.error('[GraphsPanel] graph change could not be saved', e);
        setError(`The graph could not be saved: ${e instanceof Error ? e.message : String(e)}`);
        void storage.figures.listByCaseFile(student.id).then(setFigures, () => {});
      });
    },
    [student.id],
  );

  const remove = async (figure: FigureDefinition) => {
    if (!(await ask(deleteGraphConfirm(figure.name)))) return;
    try {
      await storage.figures.delete(figure.id);
      setFigures((list) => (list ?? []).filter((f) => f.id !== figure.id));
      if (exporting?.id === figure.id) setExporting(null);
    } catch (e) {
      setError(`The graph could not be deleted: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  if (open) return <GraphEditor key={open.figure.id} initial={open.figure} fresh={open.fresh} data={data} onClose={() => setOpen(null)} />;
  const empty = figures !== null && figures.length === 0;
  return (
    <section aria-labelledby="cv-graphs-title" className="cv-graphs">
      <header className="cv-destination-head">
        <div className="cv-graphs-heading">
          <h2 id="cv-graphs-title">Graphs</h2>
          <p className="cv-muted">{graphsIntro(student.name)}</p>
        </div>
        {figures && figures.length > 0 && (
          <button type="button" className="cv-button" onClick={makeGraph}>
            New graph
          </button>
        )}
      </header>
      {error && <p role="alert">{error}</p>}
      {refusal && (
        <div role="status" className="cv-graphs-refusal">
          <h3>{refusal === 'no-sessions' ? NO_SESSIONS_TITLE : UNGRAPHABLE_TITLE}</h3>
          <p className="cv-muted">{refusal === 'no-sessions' ? NO_SESSIONS_TEXT : UNGRAPHABLE_TEXT}</p>
        </div>
      )}
      {empty && (
        <div className="cv-graphs-empty">
          <h3>{NO_GRAPHS_TITLE}</h3>
          <p className="cv-muted">{NO_GRAPHS_TEXT}</p>
          <button type="button" className="cv-button cv-primary" onClick={makeGraph}>
            Make a graph
          </button>
        </div>
      )}
      {figures && figures.length > 0 && (
        <ul aria-label="Graphs of this student" className="cv-graphs-list">
          {figures.map((f) => {
            const waiting = newSessions(f, data);
            return (
              <li key={f.id} className="cv-graphs-item">
                <div className="cv-graphs-item-text">
                  <button type="button" className="cv-link" onClick={() => setOpen({ figure: f, fresh: false })}>
                    {f.name}
                  </button>
                  <span className="cv-muted">{figureSummary(f, sessions)}</span>
                  {waiting.length > 0 && <span className="cv-graphs-new">{newSessionsText(waiting.length)}</span>}
                </div>
                {exporting?.id === f.id && (
                  <FigureExportButton
                    key={exporting.request}
                    openOnMount
                    size="small"
                    figureName={f.name}
                    render={() => renderFigureForExport(current.current.find((g) => g.id === f.id) ?? f, sessions)}
                    waiting={waiting.length ? { count: waiting.length, onInclude: () => update(f.id, (g) => addNewSessions(g, data, newSessions(g, data).map((w) => w.session.id))) } : undefined}
                    onExported={(at) => update(f.id, (g) => recordExport(g, data, at))}
                  />
                )}
                <DropdownMenu.Root>
                  <DropdownMenu.Trigger className="cv-icon-button" aria-label={`Open options for ${f.name}`}>
                    <span aria-hidden="true">⋯</span>
                  </DropdownMenu.Trigger>
                  <MenuContent>
                    <MenuItem onSelect={() => setExporting((e) => ({ id: f.id, request: (e?.request ?? 0) + 1 }))}>Export</MenuItem>
                    <MenuItem danger onSelect={() => void remove(f)}>
                      Delete graph
                    </MenuItem>
                  </MenuContent>
                </DropdownMenu.Root>
              </li>
            );
          })}
        </ul>
      )}
      {dialog}
    </section>
  );
}
