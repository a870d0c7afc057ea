// The single-case-design figure as the page stores it (version 2), and the
// two changes a student deletion makes to it.
import { z } from 'zod';

const nonEmpty = z.string().min(1);

const lineSchema = z.looseObject({
  id: nonEmpty,
  sessionIds: z.array(z.string()),
  excludedSessionIds: z.array(z.string()),
});

const tierSchema = z.looseObject({
  id: nonEmpty,
  studentId: nonEmpty,
  lines: z.array(lineSchema),
});

const anchorSchema = z.looseObject({ lineId: z.string(), sessionId: z.string() });

export const figureDefinitionSchema = z.object({
  v: z.literal(2),
  id: nonEmpty,
  filingStudentId: nonEmpty,
  participantStudentIds: z.array(nonEmpty).min(1),
  tiers: z.array(tierSchema),
  annotations: z.array(z.looseObject({ anchor: anchorSchema })).default([]),
  lastExport: z.looseObject({ points: z.array(anchorSchema) }).nullable().optional(),
  dismissedNewSessionIds: z.array(z.string()).default([]),
  title: z.string().optional(),
});

export type FigureDefinition = z.infer<typeof figureDefinitionSchema>;

/** The reply of a student's session list as the purge reads it: each with a text id. */
export const sessionRefsSchema = z.array(z.looseObject({ id: z.string() }));

/** The validated figure without unknown members; throws on anything else. */
export function parseFigure(value: unknown): FigureDefinition {
  const version = typeof value === 'object' && value !== null ? (value as { v?: unknown }).v : undefined;
  if (version !== 2) throw new Error(`unknown FigureDefinition version: ${String(version)}`);
  return figureDefinitionSchema.parse(value);
}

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
