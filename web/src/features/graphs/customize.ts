// What the Customize panel reads off a figure and writes back: the one-line
// summary of each group, the automatic values shown as placeholders, the
// checks on typed numbers, and the switches that act on every phase at once.
import { lineMarkers, type FigureDefinition, type FigureLine, type Marker, type PhaseOverlays } from './figure';
import { finishFigure } from './drafting';
import { figureBehaviorPair } from '../../data/records/figure';
import { figureMeasureKey, yAxis, type FigureData } from './figureData';
import { goalValueText } from './figureSvg';

export const MARKER_NAMES: Readonly<Record<Marker, string>> = {
  circle: 'Filled circle',
  circleOpen: 'Open circle',
  square: 'Filled square',
  squareOpen: 'Open square',
  triangle: 'Filled triangle',
  triangleOpen: 'Open triangle',
  diamond: 'Filled diamond',
  diamondOpen: 'Open diamond',
};

export const CUSTOMIZE_GROUPS = ['Titles and caption', 'Axes', 'Markers', 'Analysis', 'Phase lines'] as const;
export const CLICK_TITLE_HINT = 'You can also click a title on the graph to edit it there.';
export const NO_GOAL_PLACEHOLDER = 'No goal line';

/** The x labels the look shows when the figure does not say. */
export const defaultXLabels = (figure: Pick<FigureDefinition, 'style'>): 'dates' | 'sessions' => (figure.style === 'journal' ? 'sessions' : 'dates');
export const xLabelsOf = (figure: Pick<FigureDefinition, 'style' | 'axis'>): 'dates' | 'sessions' => figure.axis.xLabels ?? defaultXLabels(figure);

export const automaticXTitle = (figure: Pick<FigureDefinition, 'style' | 'axis'>): string => (xLabelsOf(figure) === 'dates' ? 'Date' : 'Sessions');

/** The maximum the axis would take without a maximum of its own. */
export function automaticMaximum(figure: FigureDefinition, data: Pick<FigureData, 'yMax' | 'measureKey'>): number {
  const { yMax: _dropped, ...axis } = figure.axis;
  return yAxis({ ...figure, axis }, data).max;
}

/** The tick step the axis would take without a tick interval of its own. */
export function automaticTickInterval(figure: FigureDefinition, data: Pick<FigureData, 'yMax' | 'measureKey'>): number {
  const { tickInterval: _dropped, ...axis } = figure.axis;
  return yAxis({ ...figure, axis }, data).step;
}

const number = (value: number) => String(Number(value.toFixed(6)));

// Summaries

export function titlesSummary(figure: FigureDefinition): string {
  const titled = (figure.axis.xLabel ?? '') !== '' || (figure.axis.yLabel ?? '') !== '';
  return figure.captionIsAuto && !titled ? 'Automatic' : 'Custom';
}

export function axesSummary(figure: FigureDefinition, data: Pick<FigureData, 'yMax' | 'measureKey'>): string {
  return `0–${number(yAxis(figure, data).max)}, ${xLabelsOf(figure) === 'dates' ? 'dates' : 'session numbers'}`;
}

/** Whether the choice between arrow labels and a legend matters: some row names several lines. */
export const hasLabelChoice = (figure: FigureDefinition): boolean => figure.tiers.some((r) => r.lines.length > 1);

/** One entry per line of the figure, each (student, behaviour) once, in order of appearance. */
export function distinctLines(figure: FigureDefinition): { line: FigureLine; studentId: string }[] {
  const seen = new Set<string>();
  const out: { line: FigureLine; studentId: string }[] = [];
  for (const row of figure.tiers) {
    for (const line of row.lines) {
      const pair = figureBehaviorPair(row.studentId, line.behaviorName);
      if (seen.has(pair)) continue;
      seen.add(pair);
      out.push({ line, studentId: row.studentId });
    }
  }
  return out;
}

export function markersSummary(figure: FigureDefinition): string {
  const markers = lineMarkers(figure, figure.style);
  const names = distinctLines(figure).map(({ line }) => MARKER_NAMES[markers[line.id]]);
  if (hasLabelChoice(figure)) names.push(figure.lineLabels === 'legend' ? 'Legend' : 'Arrows');
  return names.join(', ');
}

export type SwitchState = 'on' | 'off' | 'mixed';

/** A switch over every phase of every row: on when all phases have it, mixed when some do. */
export function overlayState(figure: FigureDefinition, key: keyof PhaseOverlays): SwitchState {
  const phases = figure.tiers.flatMap((r) => r.phases);
  const on = phases.filter((p) => p.overlays[key]).length;
  return on === 0 ? 'off' : on === phases.length ? 'on' : 'mixed';
}

