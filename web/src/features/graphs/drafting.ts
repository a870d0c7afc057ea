// Drafting a figure from a student's recorded sessions and the phases of the
// student's Case File (the interventions): which sessions are plotted, which
// setting a row is limited to, and the phase lines a row gets. Everything here
// is pure: the caller hands in the session entries and interventions.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { hasComputedStats, namedBehaviors } from '../../domain/results/statistics';
import {
  assignSessionPhase, defaultMeasure, localDateKey, parseSessionDate, sessionMeasureValue, type InterventionLike,
} from '../../domain/results/resultsRecord';
import { findMethod, resolveMethodAlias } from '../../data/records/methods';
import { joinAnd } from '../../domain/results/findings/wording';
import {
  BASELINE_CONDITION, DEFAULT_OVERLAYS, draftedPhaseId, labelConditionKey, normalizeFigure, parseFigureDefinition,
  type FigureDefinition, type FigureLine, type FigureMeasure, type FigurePhase, type FigureRow, type Marker,
} from './figure';
import { figureBehaviorKey } from '../../data/records/figure';

/** What the graph functions receive per stored session. */
export interface GraphSession {
  id: string;
  studentId: string;
  date: string;
  context: string;
  method: string;
  behaviors: string[];
  record: Row;
}

/** The sessions and, per student, the interventions the graph functions read. */
export interface GraphData {
  sessions: readonly GraphSession[];
  interventions: Readonly<Record<string, readonly InterventionLike[] | undefined>>;
}

export const PLOTTABLE_METHODS = ['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY', 'DURATION', 'LATENCY'] as const;
export type PlottableMethod = (typeof PLOTTABLE_METHODS)[number];

export const behaviorKey = figureBehaviorKey;
export const settingKey = (setting: string | null | undefined): string => (setting ?? '').trim().toLowerCase();

/** The session entry of a stored session: timed sessions also name the behaviours of their entries. */
export function graphSessionEntry(record: Row): GraphSession {
  const method = String(resolveMethodAlias(record.method) ?? '');
  const names = namedBehaviors(record.behaviors).map((b) => b.name);
  if (findMethod(method)?.isTimed) {
    const entries = [...(Array.isArray(record.durationEntries) ? record.durationEntries : []), ...(Array.isArray(record.latencyEntries) ? record.latencyEntries : [])];
    for (const entry of entries) {
      if (isObject(entry) && isText(entry.behaviorName) && entry.behaviorName.trim() !== '') names.push(entry.behaviorName);
    }
  }
  const seen = new Set<string>();
  return {
    id: String(record.id ?? ''),
    studentId: String(record.studentId ?? ''),
    date: isText(record.date) ? record.date : '',
    context: isText(record.context) ? record.context : '',
    method,
    behaviors: names.filter((n) => (seen.has(behaviorKey(n)) ? false : (seen.add(behaviorKey(n)), true))),
    record,
  };
}

export const isPlottable = (session: GraphSession): boolean =>
  (PLOTTABLE_METHODS as readonly string[]).includes(String(resolveMethodAlias(session.method))) && hasComputedStats(session.record);

export const sessionMethod = (session: GraphSession): string => String(resolveMethodAlias(session.method));

/** The local calendar date a session is plotted on. */
export function sessionDay(session: GraphSession): string {
  const when = parseSessionDate(session.date);
  return when ? localDateKey(when) : '';
}
const sessionTime = (session: GraphSession): number => parseSessionDate(session.date)?.getTime() ?? Number.NEGATIVE_INFINITY;

/** Sessions in date order; sessions of one moment keep their list order. */
export const byDate = <T extends GraphSession>(sessions: readonly T[]): T[] =>
  sessions.map((s, i) => ({ s, i })).sort((a, b) => sessionTime(a.s) - sessionTime(b.s) || a.i - b.i).map(({ s }) => s);

/** The session's own spelling of a behaviour, when it names it. */
export const spellingIn = (session: GraphSession, behavior: string): string | undefined =>
  session.behaviors.find((b) => behaviorKey(b) === behaviorKey(behavior));

