// What a single-case-design figure shows besides its stored document: the
// design (A-B, withdrawal, multiple baseline), the automatic name and caption,
// row labels, line names, markers and the identifiers new parts take. The
// document and its rules live with the stored records and are re-exported
// here, so the graph screens import one module.
import { joinAnd } from '../../domain/results/findings/wording';
import {
  MARKERS, figureBehaviorKey, figureBehaviorPair, type FigureDefinition, type PhaseOverlays, type FigurePhase, type FigureRow, type Marker,
} from '../../data/records/figure';

export {
  MARKERS, MAX_LINES_PER_ROW, FigureValidationError, parseFigureDefinition, figureDefinitionSchema, figureMeasureSchema, figurePhaseSchema,
  figureLineSchema, figureRowSchema, figureAnnotationSchema, figureAxisSchema, exportPointSchema, exportSnapshotSchema, phaseOverlaysSchema,
  removeParticipant, rehome,
  type Marker, type FigureMeasure, type PhaseOverlays, type FigurePhase, type FigureLine, type FigureRow, type FigureAnnotation, type FigureAxis,
  type ExportPoint, type ExportSnapshot, type FigureDefinition,
} from '../../data/records/figure';

export type FigureLook = 'journal' | 'report';

export const JOURNAL_MARKER_ORDER: readonly Marker[] = MARKERS;
export const REPORT_MARKER_ORDER: readonly Marker[] = [
  'circle', 'square', 'triangle', 'diamond', 'circleOpen', 'squareOpen', 'triangleOpen', 'diamondOpen',
];
/** Hollow markers are drawn as outlines. */
export const isHollowMarker = (marker: Marker): boolean => marker.endsWith('Open');

export const REPORT_COLORS: readonly { color: string; name: string }[] = [
  { color: '#a86c53', name: 'Brown' },
  { color: '#7990a9', name: 'Blue' },
  { color: '#a48a5a', name: 'Tan' },
  { color: '#6d8e73', name: 'Green' },
  { color: '#8e6c8a', name: 'Purple' },
];

const behaviorKey = figureBehaviorKey;
const pairKey = figureBehaviorPair;

// Phases and their conditions

export const DEFAULT_OVERLAYS: Readonly<PhaseOverlays> = { trend: false, mean: false, pndPem: false, pathBreak: true };
export const BASELINE_CONDITION = 'baseline';
/** The condition of a phase taken from the student's interventions: equal phase names are one condition. */
export const labelConditionKey = (phaseName: string): string => `label:${phaseName.trim().toLowerCase()}`;
/** The condition of a phase made on the graph: its own. */
export const graphConditionKey = (phaseId: string): string => `graph:${phaseId}`;
export const phaseLabel = (phase: Pick<FigurePhase, 'labelOverride' | 'sourceLabel'>): string => phase.labelOverride ?? phase.sourceLabel;

// Identifiers

const numbered = (prefix: string, taken: ReadonlySet<string>, from: number): string => {
  let n = from;
  while (taken.has(`${prefix}${n}`)) n += 1;
  return `${prefix}${n}`;
};

export const nextRowId = (figure: Pick<FigureDefinition, 'id' | 'tiers'>): string =>
  numbered(`${figure.id}-t`, new Set(figure.tiers.map((row) => row.id)), figure.tiers.length + 1);

/** A line id is never reused while the last export still names it, so a changed line is not mistaken for the exported one. */
export function nextLineId(figure: Pick<FigureDefinition, 'id' | 'tiers' | 'lastExport'>): string {
  const lines = figure.tiers.flatMap((row) => row.lines.map((line) => line.id));
  const taken = new Set([...lines, ...(figure.lastExport?.points.map((p) => p.lineId) ?? [])]);
  return numbered(`${figure.id}-l`, taken, lines.length + 1);
}

/** Drafted phases are numbered by position from 1. */
export const draftedPhaseId = (rowId: string, position: number): string => `${rowId}-p${position + 1}`;

/** A phase added on the graph: the highest number of the row plus 1. */
export function nextPhaseId(row: Pick<FigureRow, 'id' | 'phases'>): string {
  const prefix = `${row.id}-p`;
  let highest = 0;
  for (const phase of row.phases) {
    if (!phase.id.startsWith(prefix)) continue;
    const n = Number(phase.id.slice(prefix.length));
    if (Number.isInteger(n) && n > highest) highest = n;
  }
  return `${prefix}${highest + 1}`;
}

