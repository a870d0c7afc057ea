// The single-case-design figure in full: its document (version 2) with every
// rule a stored figure must keep, and what is derived from it — the design
// (A-B, withdrawal, multiple baseline), the automatic name and caption, row
// labels, line names, markers and the identifiers new parts take. The figure
// commands only check the ids; everything else about a figure is held here,
// so a document that breaks a rule is never drawn or edited.
import { z } from 'zod';
import { joinAnd } from '../findings/wording';

export const MARKERS = ['circle', 'circleOpen', 'square', 'squareOpen', 'triangle', 'triangleOpen', 'diamond', 'diamondOpen'] as const;
export type Marker = (typeof MARKERS)[number];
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

export const MAX_LINES_PER_ROW = 8;

const nonEmpty = z.string().min(1);
const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
const localDate = z.string().regex(LOCAL_DATE, 'expected a local YYYY-MM-DD date');
const place = z.object({ dx: z.number(), dy: z.number() });
const positive = z.number().gt(0);

export const figureMeasureSchema = z.union([
  z.object({ method: z.enum(['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME']), measure: z.literal('percentIntervals') }),
  z.object({ method: z.literal('FREQUENCY'), measure: z.literal('ratePerMinute') }),
  z.object({ method: z.literal('DURATION'), measure: z.enum(['pct', 'total', 'avg']) }),
  z.object({ method: z.literal('LATENCY'), measure: z.literal('avgLatency') }),
]);

export const phaseOverlaysSchema = z.object({ trend: z.boolean(), mean: z.boolean(), pndPem: z.boolean(), pathBreak: z.boolean() });

export const figurePhaseSchema = z.object({
  id: nonEmpty,
  role: z.enum(['baseline', 'intervention']),
  conditionKey: nonEmpty,
  sourceLabel: z.string(),
  labelOverride: z.string().optional(),
  startDate: localDate.nullable(),
  overlays: phaseOverlaysSchema,
});

export const figureLineSchema = z
  .object({
    id: nonEmpty,
    behaviorName: nonEmpty,
    sessionIds: z.array(z.string()),
    excludedSessionIds: z.array(z.string()),
    goal: z.number().nullable(),
    marker: z.enum(MARKERS).optional(),
    reportColor: z.string().optional(),
    labelPlace: place.optional(),
    direction: z.enum(['increase', 'decrease']),
  })
  .superRefine((line, ctx) => {
    const excluded = new Set(line.excludedSessionIds);
    for (const id of new Set(line.sessionIds)) {
      if (excluded.has(id)) ctx.addIssue({ code: 'custom', path: ['sessionIds'], message: `session ${id} is both included and excluded` });
    }
  });

export const figureRowSchema = z
  .object({
    id: nonEmpty,
    studentId: nonEmpty,
    context: z.string().optional(),
    displayLabel: nonEmpty,
    phases: z.array(figurePhaseSchema).min(1),
    linesOwned: z.boolean(),
    lines: z.array(figureLineSchema).min(1).max(MAX_LINES_PER_ROW),
  })
  .superRefine((row, ctx) => {
    const ids = new Set<string>();
    row.phases.forEach((phase, i) => {
      if (ids.has(phase.id)) ctx.addIssue({ code: 'custom', path: ['phases', i, 'id'], message: `phase id ${phase.id} is used twice` });
      ids.add(phase.id);
      if (i === 0) {
        // The first condition runs from the first plotted session, so it has no start of its own.
        if (phase.startDate !== null) ctx.addIssue({ code: 'custom', path: ['phases', 0, 'startDate'], message: 'the first phase has no start date' });
        return;
      }
      const before = row.phases[i - 1].startDate;
      if (phase.startDate === null || (before !== null && !(phase.startDate > before))) {
        ctx.addIssue({ code: 'custom', path: ['phases', i, 'startDate'], message: 'phase start dates must be strictly increasing' });
      }
    });
  });

export const figureAnnotationSchema = z.object({
  id: nonEmpty,
  text: nonEmpty,
  anchor: z.object({ lineId: z.string(), sessionId: z.string() }),
  place: place.optional(),
  arrow: z.boolean().optional(),
});

export const figureAxisSchema = z.object({
  yMax: positive.optional(),
  tickInterval: positive.optional(),
  xLabel: z.string().optional(),
  yLabel: z.string().optional(),
  xLabels: z.enum(['dates', 'sessions']).optional(),
});

export const exportPointSchema = z.object({
  lineId: z.string(),
  sessionId: z.string(),
  value: z.number().nullable(),
  phase: z.object({
    role: z.enum(['baseline', 'intervention']),
    index: z.number().int().min(0),
    fromEnd: z.number().int().min(0),
    startDate: localDate.nullable(),
  }),
});

