// What the evaluation report reads of one prepared session (its results
// record): dates, setting, behaviours, the one value per behaviour tables
// and sentences use, and how values are worded by unit.
import type { Row } from '../../../data/runtime';
import { INTRO_WORDING } from '../../../domain/results/findings/writeUpEvidence';
import { formatMeasure, type MeasureKind } from '../../../domain/results/findings/wording';
import { manualSummaryMethod, type MeasureFamily, measureFamily, parseSessionDate, type SessionResults } from '../../../domain/results/resultsRecord';
import { resolveMethodAlias } from '../../../data/records/methods';
import type { BodyBlock } from '../documentModel';

/**
 * A prepared report session: the results record of one stored session, with
 * its write-up as body blocks (`writeUpBody`) and, when the caller has one, a
 * written `narrative` that stands in for the method's own sentences.
 */
export type ReportSession = SessionResults & { writeUpBody?: BodyBlock[] | null; narrative?: string | null };

export const isObject = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);
export const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const textOf = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
/** Two texts compared as a reader would: ignoring case and repeated spaces. */
export const looseKey = (v: unknown): string => textOf(v).replace(/\s+/g, ' ').toLowerCase();

export const isManual = (s: ReportSession): boolean => s.sessionKind === 'manual-summary';
const config = (s: ReportSession): Row => (isObject(s.config) ? s.config : {});

/** The method a session's numbers are read as (a manual summary: the kind of values typed in). */
export function methodOf(s: ReportSession): string | null {
  const id = resolveMethodAlias(s.method);
  return typeof id === 'string' ? id : null;
}

/** The measure family of the session's values (a manual summary: from the kinds of values typed in). */
export function familyOf(s: ReportSession): MeasureFamily | null {
  const prepared = s.measureFamily;
  if (prepared === 'percent-intervals' || prepared === 'rate' || prepared === 'percent-session' || prepared === 'latency') return prepared;
  return isManual(s) ? measureFamily(manualSummaryMethod(s)) : measureFamily(s.method);
}

const MANUAL_FAMILIES: Readonly<Record<string, MeasureFamily>> = { percentage: 'percent-intervals', rate: 'rate', frequency: 'rate', duration: 'percent-session' };

/** The measure family of one behaviour's value: a manual summary's values each keep the unit they were typed in. */
export function valueFamily(s: ReportSession, name: string): MeasureFamily | null {
  if (!isManual(s)) return familyOf(s);
  const behaviors = isObject(s.summaryData) && Array.isArray(s.summaryData.behaviors) ? s.summaryData.behaviors : [];
  const entry = behaviors.find((b) => isObject(b) && looseKey(b.name) === looseKey(name) && isNum(b.value));
  return isObject(entry) && typeof entry.type === 'string' ? (MANUAL_FAMILIES[entry.type] ?? null) : null;
}

export const dateOf = (s: ReportSession): Date | null => parseSessionDate(s.sessionDate);
export const hasTime = (s: ReportSession): boolean => s.dateOnly !== true && dateOf(s) !== null;
export const settingOf = (s: ReportSession): string => textOf(s.context) || textOf(config(s).context) || textOf(isObject(s.meta) ? s.meta.context : null);
export const teacherOf = (s: ReportSession): string => textOf(isObject(s.meta) ? s.meta.teacher : config(s).teacher);
export const studentOf = (s: ReportSession): string => textOf(isObject(s.meta) ? s.meta.studentName : s.studentName);
export const intervalSecOf = (s: ReportSession): number | null => (isNum(config(s).intervalSec) ? (config(s).intervalSec as number) : null);
export const intervalEstimated = (s: ReportSession): boolean => config(s).intervalSecSource === 'estimated';
export const peerOn = (s: ReportSession): boolean => !isManual(s) && config(s).peerEnabled === true;

const LONG_DAY = new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'long', day: 'numeric' });
const CLOCK = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });
const SHORT_DAY = new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'short', day: 'numeric' });

export const longDate = (d: Date): string => LONG_DAY.format(d);
export const shortDate = (d: Date): string => SHORT_DAY.format(d);
export const clockText = (d: Date): string => CLOCK.format(d);

/** "March 5, 2026" — empty when undated. */
export const dateText = (s: ReportSession): string => {
  const d = dateOf(s);
  return d ? longDate(d) : '';
};
/** "9:00 AM" — empty when dated without a time of day. */
export const timeText = (s: ReportSession): string => {
  const d = dateOf(s);
  return d && hasTime(s) ? clockText(d) : '';
};