// Design

export type FigureKind = 'single' | 'rows' | 'multipleBaseline';
export type FigureAcross = 'behaviors' | 'settings';

export interface FigureDesign {
  kind: FigureKind;
  sequence: string | null;
  across: FigureAcross | null;
  tierCount: number;
  behaviorCount: number;
}

/** A row's conditions as letters: baseline A, each intervention condition the next letter in order of first appearance. */
export function rowSequence(row: Pick<FigureRow, 'phases'>): string {
  const letters = new Map<string, string>();
  let next = 'B'.charCodeAt(0);
  return row.phases
    .map((phase) => {
      if (phase.role === 'baseline') return 'A';
      let letter = letters.get(phase.conditionKey);
      if (letter === undefined) {
        letter = String.fromCharCode(next++);
        letters.set(phase.conditionKey, letter);
      }
      return letter;
    })
    .join('-');
}

const settingOf = (row: Pick<FigureRow, 'context'>): string => (row.context ?? '').trim();
const settingKey = (row: Pick<FigureRow, 'context'>): string => settingOf(row).toLowerCase();

export function figureDesign(figure: Pick<FigureDefinition, 'tiers'>): FigureDesign {
  const rows = figure.tiers;
  if (rows.length === 1) return { kind: 'single', sequence: rowSequence(rows[0]), across: null, tierCount: 1, behaviorCount: 1 };
  const behaviorsOf = (row: FigureRow) => new Set(row.lines.map((line) => behaviorKey(line.behaviorName)));
  const rest = rows.slice(1).map(behaviorsOf);
  const sharedBehavior = [...behaviorsOf(rows[0])].some((b) => rest.every((set) => set.has(b)));
  const settings = rows.map(settingKey);
  const across: FigureAcross =
    sharedBehavior && settings.every((s) => s !== '') && new Set(settings).size === settings.length ? 'settings' : 'behaviors';
  const starts = rows.map((row) => row.phases.find((phase) => phase.role === 'intervention')?.startDate);
  const staggered = starts.every((s, i) => typeof s === 'string' && (i === 0 || s > (starts[i - 1] as string)));
  const sequences = rows.map(rowSequence);
  const several = rows.some((row) => row.lines.length > 1);
  const pairs = new Set(rows.flatMap((row) => row.lines.map((line) => pairKey(row.studentId, line.behaviorName))));
  return {
    kind: staggered ? 'multipleBaseline' : 'rows',
    sequence: sequences.every((s) => s === sequences[0]) ? sequences[0] : null,
    across,
    tierCount: rows.length,
    behaviorCount: several ? pairs.size : rows.length,
  };
}

export function designText(design: FigureDesign): string {
  if (design.kind === 'multipleBaseline') return `multiple baseline across ${design.across}`;
  if (design.kind === 'rows') {
    const count = design.across === 'settings' ? design.tierCount : design.behaviorCount;
    return `${design.sequence ? `${design.sequence}, ` : ''}${count} ${design.across}`;
  }
  return design.sequence === 'A' ? 'Baseline only' : (design.sequence ?? '');
}

/** Each behaviour once, at its first row; rows joined with ", ", then the design. */
export function automaticName(figure: Pick<FigureDefinition, 'tiers'>): string {
  const seen = new Set<string>();
  const rowTexts: string[] = [];
  for (const row of figure.tiers) {
    const names: string[] = [];
    for (const line of row.lines) {
      const key = behaviorKey(line.behaviorName);
      if (seen.has(key)) continue;
      seen.add(key);
      names.push(line.behaviorName.trim());
    }
    if (names.length) rowTexts.push(joinAnd(names));
  }
  const behaviors = rowTexts.join(', ');
  const design = designText(figureDesign(figure));
  return figure.tiers.length === 1 ? `${behaviors} ${design}` : `${behaviors}, ${design}`;
}

export function automaticCaption(figure: Pick<FigureDefinition, 'tiers'>): string {
  const design = figureDesign(figure);
  if (design.kind === 'multipleBaseline') {
    return `This figure uses a multiple baseline design across ${design.across}, staggering the intervention's introduction across tiers to examine the behavior's relationship to the intervention.`;
  }
  if (design.kind === 'single' && design.sequence === 'A-B') {
    return 'This figure is a descriptive comparison of baseline and intervention data. It does not, on its own, demonstrate experimental control over the behavior.';
  }
  if (design.kind === 'single' && design.sequence === 'A-B-A-B') {
    return "This figure uses an A-B-A-B (withdrawal) design, alternating baseline and intervention conditions to examine the behavior's relationship to the intervention.";
  }
  return '';
}

