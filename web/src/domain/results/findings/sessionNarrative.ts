// The findings paragraph of an interval or frequency session, as the results
// record, the write-up and the evaluation section read it.
import { GENERAL_SET } from '../../abc/activitySets';
import { namedBehaviors, type Stat } from '../statistics';
import { resolveMethodAlias } from '../../../data/records/methods';
import { type ActivityCounts, duplicateBehaviors, findingsText, intervalFindings, type IntervalBehaviorInput } from './sessionFindings';
import {
  activityPhrase, behaviorPhrase, capitalize, durationWords, joinAnd, observationPhrase, pauseClause, studentFirstName, timesPerMinute, timesText,
} from './wording';

export interface NarrativeContext {
  studentName?: string | null;
  method: string;
  observedSec?: number | null;
  observerPausedSec?: number | null;
  intervalSec?: number | null;
  intervalSecSource?: string | null;
  behaviors: unknown;
  peerEnabled?: boolean | null;
  peerEveryN?: number | null;
  activitySet?: { activities?: { id?: unknown; label?: unknown; full?: unknown }[] } | null;
}

/** Display rows of the activity breakdown: per behaviour index (a list) or per behaviour name. */
export type BreakdownDisplayRows =
  | readonly (readonly BreakdownDisplayRow[] | null | undefined)[]
  | Readonly<Record<string, readonly BreakdownDisplayRow[] | undefined>>;

export interface BreakdownDisplayRow {
  activity: string;
  value?: string;
  valueDetail: string;
}

type StatList = readonly (Stat | null | undefined)[] | null | undefined;

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** "Recorded observation time was 20 minutes, excluding 2 minutes when recording was paused. " or nothing. */
function recordedTimeSentence(observedSec: unknown, pausedSec: unknown): string {
  if (!positive(observedSec) || !pauseClause(pausedSec)) return '';
  return `Recorded observation time was ${durationWords(observedSec)}, excluding ${durationWords(pausedSec)} when recording was paused. `;
}

export function observationContextSentence(context: NarrativeContext, methodWords: string, omit = false): string {
  if (omit) return recordedTimeSentence(context.observedSec, context.observerPausedSec);
  const time = positive(context.observedSec) ? ` for ${durationWords(context.observedSec)}` : '';
  const pause = pauseClause(context.observerPausedSec);
  return `${studentFirstName(context.studentName)} was observed${time} using ${methodWords}${pause ? ` (${pause})` : ''}. `;
}

const asPair = (stat: Stat | null | undefined) =>
  stat && 'scored' in stat && 'occurred' in stat ? { occurred: stat.occurred, scored: stat.scored } : null;

/**
 * An activity as a sentence names it: the full wording of the session's set,
 * else of the General set (sessions saved without a set of their own), else
 * the activity as logged.
 */
export function activityLabel(activity: string, set: NarrativeContext['activitySet']): string {
  const entry = set?.activities?.find((a) => a?.id === activity) ?? GENERAL_SET.activities.find((a) => a.id === activity);
  const full = typeof entry?.full === 'string' ? entry.full.trim() : '';
  return activityPhrase(full || activity);
}

const DETAIL = /^\s*(\d+)\s*\/\s*(\d+)\s*$/;

/** One behaviour's breakdown rows, from a list by index or a record by name. */
export function breakdownRowsFor<R>(breakdown: readonly (readonly R[] | null | undefined)[] | Readonly<Record<string, readonly R[] | undefined>> | null | undefined, index: number, name: string): readonly R[] {
  if (!breakdown) return [];
  const rows = Array.isArray(breakdown) ? breakdown[index] : (breakdown as Record<string, readonly R[] | undefined>)[name];
  return Array.isArray(rows) ? rows : [];
}

