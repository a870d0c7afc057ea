// Interobserver agreement between two observers' sessions of the same
// student, method and behaviours: interval-by-interval, scored-interval and
// unscored-interval agreement and Cohen's kappa for interval methods, and
// total-count agreement for frequency. Nothing here is stored: the report is
// recomputed from the two sessions whenever it is needed.
import { isText } from '../../data/records/session';
import type { SessionsRepository } from '../../data/repositories/sessions';
import type { Row } from '../../data/runtime';
import { isPeerInterval } from '../../data/records/methods';
import { behaviorName, countEvents, frequencyWindow } from './statistics';

export interface AgreementObserver {
  method: string;
  data?: unknown;
  peerData?: unknown;
  behaviors?: unknown;
  peerEnabled?: boolean;
  peerEveryN?: number | null;
  frequencyEvents?: unknown;
  observationDuration?: number | null;
  duration?: number | null;
}

export interface IntervalPair {
  interval: number;
  obs1: boolean;
  obs2: boolean;
  agree: boolean;
}

export interface AgreementFigure {
  percentage: number | null;
  agreements: number;
  total: number;
  detail?: IntervalPair[];
  agreementLevel?: AgreementLevel | null;
}

export interface BehaviorAgreement {
  name: string;
  totalIOA: AgreementFigure | null;
  scoredIOA: AgreementFigure | null;
  unscoredIOA: AgreementFigure | null;
  /**
   * Cohen's kappa over the intervals both observers scored yes or no (an
   * interval either left unscored or marked for review is left out). Null
   * when no such interval is left, and always null for a frequency session,
   * whose observers are compared by their totals.
   */
  kappa: number | null;
}

export interface IoaReport {
  method: string;
  behaviors: BehaviorAgreement[];
  overall: { percentage: number | null; agreements: number; total: number };
  warnings: string[];
}

export type AgreementLevel = 'Excellent' | 'Good' | 'Acceptable' | 'Marginal' | 'Below threshold';
export type KappaLabel = 'Poor' | 'Slight' | 'Fair' | 'Moderate' | 'Substantial' | 'Almost Perfect';

const isNum = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v);

export function agreementLevel(percentage: unknown): AgreementLevel | null {
  if (!isNum(percentage)) return null;
  const p = Math.round(percentage * 10) / 10;
  if (p >= 90) return 'Excellent';
  if (p >= 85) return 'Good';
  if (p >= 80) return 'Acceptable';
  if (p >= 75) return 'Marginal';
  return 'Below threshold';
}

/** The Landis & Koch reading of a kappa. */
export function kappaLabel(kappa: unknown): KappaLabel | null {
  if (!isNum(kappa)) return null;
  if (kappa < 0) return 'Poor';
  if (kappa <= 0.2) return 'Slight';
  if (kappa <= 0.4) return 'Fair';
  if (kappa <= 0.6) return 'Moderate';
  if (kappa <= 0.8) return 'Substantial';
  return 'Almost Perfect';
}

/** What the report shows for a kappa: two decimals, or a dash when there was nothing to compare. */
export const formatKappa = (kappa: number | null | undefined): string => (isNum(kappa) ? kappa.toFixed(2) : '—');

/** What the report shows for a percentage: one decimal and "%", or a dash when nothing was compared. */
export const formatAgreementPercent = (percentage: number | null | undefined): string =>
  isNum(percentage) ? `${percentage.toFixed(1)}%` : '—';

/**
 * Cohen's kappa of a 2×2 table (a both yes, b only observer 1, c only
 * observer 2, d both no). With no pair at all the observers never compared
 * anything, which is not perfect agreement: the result is null. When chance
 * alone predicts every pair (both always said the same one thing), the
 * observed agreement cannot exceed chance and kappa is 1.
 */
export function cohensKappa(a: number, b: number, c: number, d: number): number | null {
  const n = a + b + c + d;
  if (n === 0) return null;
  const observed = (a + d) / n;
  const chance = ((a + b) * (a + c) + (c + d) * (b + d)) / (n * n);
  if (chance === 1) return 1;
  return (observed - chance) / (1 - chance);
}