export const exportSnapshotSchema = z.object({ at: z.string(), points: z.array(exportPointSchema) });

const behaviorKey = (name: string) => name.trim().toLowerCase();
const pairKey = (studentId: string, behaviorName: string) => `${studentId}\u0000${behaviorKey(behaviorName)}`;

export const figureDefinitionSchema = z
  .object({
    v: z.literal(2),
    id: nonEmpty,
    name: nonEmpty,
    nameIsAuto: z.boolean(),
    filingStudentId: nonEmpty,
    participantStudentIds: z.array(nonEmpty).min(1),
    measure: figureMeasureSchema,
    tiers: z.array(figureRowSchema).min(1),
    style: z.enum(['journal', 'report']),
    axis: figureAxisSchema,
    lineLabels: z.enum(['arrows', 'legend']),
    caption: z.string(),
    captionIsAuto: z.boolean(),
    annotations: z.array(figureAnnotationSchema),
    lastExport: exportSnapshotSchema.nullable(),
    dismissedNewSessionIds: z.array(z.string()),
    draft: z.boolean(),
    createdAt: z.string(),
    modifiedAt: z.string(),
  })
  .superRefine((figure, ctx) => {
    const rowIds = new Set<string>();
    const lineIds = new Set<string>();
    // The first spelling of each behaviour names it in the message.
    const pairMarkers = new Map<string, { marker: Marker; name: string }>();
    const reportedPairs = new Set<string>();
    figure.tiers.forEach((row, r) => {
      if (rowIds.has(row.id)) ctx.addIssue({ code: 'custom', path: ['tiers', r, 'id'], message: `row id ${row.id} is used twice` });
      rowIds.add(row.id);
      const rowMarkers = new Set<Marker>();
      row.lines.forEach((line, l) => {
        const path = ['tiers', r, 'lines', l];
        if (lineIds.has(line.id)) ctx.addIssue({ code: 'custom', path: [...path, 'id'], message: `line id ${line.id} is used twice` });
        lineIds.add(line.id);
        if (line.marker === undefined) return;
        if (rowMarkers.has(line.marker)) {
          ctx.addIssue({ code: 'custom', path: [...path, 'marker'], message: `marker ${line.marker} is used twice on row ${row.id}` });
        }
        rowMarkers.add(line.marker);
        const key = pairKey(row.studentId, line.behaviorName);
        const held = pairMarkers.get(key);
        if (held === undefined) pairMarkers.set(key, { marker: line.marker, name: line.behaviorName.trim() });
        else if (held.marker !== line.marker && !reportedPairs.has(key)) {
          reportedPairs.add(key);
          ctx.addIssue({ code: 'custom', path: [...path, 'marker'], message: `${held.name} has two markers` });
        }
      });
    });
  });

export type FigureMeasure = z.infer<typeof figureMeasureSchema>;
export type PhaseOverlays = z.infer<typeof phaseOverlaysSchema>;
export type FigurePhase = z.infer<typeof figurePhaseSchema>;
export type FigureLine = z.infer<typeof figureLineSchema>;
export type FigureRow = z.infer<typeof figureRowSchema>;
export type FigureAnnotation = z.infer<typeof figureAnnotationSchema>;
export type FigureAxis = z.infer<typeof figureAxisSchema>;
export type ExportPoint = z.infer<typeof exportPointSchema>;
export type ExportSnapshot = z.infer<typeof exportSnapshotSchema>;
export type FigureDefinition = z.infer<typeof figureDefinitionSchema>;

/** Every failed rule of a figure, each at its path ("tiers.0.phases.1.startDate: …"). */
export class FigureValidationError extends Error {
  constructor(readonly issues: readonly { path: string; message: string }[]) {
    super(issues.map((i) => (i.path ? `${i.path}: ${i.message}` : i.message)).join('; '));
    this.name = 'FigureValidationError';
  }
}

/** The stored document as a checked figure; throws on an unknown version or any broken rule. */
export function parseFigureDefinition(value: unknown): FigureDefinition {
  const version = typeof value === 'object' && value !== null ? (value as { v?: unknown }).v : undefined;
  if (version !== 2) throw new Error(`unknown FigureDefinition version: ${String(version)}`);
  const result = figureDefinitionSchema.safeParse(value);
  if (!result.success) {
    throw new FigureValidationError(result.error.issues.map((issue) => ({ path: issue.path.map(String).join('.'), message: issue.message })));
  }
  return result.data;
}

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
