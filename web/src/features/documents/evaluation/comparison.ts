// Which observations of a report can be compared with each other (one
// recording method, one interval length, shared behaviours, usable values),
// why the others cannot, and the cross-session summary sentences written
// from the compared values.
import { behaviorPhrase, capitalize, countWord, joinAnd, measureDifference, studentFirstName } from '../../../domain/results/findings/wording';
import type { MeasureFamily } from '../../../domain/results/resultsRecord';
import {
  behaviorNamesAcross, behaviorNamesOf, behaviorValue, dateOf, dateText, differenceUnit, familyOf, intervalEstimated, intervalSecOf, isIntervalMethod, isManual,
  looseKey, methodOf, precisionOf, type ReportSession, sameAtDisplay, settingOf, timeText, valueFamily, valueWords,
} from './reportSession';

export type ExclusionReason = 'a different recording method' | 'a different set of behaviors' | 'insufficient usable data' | 'a different interval length' | 'manual entry';

export interface ComparisonGroup {
  /** The compared sessions, in date order; empty when fewer than two can be compared. */
  sessions: ReportSession[];
  family: MeasureFamily | null;
  method: string | null;
  excluded: { session: ReportSession; reason: ExclusionReason }[];
  undated: ReportSession[];
  /** The compared sessions and the manual summaries of the same measure, in date order, for the chart. */
  chartSessions: ReportSession[];
}

const keyOf = (s: ReportSession) => `${methodOf(s)}|${isIntervalMethod(methodOf(s)) ? (intervalSecOf(s) ?? '') : ''}`;
const hasSomeValue = (s: ReportSession) => behaviorNamesOf(s).some((n) => behaviorValue(s, n).value !== null);

/** The strict comparison group of sessions already in date order. */
export function comparisonGroup(sessions: readonly ReportSession[]): ComparisonGroup {
  const undated = sessions.filter((s) => dateOf(s) === null);
  const dated = sessions.filter((s) => dateOf(s) !== null);
  const eligible = dated.filter((s) => !isManual(s) && familyOf(s) !== null && hasSomeValue(s));
  const counts = new Map<string, number>();
  for (const s of eligible) counts.set(keyOf(s), (counts.get(keyOf(s)) ?? 0) + 1);
  let best: string | null = null;
  for (const s of eligible) if (best === null || (counts.get(keyOf(s)) ?? 0) > (counts.get(best) ?? 0)) best = keyOf(s);
  let members = eligible.filter((s) => keyOf(s) === best);
  // A member sharing no behaviour with any other cannot be lined up with them.
  const sharesWithOthers = (s: ReportSession) =>
    members.some((o) => o !== s && behaviorNamesOf(o).some((n) => behaviorNamesOf(s).some((m) => looseKey(m) === looseKey(n))));
  const alone = members.length > 1 ? members.filter((s) => !sharesWithOthers(s)) : [];
  members = members.filter((s) => !alone.includes(s));
  const method = members[0] ? methodOf(members[0]) : null;
  const excluded: ComparisonGroup['excluded'] = [];
  for (const s of dated) {
    if (members.includes(s)) continue;
    const reason: ExclusionReason = isManual(s)
      ? 'manual entry'
      : alone.includes(s)
        ? 'a different set of behaviors'
        : familyOf(s) !== null && !hasSomeValue(s)
          ? 'insufficient usable data'
          : methodOf(s) === method && method !== null
            ? 'a different interval length'
            : 'a different recording method';
    excluded.push({ session: s, reason });
  }
  if (members.length < 2) return { sessions: [], family: null, method: null, excluded, undated, chartSessions: [] };
  const family = familyOf(members[0]);
  const chartSessions = dated.filter((s) => members.includes(s) || (isManual(s) && behaviorNamesOf(s).some((n) => behaviorValue(s, n).value !== null && valueFamily(s, n) === family)));
  return { sessions: members, family, method, excluded, undated, chartSessions };
}

// Values of one behaviour

interface Point {
  session: ReportSession;
  value: number;
  peer: number | null;
  responses: number | null;
}

function pointsFor(group: ComparisonGroup, name: string): Point[] {
  return group.sessions.flatMap((session) => {
    const v = behaviorValue(session, name);
    return v.value === null ? [] : [{ session, value: v.value, peer: v.peer, responses: v.responses }];
  });
}