function activityCounts(breakdown: BreakdownDisplayRows | null | undefined, index: number, name: string, set: NarrativeContext['activitySet']): ActivityCounts[] {
  const counts: ActivityCounts[] = [];
  for (const row of breakdownRowsFor(breakdown, index, name)) {
    const detail = typeof row?.valueDetail === 'string' ? DETAIL.exec(row.valueDetail) : null;
    if (!detail || typeof row.activity !== 'string' || row.activity === '') continue;
    counts.push({ activityId: row.activity, activityLabel: activityLabel(row.activity, set), occurred: Number(detail[1]), scored: Number(detail[2]) });
  }
  const seen = new Map<string, number>();
  for (const c of counts) seen.set(c.activityLabel, (seen.get(c.activityLabel) ?? 0) + 1);
  return counts.filter((c) => seen.get(c.activityLabel) === 1);
}

export function sessionNarrative(
  context: NarrativeContext,
  allStats: StatList,
  targetStats: StatList,
  peerStats: StatList,
  breakdown?: BreakdownDisplayRows | null,
  options: { omitObservationContext?: boolean } = {},
): string {
  const method = String(resolveMethodAlias(context.method));
  if (method === 'FREQUENCY') return frequencyNarrative(context, targetStats ?? allStats, peerStats);
  const intervalSec = context.intervalSecSource !== 'estimated' && positive(context.intervalSec) ? context.intervalSec : null;
  const own = targetStats ?? allStats;
  const behaviors: IntervalBehaviorInput[] = namedBehaviors(context.behaviors).map(({ name, index }) => ({
    index,
    name,
    target: asPair(own?.[index]),
    peer: asPair(peerStats?.[index]),
    activities: intervalSec === null ? [] : activityCounts(breakdown, index, name, context.activitySet),
  }));
  const findings = intervalFindings({
    studentName: context.studentName ?? '',
    method,
    observedSec: context.observedSec,
    observerPausedSec: context.observerPausedSec,
    intervalSec,
    peerEveryN: context.peerEveryN,
    behaviors,
  });
  if (!options.omitObservationContext) return findingsText(findings);
  findings.facts = findings.facts.filter((f) => f.key !== 'observation-context');
  return `${recordedTimeSentence(context.observedSec, context.observerPausedSec)}${findingsText(findings)}`.trim();
}

export const rateOf = (stat: Stat | null | undefined): number | null => {
  const rate = stat && 'rate' in stat ? Number(stat.rate ?? NaN) : NaN;
  return Number.isFinite(rate) && rate >= 0 ? rate : null;
};
export const totalOf = (stat: Stat | null | undefined): number | null =>
  stat && 'total' in stat && typeof stat.total === 'number' && Number.isFinite(stat.total) ? stat.total : null;

/** How one behaviour's sentence goes on about the comparison peer. */
export const peerClause = (rate: number): string =>
  rate === 0 ? 'it was not recorded for the comparison peer' : `the comparison peer's rate was ${timesPerMinute(rate)}`;

/** The comparison peer's rates, one sentence for those seen and one for those not seen. */
export function peerRateSentences(list: readonly { name: string; rate: number }[]): string {
  const seen = list.filter((p) => p.rate > 0);
  const unseen = list.filter((p) => p.rate === 0);
  const out: string[] = [];
  if (seen.length === 1) out.push(`The comparison peer's rate of ${behaviorPhrase(seen[0].name)} was ${timesPerMinute(seen[0].rate)}.`);
  else if (seen.length > 1) out.push(`The comparison peer's rates were ${joinAnd(seen.map((p) => `${timesPerMinute(p.rate)} for ${behaviorPhrase(p.name)}`))}.`);
  if (unseen.length > 0) {
    out.push(capitalize(`${joinAnd(unseen.map((p) => behaviorPhrase(p.name)))} ${unseen.length === 1 ? 'was' : 'were'} not recorded for the comparison peer.`));
  }
  return out.join(' ');
}