const figure = (agreements: number, total: number): AgreementFigure => ({
  percentage: total > 0 ? (agreements / total) * 100 : null,
  agreements,
  total,
});

/** The observer's interval rows without the intervals in which it watched the comparison peer. */
function studentRows(observer: AgreementObserver): unknown[] {
  const rows = Array.isArray(observer.data) ? observer.data : [];
  if (observer.peerEnabled !== true) return rows;
  return rows.filter((_, i) => !isPeerInterval(i, observer.peerEveryN));
}

/** A cell as a comparable score; undefined for an interval that was not scored. */
function scoreOf(row: unknown, b: number): boolean | undefined {
  const cell: unknown = Array.isArray(row) ? row[b] : undefined;
  if (cell === true) return true;
  if (cell === false || cell === 'defaulted_no') return false;
  return undefined;
}

const behaviorList = (o: AgreementObserver): unknown[] => (Array.isArray(o.behaviors) ? o.behaviors : []);

function behaviorMismatch(count1: number, count2: number): string[] {
  return count1 === count2 ? [] : [`Behavior count mismatch: ${count1} vs ${count2} — only first ${Math.min(count1, count2)} compared`];
}

function intervalAgreement(o1: AgreementObserver, o2: AgreementObserver): IoaReport {
  const rows1 = studentRows(o1);
  const rows2 = studentRows(o2);
  const b1 = behaviorList(o1);
  const b2 = behaviorList(o2);
  const rowCount = Math.min(rows1.length, rows2.length);
  const behaviorCount = Math.min(b1.length, b2.length);
  const behaviors: BehaviorAgreement[] = [];
  let agreements = 0;
  let total = 0;
  for (let b = 0; b < behaviorCount; b++) {
    const detail: IntervalPair[] = [];
    let both = 0;
    let only1 = 0;
    let only2 = 0;
    let neither = 0;
    for (let i = 0; i < rowCount; i++) {
      const obs1 = scoreOf(rows1[i], b);
      const obs2 = scoreOf(rows2[i], b);
      if (obs1 === undefined || obs2 === undefined) continue;
      detail.push({ interval: detail.length, obs1, obs2, agree: obs1 === obs2 });
      if (obs1 && obs2) both++;
      else if (obs1) only1++;
      else if (obs2) only2++;
      else neither++;
    }
    const agreed = both + neither;
    agreements += agreed;
    total += detail.length;
    behaviors.push({
      name: behaviorName(b1[b]),
      totalIOA: { ...figure(agreed, detail.length), detail },
      scoredIOA: figure(both, both + only1 + only2),
      unscoredIOA: figure(neither, neither + only1 + only2),
      kappa: cohensKappa(both, only1, only2, neither),
    });
  }
  const warnings: string[] = [];
  if (rows1.length !== rows2.length)
    warnings.push(`Interval count mismatch: ${rows1.length} vs ${rows2.length} — only first ${rowCount} compared`);
  warnings.push(...behaviorMismatch(b1.length, b2.length));
  return { method: o1.method, behaviors, overall: figure(agreements, total), warnings };
}

function frequencyWindowOf(o: AgreementObserver): number {
  const window = frequencyWindow({ method: 'FREQUENCY', frequencyEvents: o.frequencyEvents, observationDuration: o.observationDuration, duration: o.duration });
  return window ?? 0;
}

function countAgreement(o1: AgreementObserver, o2: AgreementObserver): IoaReport {
  const b1 = behaviorList(o1);
  const b2 = behaviorList(o2);
  const window1 = frequencyWindowOf(o1);
  const window2 = frequencyWindowOf(o2);
  const behaviors: BehaviorAgreement[] = [];
  let smallerSum = 0;
  let largerSum = 0;
  for (let b = 0; b < Math.min(b1.length, b2.length); b++) {
    // Only the student's marks are compared; peer marks are each observer's own sample.
    const count1 = countEvents(o1.frequencyEvents, { subject: 'target', behaviorIndex: b, to: window1 });
    const count2 = countEvents(o2.frequencyEvents, { subject: 'target', behaviorIndex: b, to: window2 });
    const smaller = Math.min(count1, count2);
    const larger = Math.max(count1, count2);
    const percentage = larger === 0 ? 100 : (smaller / larger) * 100;
    smallerSum += smaller;
    largerSum += larger;
    behaviors.push({
      name: behaviorName(b1[b]),
      totalIOA: { percentage, agreements: smaller, total: larger, agreementLevel: agreementLevel(percentage) },
      scoredIOA: null,
      unscoredIOA: null,
      kappa: null,
    });
  }
  return {
    method: o1.method,
    behaviors,
    overall: { percentage: largerSum === 0 ? 100 : (smallerSum / largerSum) * 100, agreements: smallerSum, total: largerSum },
    warnings: behaviorMismatch(b1.length, b2.length),
  };
}

