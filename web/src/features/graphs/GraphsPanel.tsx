// A student's graphs: the figures filed under the student and a new draft in
// one click; a figure opens in the graph editor.
import { useEffect, useMemo, useState } from 'react';
import { storage } from '../../data/storage';
import type { Row } from '../../data/runtime';
import type { InterventionLike } from '../results/resultsRecord';
import { draftFigure, graphSessionEntry, type GraphData } from './drafting';
import type { FigureDefinition } from './figure';
import './graphs.css';
import { GraphEditor } from './GraphEditor';

export { DRAWING_FAILED_TEXT } from './GraphEditor';
import './graphs.css';

export const NO_SESSIONS_TITLE = 'No sessions yet';
export const NO_SESSIONS_TEXT = 'Record a session using interval, frequency, or duration recording to make a graph.';
export const UNGRAPHABLE_TITLE = 'No sessions to graph yet';
export const UNGRAPHABLE_TEXT =
  'ABC, Anecdotal, and manual summary records cannot be plotted here. Record a session using interval, frequency, or duration recording.';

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

  if (open) return <GraphEditor key={open.figure.id} initial={open.figure} fresh={open.fresh} data={data} onClose={() => setOpen(null)} />;
  return (
    <section aria-labelledby="cv-graphs-title" className="cv-graphs">
      <header className="cv-destination-head">
        <h2 id="cv-graphs-title">Graphs</h2>
        <button type="button" className="cv-button" onClick={makeGraph}>
          New graph
        </button>
      </header>
      {error && <p role="alert">{error}</p>}
      {refusal && (
        <div role="status">
          <h3>{refusal === 'no-sessions' ? NO_SESSIONS_TITLE : UNGRAPHABLE_TITLE}</h3>
          <p className="cv-muted">{refusal === 'no-sessions' ? NO_SESSIONS_TEXT : UNGRAPHABLE_TEXT}</p>
        </div>
      )}
      {figures && figures.length > 0 && (
        <ul aria-label="Graphs of this student">
          {figures.map((f) => (
            <li key={f.id}>
              <button type="button" className="cv-link" onClick={() => setOpen({ figure: f, fresh: false })}>
                {f.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