const MEASURE_NAMES: Readonly<Record<MeasureFamily, string>> = {
  rate: 'rate',
  latency: 'response latency',
  'percent-session': 'percentage of session time',
  'percent-intervals': 'percentage',
};

const VERBS: Readonly<Record<string, string>> = {
  WHOLE_INTERVAL: 'was maintained throughout',
  MOMENTARY_TIME: 'was occurring at the end of',
  FREQUENCY: 'was recorded',
};

const mean = (values: readonly number[]) => values.reduce((a, b) => a + b, 0) / values.length;
const relativeSpread = (high: number, low: number) => (high - low) / high;

/** "on March 5, 2026", with the time or a same-date number when that date has two observations. */
function whenText(point: Point, all: readonly Point[]): string {
  const date = dateText(point.session);
  const sameDay = all.filter((p) => dateText(p.session) === date);
  if (sameDay.length < 2) return ` on ${date}`;
  const time = timeText(point.session);
  return time !== '' ? ` on ${date} at ${time}` : ` on ${date} (${sameDay.indexOf(point) + 1})`;
}

function settingSentence(phrase: string, family: MeasureFamily, points: readonly Point[]): string | null {
  const groups = new Map<string, { setting: string; values: number[] }>();
  for (const p of points) {
    const setting = settingOf(p.session);
    if (setting === '') continue;
    const held = groups.get(looseKey(setting));
    if (held) held.values.push(p.value);
    else groups.set(looseKey(setting), { setting, values: [p.value] });
  }
  if (groups.size < 2) return null;
  const ranked = [...groups.values()].map((g) => ({ ...g, mean: mean(g.values) })).sort((a, b) => b.mean - a.mean);
  const high = ranked[0];
  const low = ranked[ranked.length - 1];
  if (high.mean <= 0 || relativeSpread(high.mean, low.mean) <= 0.1 || sameAtDisplay(family, high.mean, low.mean)) return null;
  const detail = (g: typeof high) =>
    g.values.length === 1
      ? `${valueWords(family, g.mean)} in one ${g.setting} observation`
      : `an average of ${valueWords(family, g.mean)} across ${countWord(g.values.length)} ${g.setting} observations`;
  return `The highest ${phrase} ${MEASURE_NAMES[family]} was recorded during ${high.setting} (${detail(high)}) and the lowest during ${low.setting} (${detail(low)}).`;
}

function valuesSentences(name: string, family: MeasureFamily, method: string | null, points: readonly Point[]): string[] {
  const Behavior = behaviorPhrase(name, true);
  const out: string[] = [];
  if (family === 'latency') {
    const word = (p: Point) => ((p.responses ?? 0) >= 2 ? 'mean latency' : 'latency');
    const words = new Set(points.map(word));
    if (words.size === 1) out.push(`${Behavior} ${word(points[0])} was ${joinAnd(points.map((p) => `${valueWords(family, p.value)}${whenText(p, points)}`))}.`);
    else out.push(`${Behavior} ${joinAnd(points.map((p) => `${word(p)} was ${valueWords(family, p.value)}${whenText(p, points)}`))}.`);
  } else if (points.every((p) => p.value <= 0)) {
    out.push(points.length === 2 ? `${Behavior} was not recorded in either observation.` : `${Behavior} was not recorded in any of the ${countWord(points.length)} observations.`);
    return out;
  } else {
    const verb = VERBS[method ?? ''] ?? 'was recorded in';
    out.push(`${Behavior} ${verb} ${joinAnd(points.map((p) => `${valueWords(family, p.value)}${whenText(p, points)}`))}.`);
  }
  const values = points.map((p) => p.value);
  const high = Math.max(...values);
  const low = Math.min(...values);
  if (high > 0 && relativeSpread(high, low) <= 0.1) {
    const range = measureDifference(precisionOf(family), high, low);
    if (range !== null) out.push(`Levels were similar across the ${countWord(points.length)} observations, with a range of ${range} ${differenceUnit(family)}.`);
  }
  return out;
}