/** Agreement of observer 1 (the session being viewed) with observer 2 (its partner). */
export function computeIoa(o1: AgreementObserver, o2: AgreementObserver): IoaReport {
  if (o1.method !== o2.method) throw new Error(`Method mismatch: ${o1.method} vs ${o2.method}`);
  return o1.method === 'FREQUENCY' ? countAgreement(o1, o2) : intervalAgreement(o1, o2);
}


// Pairing by session code

/** What one stored session brings to a comparison; a frequency session brings its counting window as its length. */
export function agreementInput(session: Row): AgreementObserver {
  const input: AgreementObserver = {
    method: isText(session.method) ? session.method : String(session.method),
    data: session.data,
    peerData: session.peerData,
    behaviors: session.behaviors,
    peerEnabled: session.peerEnabled === true,
    peerEveryN: typeof session.peerEveryN === 'number' ? session.peerEveryN : null,
  };
  if (session.method === 'FREQUENCY') {
    input.frequencyEvents = session.frequencyEvents;
    input.observationDuration = frequencyWindow(session) ?? (typeof session.observationDuration === 'number' ? session.observationDuration : null);
    input.duration = typeof session.duration === 'number' ? session.duration : null;
  }
  return input;
}

const codeOf = (session: Row): string | null => (isText(session.sessionCode) && session.sessionCode !== '' ? session.sessionCode : null);

/** The other observer's session: the first other session in the list with the same code, loaded whole. */
export async function findIoaPartner(session: Row, sessions: Pick<SessionsRepository, 'list' | 'get'>): Promise<Row | null> {
  const code = codeOf(session);
  if (code === null) return null;
  const partner = (await sessions.list()).find((other) => other.sessionCode === code && other.id !== session.id);
  return partner && isText(partner.id) ? sessions.get(partner.id) : null;
}

export interface IoaHistoryPoint {
  sessionCode: string;
  /** The earlier of the two sessions' dates. */
  date: string;
  percentage: number;
  level: AgreementLevel | null;
}

/** How many coded pairs the history needs before a trend means anything. */
export const IOA_HISTORY_MIN_POINTS = 2;
const IOA_HISTORY_PAIRS = 10;

const dateText = (session: Row | null): string => (session && isText(session.date) ? session.date : '');
const dateValue = (date: string) => {
  const ms = Date.parse(date);
  return Number.isFinite(ms) ? ms : Number.POSITIVE_INFINITY;
};

/** A session's time for ranking by recency; a session without a readable date ranks as the oldest. */
const recency = (session: Row) => {
  const ms = Date.parse(dateText(session));
  return Number.isFinite(ms) ? ms : Number.NEGATIVE_INFINITY;
};

/**
 * Overall agreement of a student's coded session pairs, oldest first: the ten
 * most recent codes that two or more sessions share (by their newest session,
 * whatever order the list comes in: the student's sessions are listed newest
 * first), each pair compared as observer 1 and observer 2 in list order. A
 * pair that cannot be loaded or compared is left out rather than shown as a
 * made-up figure.
 */