export const namesBehavior = (session: GraphSession, behavior: string): boolean => spellingIn(session, behavior) !== undefined;

/** The session's value under the default measure of its own method. */
export function hasValueFor(session: GraphSession, behavior: string): boolean {
  const own = spellingIn(session, behavior);
  if (own === undefined || !isPlottable(session)) return false;
  return sessionMeasureValue(session.record, own, { method: session.method, measure: defaultMeasure(session.method) }) !== null;
}

/** The session's value under a figure's measure. */
export function sessionValue(session: GraphSession, behavior: string, measure: FigureMeasure): number | null {
  const own = spellingIn(session, behavior);
  if (own === undefined) return null;
  return sessionMeasureValue(session.record, own, measure);
}

/** The shown spelling of each behaviour: the first met in date order, rate-series and ABC sessions before the entries of timed ones. */
export function behaviorSpellings(sessions: readonly GraphSession[]): Map<string, string> {
  const spellings = new Map<string, string>();
  const ordered = byDate(sessions);
  const note = (s: GraphSession) => {
    for (const name of s.behaviors) if (!spellings.has(behaviorKey(name))) spellings.set(behaviorKey(name), name.trim());
  };
  ordered.filter((s) => !findMethod(s.method)?.isTimed).forEach(note);
  ordered.filter((s) => findMethod(s.method)?.isTimed).forEach(note);
  return spellings;
}

// Ranking

export interface Candidate<T = GraphSession> {
  name: string;
  sessions: T[];
}