function frequencyNarrative(context: NarrativeContext, stats: StatList, peerStats: StatList): string {
  const obs = positive(context.observedSec) ? context.observedSec : undefined;
  const pause = pauseClause(context.observerPausedSec);
  // The pause is mentioned once: on the first "the observation", or else inside the first rate.
  const plain = observationPhrase(obs, 'observation');
  const withPause = observationPhrase(obs, 'observation', 'the', context.observerPausedSec);
  const length = obs === undefined ? '' : ` in ${durationWords(obs)}`;
  const ratePart = (stat: Stat | null | undefined) => {
    const rate = rateOf(stat);
    if (rate === null) return length;
    return `${length} (${timesPerMinute(rate)}${length && pause ? `; ${pause}` : ''})`;
  };
  const rateInBrackets = (stat: Stat | null | undefined) => {
    const rate = rateOf(stat);
    return rate === null ? '' : ` (${timesPerMinute(rate)})`;
  };
  const finish = (text: string) => text.replace(plain, () => withPause);

  const named = namedBehaviors(context.behaviors);
  if (named.length === 0) return finish(`No target behaviors were recorded during ${plain}.`);
  const { entries, warnings } = duplicateBehaviors(named);
  const withWarnings = (text: string) => [...warnings, text].filter((t) => t !== '').join(' ');
  if (entries.length === 0) return warnings.join(' ');

  const withStats = entries
    .filter((e) => totalOf(stats?.[e.index]) !== null)
    .map((e) => ({ ...e, stat: stats![e.index], total: totalOf(stats![e.index]) as number }));
  const peerOn = context.peerEnabled === true && Array.isArray(peerStats);
  const peerRate = (index: number) => (peerOn ? rateOf(peerStats![index]) : null);

  if (withStats.length === 1) {
    const b = withStats[0];
    let text =
      b.total === 0
        ? `${behaviorPhrase(b.name, true)} was not recorded during ${plain}`
        : `${behaviorPhrase(b.name, true)} was recorded ${timesText(b.total)}${ratePart(b.stat)}`;
    const peer = peerRate(b.index);
    if (peer !== null) text += `; ${peerClause(peer)}`;
    return withWarnings(finish(`${text}.`));
  }
  if (withStats.length === 0) return warnings.join(' ');

  const ordered = [...withStats].sort((a, b) => b.total - a.total);
  const top = ordered[0];
  let text: string;
  if (top.total === 0) text = `None of the target behaviors were recorded during ${plain}.`;
  else {
    const leaders = ordered.filter((b) => b.total === top.total);
    const others = ordered.slice(leaders.length);
    if (leaders.length > 1) {
      const phrases = leaders.map((b, i) => behaviorPhrase(b.name, i === 0));
      text = `${joinAnd(phrases)} were each recorded ${timesText(top.total)}${ratePart(top.stat)}`;
      text += others.length === 0
        ? '.'
        : `, more than the other target behaviors; ${others
            .map((b) => (b.total === 0 ? `${behaviorPhrase(b.name)} was not recorded` : `${behaviorPhrase(b.name)} was recorded ${timesText(b.total)}${rateInBrackets(b.stat)}`))
            .join('; ')}.`;
    } else {
      const rest = others.map((b) =>
        b.total === 0 ? `${behaviorPhrase(b.name, true)} was not recorded.` : `${behaviorPhrase(b.name, true)} was recorded ${timesText(b.total)}${rateInBrackets(b.stat)}.`,
      );
      text = [`${behaviorPhrase(top.name, true)} was recorded most often of the target behaviors, ${timesText(top.total)}${ratePart(top.stat)}.`, ...rest].join(' ');
    }
  }
  if (peerOn) {
    const pairs: { name: string; rate: number }[] = [];
    for (const e of entries) {
      const rate = peerRate(e.index);
      if (rate !== null && rateOf(stats?.[e.index]) !== null) pairs.push({ name: e.name, rate });
    }
    const peerText = peerRateSentences(pairs);
    if (peerText) text += ` ${peerText}`;
  }
  return withWarnings(finish(text));
}