export function analysisSummary(figure: FigureDefinition): string {
  const lines = figure.tiers.flatMap((r) => r.lines);
  const goals = lines.filter((l) => l.goal !== null);
  const parts: string[] = [];
  if (lines.length === 1 && goals.length === 1) parts.push(`goal ${goalValueText(goals[0].goal as number, { measureKey: figureMeasureKey(figure.measure) })}`);
  else if (goals.length > 0) parts.push(`${goals.length} ${goals.length === 1 ? 'goal' : 'goals'}`);
  if (overlayState(figure, 'trend') !== 'off') parts.push('trend');
  if (overlayState(figure, 'mean') !== 'off') parts.push('means');
  if (overlayState(figure, 'pndPem') !== 'off') parts.push('PND');
  if (parts.length === 0) return 'None';
  const text = parts.join(', ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export const phaseLinesSummary = (figure: FigureDefinition): string => (overlayState(figure, 'pathBreak') !== 'off' ? 'Breaks' : 'None');

// Typed numbers

export const NUMBER_TEXTS = {
  goal: 'Enter the goal as a number, or clear the field for no goal line.',
  yMax: 'Enter the maximum as a number above 0, or clear the field for the automatic maximum.',
  tickInterval: 'Enter the tick interval as a number above 0, or clear the field for the automatic interval.',
} as const;

export type NumberField = keyof typeof NUMBER_TEXTS;

/** A typed number: null clears the setting; an error says what to type instead. */
export function readNumber(text: string, field: NumberField): { value: number | null } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === '') return { value: null };
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return { error: NUMBER_TEXTS[field] };
  if (field !== 'goal' && !(value > 0)) return { error: NUMBER_TEXTS[field] };
  return { value };
}

// Edits

export function setAxisNumber(figure: FigureDefinition, field: 'yMax' | 'tickInterval', value: number | null): FigureDefinition {
  const axis = { ...figure.axis };
  if (value === null) delete axis[field];
  else axis[field] = value;
  return finishFigure({ ...figure, axis });
}

export function setAxisTitle(figure: FigureDefinition, field: 'xLabel' | 'yLabel', text: string): FigureDefinition {
  const axis = { ...figure.axis };
  if (text.trim() === '') delete axis[field];
  else axis[field] = text;
  return finishFigure({ ...figure, axis });
}

/** Choosing what the look shows anyway clears the setting, so a later change of look carries its own default. */
export function setXLabels(figure: FigureDefinition, mode: 'dates' | 'sessions'): FigureDefinition {
  const axis = { ...figure.axis };
  if (mode === defaultXLabels(figure)) delete axis.xLabels;
  else axis.xLabels = mode;
  return finishFigure({ ...figure, axis });
}

export function setCaptionText(figure: FigureDefinition, text: string): FigureDefinition {
  return finishFigure({ ...figure, captionIsAuto: false, caption: text });
}

/** Back to the automatic caption, or keeping what is shown as the figure's own. */
export function setAutomaticCaption(figure: FigureDefinition, automatic: boolean): FigureDefinition {
  return finishFigure({ ...figure, captionIsAuto: automatic });
}

/** One overlay switched on every phase of every row. */
export function setOverlayEverywhere(figure: FigureDefinition, key: keyof PhaseOverlays, on: boolean): FigureDefinition {
  return finishFigure({
    ...figure,
    tiers: figure.tiers.map((r) => ({ ...r, phases: r.phases.map((p) => ({ ...p, overlays: { ...p.overlays, [key]: on } })) })),
  });
}

const mapLines = (figure: FigureDefinition, change: (line: FigureLine, studentId: string) => FigureLine): FigureDefinition => ({
  ...figure,
  tiers: figure.tiers.map((r) => ({ ...r, lines: r.lines.map((l) => change(l, r.studentId)) })),
});

export function setGoal(figure: FigureDefinition, lineId: string, goal: number | null): FigureDefinition {
  return finishFigure(mapLines(figure, (l) => (l.id === lineId ? { ...l, goal } : l)));
}

/** The direction of improvement belongs to a student's behaviour, so every line of it changes. */
export function setDirection(figure: FigureDefinition, lineId: string, direction: 'increase' | 'decrease'): FigureDefinition {
  const pair = pairOfLine(figure, lineId);
  return finishFigure(mapLines(figure, (l, s) => (figureBehaviorPair(s, l.behaviorName) === pair ? { ...l, direction } : l)));
}

function pairOfLine(figure: FigureDefinition, lineId: string): string {
  for (const row of figure.tiers) for (const line of row.lines) if (line.id === lineId) return figureBehaviorPair(row.studentId, line.behaviorName);
  throw new Error(`no line ${lineId}`);
}

/**
 * A marker chosen for a line is the marker of that student's behaviour
 * everywhere on the figure; another behaviour that had chosen the same marker
 * in a row it shares gives it up and takes a free one.
 */
export function setLineMarker(figure: FigureDefinition, lineId: string, marker: Marker): FigureDefinition {
  const pair = pairOfLine(figure, lineId);
  const sharing = new Set<string>();
  for (const row of figure.tiers) {
    if (!row.lines.some((l) => figureBehaviorPair(row.studentId, l.behaviorName) === pair)) continue;
    for (const l of row.lines) if (l.marker === marker && figureBehaviorPair(row.studentId, l.behaviorName) !== pair) sharing.add(figureBehaviorPair(row.studentId, l.behaviorName));
  }
  return finishFigure(
    mapLines(figure, (l, s) => {
      const p = figureBehaviorPair(s, l.behaviorName);
      if (p === pair) return { ...l, marker };
      if (sharing.has(p)) {
        const { marker: _given, ...rest } = l;
        return rest;
      }
      return l;
    }),
  );
}

export const setLineLabels = (figure: FigureDefinition, mode: 'arrows' | 'legend'): FigureDefinition => finishFigure({ ...figure, lineLabels: mode });
