// Small stored sessions for the evaluation report, built the way the report
// reads them (through the results record): frequency sessions with exact
// counts for the student and a peer, an anecdotal session, and manual summaries.
import type { Row } from '../../../data/runtime';
import { buildSessionResults } from '../../../domain/results/resultsRecord';
import type { ReportSession } from './reportSession';

export const prepared = (session: Row, extra: Row = {}): ReportSession => ({ ...buildSessionResults(session, { interventions: [] }), ...extra }) as ReportSession;

/** A frequency session of `seconds` with `target` marks of the student and `peer` of a peer (spread evenly). */
export function counted(date: string, target: number, options: { peer?: number; seconds?: number; behavior?: string; context?: string; id?: string } = {}): Row {
  const seconds = options.seconds ?? 600;
  const marks = (n: number, subject: 'target' | 'peer') =>
    Array.from({ length: n }, (_, k) => ({ id: `${subject}${k}`, subject, behaviorIndex: 0, behaviorName: '', elapsed: Math.floor(((k + 0.5) * seconds) / Math.max(1, n)), timestamp: '', source: 'keyboard' }));
  return {
    id: options.id ?? `f-${date}`,
    method: 'FREQUENCY',
    date,
    studentName: 'Avery Lin',
    behaviors: [{ name: options.behavior ?? 'Calling out' }],
    frequencyEvents: [...marks(target, 'target'), ...(options.peer !== undefined ? marks(options.peer, 'peer') : [])].sort((a, b) => a.elapsed - b.elapsed),
    peerEnabled: options.peer !== undefined,
    intervalSec: 15,
    observationDuration: seconds,
    duration: seconds,
    ...(options.context ? { context: options.context } : {}),
  };
}

export function anecdotal(date: string, entries: number): Row {
  return {
    id: `a-${date}`,
    method: 'ANECDOTAL',
    date,
    studentName: 'Avery Lin',
    behaviors: [],
    narrativeEntries: Array.from({ length: entries }, (_, k) => ({ id: `n${k}`, text: `Entry ${k + 1}`, elapsed: 30 * (k + 1), timestamp: null, role: 'primary' })),
    observationDuration: 900,
    duration: 900,
  };
}

export function manualSummary(date: string, behaviors: Row[], minutes: number | null = 30, method = 'PARTIAL_INTERVAL'): Row {
  return { id: `m-${date}`, method, sessionKind: 'manual-summary', date, studentName: 'Avery Lin', summaryData: { sessionDurationMin: minutes, behaviors } };
}

export const frameContext = {
  studentName: 'Avery Lin',
  studentGrade: '3',
  studentSchool: 'Lincoln Elementary',
  studentTeacher: 'Ms. Ortiz',
  district: 'North District',
  observerName: 'Jo Park',
  observerCredentials: 'NCSP',
  observerRole: 'School psychologist',
  reportDate: 'March 9, 2026',
};