function peerSentence(name: string, family: MeasureFamily, first: string, points: readonly Point[]): string | null {
  const paired = points.filter((p) => p.peer !== null) as (Point & { peer: number })[];
  if (paired.length < 2) return null;
  const phrase = behaviorPhrase(name);
  const n = paired.length;
  const tail = `in all ${n} observations that included a comparison peer`;
  const higher = paired.every((p) => p.value > p.peer && !sameAtDisplay(family, p.value, p.peer));
  const lower = paired.every((p) => p.value < p.peer && !sameAtDisplay(family, p.value, p.peer));
  if (higher || lower) {
    const differences = paired.map((p) => measureDifference(precisionOf(family), p.value, p.peer));
    let by = '';
    if (differences.every((d): d is string => d !== null)) {
      const sorted = [...differences].sort((a, b) => Number(a) - Number(b));
      by = sorted[0] === sorted[sorted.length - 1] ? `, by ${sorted[0]} ${differenceUnit(family)}` : `, by ${sorted[0]} to ${sorted[sorted.length - 1]} ${differenceUnit(family)}`;
    }
    return `The comparison peer's ${phrase} ${MEASURE_NAMES[family]} was ${higher ? 'lower' : 'higher'} than ${first}'s ${tail}${by}.`;
  }
  if (paired.every((p) => sameAtDisplay(family, p.value, p.peer))) {
    if (paired.every((p) => p.value === 0 && p.peer === 0)) return `Neither ${first} nor the comparison peer showed ${phrase} ${tail}.`;
    return `${first}'s ${phrase} ${MEASURE_NAMES[family]} matched the comparison peer's, as reported, ${tail}.`;
  }
  const pairs = paired.map((p) => `${valueWords(family, p.value)} compared with ${valueWords(family, p.peer)}`).join('; ');
  return `${first}'s ${phrase} levels relative to a comparison peer varied across the ${countWord(n)} observations (${pairs}).`;
}

const REASON_ORDER: readonly ExclusionReason[] = ['a different recording method', 'a different set of behaviors', 'insufficient usable data', 'a different interval length', 'manual entry'];

function groupSentences(group: ComparisonGroup, total: number): string[] {
  const out: string[] = [];
  // Only interval methods count in intervals; the others' lengths are never used.
  if (isIntervalMethod(group.method) && group.sessions.some(intervalEstimated)) {
    out.push(
      'One or more of the compared observations had an interval length derived from its recorded duration rather than a stored value, so this comparison rests on an interval length that may not be exact.',
    );
  }
  const compared = group.sessions.length;
  if (compared < 2 || compared === total) return out;
  const shared = isIntervalMethod(group.method) ? 'recording method and interval length' : 'recording method';
  out.push(`${capitalize(countWord(compared))} of the ${countWord(total)} observations shared the same ${shared} and are compared here.`);
  const named = group.excluded.filter((e) => REASON_ORDER.includes(e.reason));
  if (named.length > 0) {
    const list = named.map((e, i) => `${i === 0 ? 'The' : 'the'} ${dateText(e.session)} observation (${e.reason})`);
    out.push(`${joinAnd(list)} ${named.length === 1 ? 'is' : 'are'} not included in this comparison.`);
  }
  const u = group.undated.length;
  if (u > 0) {
    const noun = u === 1 ? 'observation' : 'observations';
    out.push(
      named.length > 0
        ? `${capitalize(countWord(u))} further ${noun} could not be dated and ${u === 1 ? 'is' : 'are'} also excluded.`
        : `${capitalize(countWord(u))} ${noun} could not be dated and ${u === 1 ? 'is' : 'are'} not included in this comparison.`,
    );
  }
  return out;
}

/** The cross-session summary: per behaviour its setting, value and peer sentences, then what the comparison covers. */
export function summarySentences(sessions: readonly ReportSession[], group: ComparisonGroup, studentName: string): string[] {
  const family = group.family;
  if (!family) return [];
  const first = studentFirstName(studentName);
  const out: string[] = [];
  for (const name of behaviorNamesAcross(sessions)) {
    const points = pointsFor(group, name);
    if (points.length < 2) continue;
    const setting = settingSentence(behaviorPhrase(name), family, points);
    if (setting) out.push(setting);
    else out.push(...valuesSentences(name, family, group.method, points));
    const peer = peerSentence(name, family, first, points);
    if (peer) out.push(peer);
  }
  if (out.length === 0) return [];
  return [...out, ...groupSentences(group, sessions.length)];
}
