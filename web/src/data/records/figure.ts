// The single-case-design figure as the page stores it (version 2) with every
// rule a stored figure must keep, and the two changes a student deletion
// makes to it. The figure commands only check the ids; everything else about
// a figure is checked here, so a document that breaks a rule is never stored,
// drawn or edited.
import { z } from 'zod';

export const MARKERS = ['circle', 'circleOpen', 'square', 'squareOpen', 'triangle', 'triangleOpen', 'diamond', 'diamondOpen'] as const;
export type Marker = (typeof MARKERS)[number];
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

/** Behaviours of a figure are one behaviour when their names match trimmed and lower-cased. */
export const figureBehaviorKey = (name: string): string => name.trim().toLowerCase();
/** One student's behaviour: the unit that keeps one marker across the figure. */
export const figureBehaviorPair = (studentId: string, behaviorName: string): string => `${studentId}\u0000${figureBehaviorKey(behaviorName)}`;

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
        const key = figureBehaviorPair(row.studentId, line.behaviorName);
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

/** The reply of a student's session list as the purge reads it: each with a text id. */
export const sessionRefsSchema = z.array(z.looseObject({ id: z.string() }));

/** The validated figure without unknown members; throws on anything else. */
export const parseFigure = parseFigureDefinition;

function notParticipant(operation: string, figure: FigureDefinition, studentId: string): Error {
  const others = figure.participantStudentIds.length ? figure.participantStudentIds.join(', ') : 'none';
  return new Error(`${operation}: "${studentId}" is not a participant in this figure (participants: ${others})`);
}

/** The figure without the student, or null when no other student's row is left. */
export function removeParticipant(
  figure: FigureDefinition,
  studentId: string,
  sessions: { id: string; studentId: string }[],
): FigureDefinition | null {
  if (!figure.participantStudentIds.includes(studentId)) throw notParticipant('removeParticipant', figure, studentId);
  const own = figure.tiers.filter((tier) => tier.studentId === studentId);
  const lineIds = new Set(own.flatMap((tier) => tier.lines.map((line) => line.id)));
  const sessionIds = new Set([
    ...own.flatMap((tier) => tier.lines.flatMap((line) => [...line.sessionIds, ...line.excludedSessionIds])),
    ...sessions.filter((s) => s.studentId === studentId).map((s) => s.id),
  ]);
  const tiers = figure.tiers.filter((tier) => tier.studentId !== studentId);
  if (tiers.length === 0) return null;
  const keeps = (anchor: { lineId: string; sessionId: string }) => !lineIds.has(anchor.lineId) && !sessionIds.has(anchor.sessionId);
  return {
    ...figure,
    tiers,
    participantStudentIds: figure.participantStudentIds.filter((id) => id !== studentId),
    annotations: figure.annotations.filter((annotation) => keeps(annotation.anchor)),
    lastExport: figure.lastExport ? { ...figure.lastExport, points: figure.lastExport.points.filter(keeps) } : figure.lastExport,
    dismissedNewSessionIds: figure.dismissedNewSessionIds.filter((id) => !sessionIds.has(id)),
  };
}

/** The figure filed under another of its participants. */
export function rehome(figure: FigureDefinition, studentId: string): FigureDefinition {
  if (!figure.participantStudentIds.includes(studentId)) throw notParticipant('rehome', figure, studentId);
  return { ...figure, filingStudentId: studentId };
}
