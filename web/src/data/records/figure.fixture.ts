// Small valid figures for tests: one student's rows of baseline and intervention.
import type { FigureDefinition, FigureLine, FigurePhase, FigureRow } from './figure';

const overlays = { trend: false, mean: false, pndPem: false, pathBreak: true };

export const baselinePhase = (id = 'p1', startDate: string | null = null): FigurePhase =>
  ({ id, role: 'baseline', conditionKey: 'baseline', sourceLabel: 'Baseline', startDate, overlays });

export const interventionPhase = (id: string, startDate: string, conditionKey = 'label:cico'): FigurePhase =>
  ({ id, role: 'intervention', conditionKey, sourceLabel: 'CICO', startDate, overlays });

export const fixtureLine = (id: string, behaviorName: string, extra: Partial<FigureLine> = {}): FigureLine =>
  ({ id, behaviorName, sessionIds: [], excludedSessionIds: [], goal: null, direction: 'decrease', ...extra });

export const fixtureRow = (id: string, lines: FigureLine[], extra: Partial<FigureRow> = {}): FigureRow => ({
  id, studentId: 's1', displayLabel: lines[0].behaviorName, phases: [baselinePhase(`${id}-p1`), interventionPhase(`${id}-p2`, '2025-02-01')],
  linesOwned: false, lines, ...extra,
});

export function fixtureFigure(tiers: FigureRow[], extra: Partial<FigureDefinition> = {}): FigureDefinition {
  return {
    v: 2, id: 'f', name: 'x', nameIsAuto: true, filingStudentId: tiers[0]?.studentId ?? 's1',
    participantStudentIds: [...new Set(tiers.map((t) => t.studentId))].concat(tiers.length ? [] : ['s1']),
    measure: { method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' }, tiers, style: 'journal', axis: {}, lineLabels: 'arrows',
    caption: '', captionIsAuto: true, annotations: [], lastExport: null, dismissedNewSessionIds: [], draft: true,
    createdAt: '2025-01-01T00:00:00Z', modifiedAt: '2025-01-01T00:00:00Z', ...extra,
  };
}