export async function ioaHistory(studentSessions: readonly Row[], sessions: Pick<SessionsRepository, 'get'>): Promise<IoaHistoryPoint[]> {
  const groups = new Map<string, Row[]>();
  for (const session of studentSessions) {
    const code = codeOf(session);
    if (code === null) continue;
    const group = groups.get(code) ?? [];
    group.push(session);
    groups.set(code, group);
  }
  const newest = (group: readonly Row[]) => Math.max(...group.map(recency));
  const pairs = [...groups]
    .filter(([, group]) => group.length >= 2)
    // Two undated groups compare as equal (NaN), keeping their list order.
    .sort(([, a], [, b]) => newest(b) - newest(a) || 0)
    .slice(0, IOA_HISTORY_PAIRS);
  const points: IoaHistoryPoint[] = [];
  for (const [sessionCode, group] of pairs) {
    try {
      const [first, second] = await Promise.all(group.slice(0, 2).map((s) => sessions.get(String(s.id))));
      if (!first || !second) continue;
      const percentage = computeIoa(agreementInput(first), agreementInput(second)).overall.percentage;
      if (!isNum(percentage)) continue;
      const [d1, d2] = [dateText(first), dateText(second)];
      const date = dateValue(d2) < dateValue(d1) ? d2 : d1;
      points.push({ sessionCode, date, percentage, level: agreementLevel(percentage) });
    } catch {
      // A pair whose sessions disagree on method, or cannot be read, has no agreement to chart.
    }
  }
  return points.sort((a, b) => dateValue(a.date) - dateValue(b.date));
}

/**
 * The partner the results screen shows agreement with. A session just
 * recorded is looked up only after its own save has settled, so the list
 * holds it; a save that failed still leaves the partner worth finding. A
 * lookup that fails leaves the screen without a report rather than stopping it.
 */
export async function lookUpAgreementPartner(
  session: Row,
  sessions: Pick<SessionsRepository, 'list' | 'get'>,
  saved?: Promise<unknown> | null,
): Promise<Row | null> {
  if (codeOf(session) === null) return null;
  if (saved) {
    try {
      await saved;
    } catch (error) {
      console.debug('IOA lookup: initial save had failed:', error);
    }
  }
  try {
    return await findIoaPartner(session, sessions);
  } catch (error) {
    console.error('Failed to look up paired IOA session:', error);
    return null;
  }
}

export interface PairAgreement {
  ioaReport: IoaReport | null;
  /** The two sessions are paired but could not be compared (for example different methods). */
  ioaFailed: boolean;
  /** Why the comparison failed, for the screen. */
  error: string | null;
}

/** The agreement of a session with its partner, as a results record and the screen carry it. */
export function agreementOfPair(session: Row, partner: Row | null | undefined): PairAgreement {
  if (!partner) return { ioaReport: null, ioaFailed: false, error: null };
  try {
    return { ioaReport: computeIoa(agreementInput(session), agreementInput(partner)), ioaFailed: false, error: null };
  } catch (error) {
    console.error('IOA computation failed:', error);
    return { ioaReport: null, ioaFailed: true, error: error instanceof Error ? error.message : String(error) };
  }
}

/**
 * The sessions an export's results may pair with: every stored session whose
 * code is among the codes of the sessions being built, read once per build.
 * A failed read leaves every session of the build without a partner.
 */
export async function loadAgreementCandidates(building: readonly Row[], sessions: Pick<SessionsRepository, 'list' | 'get'>): Promise<Row[]> {
  const codes = new Set(building.map(codeOf).filter((code): code is string => code !== null));
  if (codes.size === 0) return [];
  try {
    const rows = (await sessions.list()).filter((row) => isText(row.sessionCode) && codes.has(row.sessionCode));
    const loaded = await Promise.all(rows.map((row) => (isText(row.id) ? sessions.get(row.id) : null)));
    return loaded.filter((row): row is Row => row !== null);
  } catch (error) {
    console.error('[export] agreement partner lookup failed:', error);
    return [];
  }
}

/** A session's agreement among already loaded candidates; null when the session has no code or id to pair by. */
export function agreementAmong(session: Row, candidates: readonly Row[]): Pick<PairAgreement, 'ioaReport' | 'ioaFailed'> | null {
  const code = codeOf(session);
  if (code === null || !isText(session.id) || session.id === '') return null;
  const partner = candidates.find((other) => other.sessionCode === code && other.id !== session.id);
  const { ioaReport, ioaFailed } = agreementOfPair(session, partner);
  return { ioaReport, ioaFailed };
}
