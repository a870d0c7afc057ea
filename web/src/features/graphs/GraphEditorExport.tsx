// The editor's export: the figure as it stands, sessions recorded since offered
// first, and the export remembered on the figure so later changes can be told.
import { useCallback } from 'react';
import type { GraphData } from './drafting';
import { addNewSessions, newSessions, recordExport } from './editing';
import type { FigureDefinition } from './figure';
import { renderFigureForExport } from './figureExport';
import { FigureExportButton } from './FigureExportButton';

export function GraphEditorExport({ figure, data, edit }: { figure: FigureDefinition; data: GraphData; edit: (change: (f: FigureDefinition) => FigureDefinition) => void }) {
  const waiting = newSessions(figure, data);
  // Drawn only when a format is chosen: after "Include" the figure already holds the new sessions.
  const render = useCallback(() => renderFigureForExport(figure, data.sessions.map((s) => s.record)), [figure, data.sessions]);
  return (
    <FigureExportButton
      variant="primary"
      figureName={figure.name}
      render={render}
      waiting={waiting.length ? { count: waiting.length, onInclude: () => edit((f) => addNewSessions(f, data, newSessions(f, data).map((w) => w.session.id))) } : undefined}
      onExported={(at) => edit((f) => recordExport(f, data, at))}
    />
  );
}