/** More sessions first, then the latest session, then the name. */
export function rankCandidates<T extends GraphSession>(candidates: Candidate<T>[]): Candidate<T>[] {
  const latest = (c: Candidate<T>) => Math.max(...c.sessions.map(sessionTime));
  return [...candidates].sort(
    (a, b) => b.sessions.length - a.sessions.length || latest(b) - latest(a) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

function groupBy(sessions: readonly GraphSession[], keyOf: (s: GraphSession) => string, nameOf: (s: GraphSession) => string): Candidate[] {
  const groups = new Map<string, Candidate>();
  for (const s of sessions) {
    const key = keyOf(s);
    const group = groups.get(key) ?? { name: nameOf(s), sessions: [] };
    group.sessions.push(s);
    groups.set(key, group);
  }
  return [...groups.values()];
}

// Case File phases

export interface CaseFilePhase {
  role: 'baseline' | 'intervention';
  conditionKey: string;
  label: string;
  startDate: string | null;
}

const nextDay = (day: string): string => {
  const [y, m, d] = day.split('-').map(Number);
  return localDateKey(new Date(y, m - 1, d + 1));
};

/** The phases the interventions of a setting give, from a leading baseline on. */
export function caseFilePhases(interventions: readonly InterventionLike[] | undefined, setting: string | null | undefined): CaseFilePhase[] {
  const own = settingKey(setting);
  const relevant = (interventions ?? []).filter((i) => isObject(i) && (settingKey(isText(i.context) ? i.context : '') === '' || settingKey(i.context as string) === own));
  const dates = new Set<string>();
  for (const i of relevant) {
    if (isText(i.startDate) && i.startDate !== '') dates.add(i.startDate);
    if (isText(i.endDate) && i.endDate !== '') dates.add(nextDay(i.endDate));
  }
  const phases: CaseFilePhase[] = [{ role: 'baseline', conditionKey: BASELINE_CONDITION, label: 'Baseline', startDate: null }];
  for (const date of [...dates].sort()) {
    const { phase, kind } = assignSessionPhase(date, relevant, own);
    const next: CaseFilePhase =
      kind === 'baseline'
        ? { role: 'baseline', conditionKey: BASELINE_CONDITION, label: phase.trim() || 'Baseline', startDate: date }
        : { role: 'intervention', conditionKey: labelConditionKey(phase), label: phase.trim(), startDate: date };
    const last = phases[phases.length - 1];
    if (last.role !== next.role || last.conditionKey !== next.conditionKey) phases.push(next);
  }
  return phases;
}

const samePhases = (a: CaseFilePhase[], b: CaseFilePhase[]): boolean =>
  a.length === b.length && a.every((p, i) => p.role === b[i].role && p.conditionKey === b[i].conditionKey && p.startDate === b[i].startDate);

/** The index of the phase in force on a day: the last one that started on or before it. */
export function phaseIndexOn(phases: readonly { startDate: string | null }[], day: string): number {
  let index = 0;
  phases.forEach((p, i) => {
    if (p.startDate === null || p.startDate <= day) index = i;
  });
  return index;
}

// Rows and sessions

const sessionsById = (data: GraphData): Map<string, GraphSession> => new Map(data.sessions.map((s) => [s.id, s]));

/** The row's plotted sessions that still exist, in the order of the lines. */
export function rowSessions(row: FigureRow, data: GraphData, withExcluded = false): GraphSession[] {
  const byId = sessionsById(data);
  const seen = new Set<string>();
  const out: GraphSession[] = [];
  for (const line of row.lines) {
    for (const id of withExcluded ? [...line.sessionIds, ...line.excludedSessionIds] : line.sessionIds) {
      const s = byId.get(id);
      if (s && !seen.has(id)) {
        seen.add(id);
        out.push(s);
      }
    }
  }
  return out;
}

/** The plotted days of a row, ascending and distinct. */
export const plottedDays = (row: FigureRow, data: GraphData): string[] =>
  [...new Set(rowSessions(row, data).map(sessionDay).filter((d) => d !== ''))].sort();

/** The setting whose Case File gives a row its phases. */
export function rowCaseFileSetting(row: FigureRow, data: GraphData): string {
  if (row.context !== undefined) return row.context;
  return rowSessions(row, data, true)[0]?.context ?? '';
}

const interventionsOf = (data: GraphData, studentId: string) => data.interventions[studentId] ?? [];

/** Whether a session belongs in a row: the row's setting, or the same Case File phases as the row's. */
export function sessionFitsRow(row: FigureRow, session: GraphSession, data: GraphData): boolean {
  if (settingKey(row.context) !== '') return settingKey(session.context) === settingKey(row.context);
  const ivs = interventionsOf(data, row.studentId);
  return samePhases(caseFilePhases(ivs, session.context), caseFilePhases(ivs, rowCaseFileSetting(row, data)));
}

/** Whether sessions of these settings disagree about the Case File phases. */
export function settingsDisagree(sessions: readonly GraphSession[], interventions: readonly InterventionLike[] | undefined): boolean {
  const seen = new Map<string, CaseFilePhase[]>();
  for (const s of sessions) if (!seen.has(settingKey(s.context))) seen.set(settingKey(s.context), caseFilePhases(interventions, s.context));
  const all = [...seen.values()];
  return all.some((p) => !samePhases(p, all[0]));
}

/** The phases a row would get from the Case File, keeping its own labels and overlays by condition. */
export function rowPhasesFromCaseFile(row: FigureRow, data: GraphData): FigurePhase[] {
  const days = plottedDays(row, data);
  if (days.length === 0) return row.phases;
  const all = caseFilePhases(interventionsOf(data, row.studentId), rowCaseFileSetting(row, data));
  const inForce = new Set(days.map((d) => phaseIndexOn(all, d)));
  const kept: CaseFilePhase[] = [];
  for (const [i, p] of all.entries()) {
    if (!inForce.has(i)) continue;
    const last = kept[kept.length - 1];
    if (last && last.role === p.role && last.conditionKey === p.conditionKey) continue;
    kept.push(p);
  }
  const occurrence = new Map<string, number>();
  return kept.map((p, k) => {
    const n = occurrence.get(p.conditionKey) ?? 0;
    occurrence.set(p.conditionKey, n + 1);
    const earlier = row.phases.filter((old) => old.conditionKey === p.conditionKey)[n];
    const phase: FigurePhase = {
      id: draftedPhaseId(row.id, k),
      role: p.role,
      conditionKey: p.conditionKey,
      sourceLabel: p.label,
      startDate: k === 0 ? null : p.startDate,
      overlays: earlier ? { ...earlier.overlays } : { ...DEFAULT_OVERLAYS },
    };
    if (earlier?.labelOverride !== undefined) phase.labelOverride = earlier.labelOverride;
    return phase;
  });
}

/** The row with its phases rebuilt, unless it owns its phase lines. */
export const followCaseFile = (row: FigureRow, data: GraphData): FigureRow =>
  row.linesOwned ? row : { ...row, phases: rowPhasesFromCaseFile(row, data) };

/** The figure passed through its derived names and checked; an operation never hands back a figure that could not be stored. */
export const finishFigure = (figure: FigureDefinition): FigureDefinition => parseFigureDefinition(normalizeFigure(figure));

/** A row limited to one setting when its sessions disagree about phases; the setting chosen or the best-ranked one with values. */
export function limitToSetting(
  sessions: GraphSession[],
  behavior: string,
  interventions: readonly InterventionLike[] | undefined,
  requested?: string,
): { sessions: GraphSession[]; setting: string | undefined; limited: boolean; settingName?: string } {
  if (!settingsDisagree(sessions, interventions)) return { sessions, setting: undefined, limited: false };
  const withValues = sessions.filter((s) => hasValueFor(s, behavior));
  const chosen =
    requested !== undefined
      ? requested
      : rankCandidates(groupBy(withValues, (s) => settingKey(s.context), (s) => s.context.trim()))[0]?.name ?? '';
  const kept = byDate(sessions.filter((s) => settingKey(s.context) === settingKey(chosen)));
  return { sessions: kept, setting: kept[0]?.context ?? chosen, limited: true, settingName: chosen };
}

export interface NewRowSpec {
  rowId: string;
  lineId: string;
  studentId: string;
  behavior: string;
  setting: string | undefined;
  sessions: GraphSession[];
  marker?: Marker;
}

/** A row of one line following the Case File. */
export function buildRow(spec: NewRowSpec, data: GraphData): FigureRow {
  const line: FigureLine = {
    id: spec.lineId,
    behaviorName: spec.behavior,
    sessionIds: byDate(spec.sessions).map((s) => s.id),
    excludedSessionIds: [],
    goal: null,
    direction: 'decrease',
  };
  if (spec.marker !== undefined) line.marker = spec.marker;
  const row: FigureRow = {
    id: spec.rowId,
    studentId: spec.studentId,
    displayLabel: spec.setting?.trim() || spec.behavior,
    phases: [{ id: draftedPhaseId(spec.rowId, 0), role: 'baseline', conditionKey: BASELINE_CONDITION, sourceLabel: 'Baseline', startDate: null, overlays: { ...DEFAULT_OVERLAYS } }],
    linesOwned: false,
    lines: [line],
  };
  if (spec.setting !== undefined) row.context = spec.setting;
  return { ...row, phases: rowPhasesFromCaseFile(row, data) };
}

/** A row's label from its behaviours, joined as in an automatic name. */
export const behaviorsLabel = (row: FigureRow): string => joinAnd(row.lines.map((l) => l.behaviorName.trim()));

// Drafting

export type DraftRefusal = 'no-sessions' | 'only-ungraphable';
export type DraftResult = { ok: true; figure: FigureDefinition; splitAvailable: boolean } | { ok: false; reason: DraftRefusal };

export interface DraftRequest {
  figureId: string;
  studentId: string;
  behavior?: string;
  measure?: FigureMeasure;
  setting?: string;
  rowId?: string;
  lineId?: string;
  now?: string;
}

const quoted = (text: string) => `"${text}"`;

/** The plottable sessions of a student that have a value, grouped by behaviour and ranked. */
export function behaviorGroups(sessions: readonly GraphSession[], studentId: string): Candidate[] {
  const own = sessions.filter((s) => s.studentId === studentId && isPlottable(s));
  const spellings = behaviorSpellings(sessions.filter((s) => s.studentId === studentId));
  const groups = new Map<string, Candidate>();
  for (const s of own) {
    for (const name of s.behaviors) {
      if (!hasValueFor(s, name)) continue;
      const key = behaviorKey(name);
      const group = groups.get(key) ?? { name: spellings.get(key) ?? name.trim(), sessions: [] };
      group.sessions.push(s);
      groups.set(key, group);
    }
  }
  return rankCandidates([...groups.values()]);
}

export interface AvailableBehavior {
  name: string;
  sessionCount: number;
  firstDate: string;
  lastDate: string;
}

/** The behaviours a student's graph could show, best-ranked first, with their session counts and date ranges. */
export function availableBehaviors(sessions: readonly GraphSession[], studentId: string): AvailableBehavior[] {
  return behaviorGroups(sessions, studentId).map((g) => {
    const days = g.sessions.map(sessionDay).filter((d) => d !== '').sort();
    return { name: g.name, sessionCount: g.sessions.length, firstDate: days[0] ?? '', lastDate: days[days.length - 1] ?? '' };
  });
}

/** The measure of a method when none is asked for. */
export function measureForMethod(method: string): FigureMeasure {
  return { method, measure: defaultMeasure(method) } as FigureMeasure;
}

/** A figure of one row and one line drafted from a student's sessions and Case File. */
export function draftFigure(data: GraphData, request: DraftRequest): DraftResult {
  const { figureId, studentId } = request;
  const own = data.sessions.filter((s) => s.studentId === studentId);
  if (own.length === 0) return { ok: false, reason: 'no-sessions' };
  const groups = behaviorGroups(data.sessions, studentId);
  if (groups.length === 0) return { ok: false, reason: 'only-ungraphable' };

  const group = request.behavior !== undefined ? groups.find((g) => behaviorKey(g.name) === behaviorKey(request.behavior!)) : groups[0];
  const behaviorSubject = quoted(request.behavior?.trim() ?? '');
  if (!group) throw new Error(`no plotted values for ${behaviorSubject} to draft from`);
  const behavior = group.name;

  const methods = rankCandidates(groupBy(group.sessions, sessionMethod, sessionMethod));
  const measure = request.measure ?? measureForMethod(methods[0].name);
  const method = measure.method;
  const methodSubject = `${method} ${quoted(behavior)}`;
  if (!methods.some((m) => m.name === method)) throw new Error(`no plotted values for ${methodSubject} to draft from`);

  const candidates = own.filter((s) => isPlottable(s) && sessionMethod(s) === method && namesBehavior(s, behavior));
  const limit = limitToSetting(candidates, behavior, interventionsOf(data, studentId), request.setting);
  if (!limit.sessions.some((s) => hasValueFor(s, behavior))) {
    throw new Error(`no plotted values for ${methodSubject} in ${quoted(limit.settingName ?? request.setting ?? '')} to draft from`);
  }
  const row = buildRow(
    {
      rowId: request.rowId ?? `${figureId}-t1`,
      lineId: request.lineId ?? `${figureId}-l1`,
      studentId,
      behavior,
      setting: limit.setting,
      sessions: limit.sessions,
    },
    data,
  );
  const now = request.now ?? new Date().toISOString();
  const figure = finishFigure({
    v: 2,
    id: figureId,
    name: behavior,
    nameIsAuto: true,
    filingStudentId: studentId,
    participantStudentIds: [studentId],
    measure,
    tiers: [row],
    style: 'report',
    axis: {},
    lineLabels: 'arrows',
    caption: '',
    captionIsAuto: true,
    annotations: [],
    lastExport: null,
    dismissedNewSessionIds: [],
    draft: true,
    createdAt: now,
    modifiedAt: now,
  });
  return { ok: true, figure, splitAvailable: limit.limited };
}

/** Redrafts the figure for another behaviour, keeping its id, its look and where it is filed. */
export function switchBehavior(figure: FigureDefinition, data: GraphData, behavior: string): FigureDefinition {
  const result = draftFigure(data, { figureId: figure.id, studentId: figure.filingStudentId, behavior, now: figure.createdAt });
  if (!result.ok) throw new Error(`cannot switch to ${quoted(behavior)}: ${result.reason}`);
  return finishFigure({
    ...result.figure,
    style: figure.style,
    lineLabels: figure.lineLabels,
    createdAt: figure.createdAt,
    modifiedAt: figure.modifiedAt,
    draft: figure.draft,
  });
}