/** Sessions in date order; undated ones last, each group in the order given. */
export function inDateOrder<T extends ReportSession>(sessions: readonly T[]): T[] {
  return sessions
    .map((s, i) => ({ s, i, t: dateOf(s)?.getTime() ?? null }))
    .sort((a, b) => (a.t === null ? (b.t === null ? a.i - b.i : 1) : b.t === null ? -1 : a.t - b.t || a.i - b.i))
    .map((x) => x.s);
}

/** The behaviour names of a session as recorded (a manual summary: the named reported behaviours). */
export function behaviorNamesOf(s: ReportSession): string[] {
  const list = isManual(s)
    ? isObject(s.summaryData) && Array.isArray(s.summaryData.behaviors)
      ? s.summaryData.behaviors
      : []
    : Array.isArray(config(s).behaviors)
      ? (config(s).behaviors as unknown[])
      : [];
  const names = list.map((b) => (isObject(b) ? textOf(b.name) : textOf(b))).filter((n) => n !== '');
  return names.filter((n, i) => names.findIndex((m) => looseKey(m) === looseKey(n)) === i);
}

/** Distinct behaviour names over the sessions, in first-seen order. */
export function behaviorNamesAcross(sessions: readonly ReportSession[]): string[] {
  const out: string[] = [];
  for (const s of sessions) for (const n of behaviorNamesOf(s)) if (!out.some((m) => looseKey(m) === looseKey(n))) out.push(n);
  return out;
}

export interface BehaviorValue {
  value: number | null;
  peer: number | null;
  /** Latency: the responses the value is the mean of. */
  responses: number | null;
}

/** The one number a session gives for a behaviour, with the peer's where one was counted. */
export function behaviorValue(s: ReportSession, name: string): BehaviorValue {
  const none: BehaviorValue = { value: null, peer: null, responses: null };
  if (!isObject(s.measure)) return none;
  if (isManual(s)) {
    const key = Object.keys(s.measure).find((k) => looseKey(k) === looseKey(name));
    const v = key === undefined ? null : s.measure[key];
    return { ...none, value: isNum(v) ? v : null };
  }
  const behaviors = isObject(s.measure.behaviors) ? s.measure.behaviors : {};
  const key = Object.keys(behaviors).find((k) => looseKey(k) === looseKey(name));
  const entry = key === undefined ? null : behaviors[key];
  if (!isObject(entry)) return none;
  return { value: isNum(entry.value) ? entry.value : null, peer: isNum(entry.peer) ? entry.peer : null, responses: isNum(entry.responses) ? entry.responses : null };
}

/** Trials presented and trials without a response (latency sessions). */
export function trialsOf(s: ReportSession): { presented: number; noResponse: number } | null {
  const m = isObject(s.measure) ? s.measure : {};
  return isNum(m.presented) ? { presented: m.presented, noResponse: isNum(m.noResponse) ? m.noResponse : 0 } : null;
}

// Wording by unit

export const precisionOf = (family: MeasureFamily): MeasureKind => (family === 'rate' ? 'rate' : family === 'latency' ? 'seconds' : 'percent');

/** A value as a sentence states it: "1.50 times per minute", "4.2 seconds", "12% of observed time", "30% of scored intervals". */
export function valueWords(family: MeasureFamily, value: number): string {
  const x = formatMeasure(precisionOf(family), value);
  switch (family) {
    case 'rate':
      return `${x} times per minute`;
    case 'latency':
      return `${x} seconds`;
    case 'percent-session':
      return `${x}% of observed time`;
    default:
      return `${x}% of scored intervals`;
  }
}

/** The unit of a difference of two values. */
export const differenceUnit = (family: MeasureFamily): string => (family === 'rate' ? 'times per minute' : family === 'latency' ? 'seconds' : 'percentage points');

export const sameAtDisplay = (family: MeasureFamily, a: number, b: number): boolean => formatMeasure(precisionOf(family), a) === formatMeasure(precisionOf(family), b);

/** How the recording method reads in a sentence. */
export const METHOD_PHRASES: Readonly<Record<string, string | undefined>> = INTRO_WORDING;

export const methodPhrase = (s: ReportSession): string => METHOD_PHRASES[methodOf(s) ?? ''] ?? '';

export const isIntervalMethod = (id: string | null): boolean => id === 'PARTIAL_INTERVAL' || id === 'WHOLE_INTERVAL' || id === 'MOMENTARY_TIME';
