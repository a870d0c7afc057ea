// The exhibits feature's public entry: what other features use of it.

export { activityChartLabel, sessionActivityBreakdown } from './breakdown';
export { behaviorsTitleWith } from './captions';
export { chartSvg, clockLabel, escapeSvgText, fitText, FONT_FAMILY, GRID, INK, lineSvg, markerSvg, MUTED_INK, niceTicks, PLOT, textSvg, TICK_LABEL_SIZE, verticalAxis } from './primitives';
export type { Tick } from './primitives';
export { offeredExhibits } from './registry';
export type { ExhibitText, FigureExhibit, NotePiece, Surface, TableExhibit } from './registry';
export type { RowStyle, TableCell, TextRun } from './tables';
export { buildExhibits, exhibitRegistry } from './registry';
export type { OfferedExhibit, RegistryEntry } from './registry';