/** A row limited to a setting is labelled by it; by behaviour and setting when another one-line row shares the setting. */
export function rowLabel(figure: Pick<FigureDefinition, 'tiers'>, row: FigureRow): string {
  const setting = settingOf(row);
  if (setting === '') return row.displayLabel;
  const shared = figure.tiers.some((other) => other !== row && settingKey(other) === setting.toLowerCase());
  return row.lines.length === 1 && shared ? `${row.lines[0].behaviorName.trim()} (${setting})` : setting;
}

/** The name each line carries on the figure: its behaviour in a row of several, else the row's label. */
export function lineNames(figure: Pick<FigureDefinition, 'tiers'>): Record<string, string> {
  const names: Record<string, string> = {};
  for (const row of figure.tiers) {
    for (const line of row.lines) names[line.id] = row.lines.length > 1 ? line.behaviorName : row.displayLabel;
  }
  return names;
}

/** The figure with its derived labels, name and caption brought up to date. */
export function normalizeFigure(figure: FigureDefinition): FigureDefinition {
  const tiers = figure.tiers.map((row) => ({ ...row, displayLabel: rowLabel(figure, row) }));
  const next = { ...figure, tiers };
  if (figure.nameIsAuto) next.name = automaticName(next);
  if (figure.captionIsAuto) next.caption = automaticCaption(next);
  return next;
}

// Markers

/** The marker of every line id for a look; lines of one row never share one, and a behaviour keeps its marker across rows. */
export function lineMarkers(figure: Pick<FigureDefinition, 'tiers' | 'lineLabels'>, look: FigureLook): Record<string, Marker> {
  const explicit = new Map<string, Marker>();
  const position = new Map<string, number>();
  for (const row of figure.tiers) {
    for (const line of row.lines) {
      const key = pairKey(row.studentId, line.behaviorName);
      if (!position.has(key)) position.set(key, position.size);
      if (line.marker !== undefined && !explicit.has(key)) explicit.set(key, line.marker);
    }
  }
  const legend = new Set<string>();
  if (figure.lineLabels === 'legend') {
    for (const row of figure.tiers) if (row.lines.length > 1) for (const line of row.lines) legend.add(pairKey(row.studentId, line.behaviorName));
  }
  const boundTo = new Map<Marker, string>();
  const earlier = new Map<string, Marker>();
  const result: Record<string, Marker> = {};

  for (const row of figure.tiers) {
    const keys = row.lines.map((line) => pairKey(row.studentId, line.behaviorName));
    const given: (Marker | undefined)[] = row.lines.map(() => undefined);
    const used = new Set<Marker>();
    const pass = (candidate: (i: number) => Marker | undefined) => {
      row.lines.forEach((_, i) => {
        if (given[i] !== undefined) return;
        const marker = candidate(i);
        if (marker !== undefined && !used.has(marker)) {
          given[i] = marker;
          used.add(marker);
        }
      });
    };
    pass((i) => row.lines[i].marker);
    pass((i) => explicit.get(keys[i]));
    pass((i) => earlier.get(keys[i]));
    pass((i) => {
      let order = JOURNAL_MARKER_ORDER;
      if (look === 'report') {
        const start = (position.get(keys[i]) ?? 0) % REPORT_MARKER_ORDER.length;
        order = [...REPORT_MARKER_ORDER.slice(start), ...REPORT_MARKER_ORDER.slice(0, start)];
      }
      const free = order.filter((m) => !used.has(m));
      const ownOrUnbound = (m: Marker) => !boundTo.has(m) || boundTo.get(m) === keys[i];
      return free.find(ownOrUnbound) ?? free[0];
    });
    row.lines.forEach((line, i) => {
      const marker = given[i]!;
      result[line.id] = marker;
      if (!earlier.has(keys[i])) earlier.set(keys[i], marker);
      if (legend.has(keys[i]) && !boundTo.has(marker)) boundTo.set(marker, keys[i]);
    });
  }
  return result;
}
