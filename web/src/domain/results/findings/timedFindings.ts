// The findings paragraphs of timed sessions: episodes of duration recording
// and trials of latency recording, in fixed sentences over the statistics and
// the recorded entries.
import { namedBehaviors, type DurationStats, type LatencyStats } from '../statistics';
import { duplicateBehaviors } from './sessionFindings';
import { activityLabel, breakdownRowsFor, type NarrativeContext, observationContextSentence } from './sessionNarrative';
import {
  behaviorPhrase, capitalize, countWord, durationWords, joinAnd, percentText, quotedResponse, sameRendering, secondsText, secondsWords,
} from './wording';
import { distinctExtremes } from './extremes';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const plural = (n: number, word: string) => (n === 1 ? word : `${word}s`);
const entryList = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObject) : []);
const bucketOf = <T>(perBehavior: Readonly<Record<string, T>> | null | undefined, name: string): T | null =>
  isObject(perBehavior) && Object.hasOwn(perBehavior, name) ? perBehavior[name] : null;

// Duration

/** A duration row of the activity breakdown: the numeric row, its display form, or both merged. */
export interface DurationBreakdownRow {
  activity: string;
  numeric?: number | null;
  value?: string;
  valueDetail?: string;
  cumulative?: number;
  phaseDurationSec?: number;
}

export type DurationBreakdown =
  | readonly (readonly DurationBreakdownRow[] | null | undefined)[]
  | Readonly<Record<string, readonly DurationBreakdownRow[] | undefined>>;

export interface DurationNarrativeOptions {
  durationEntries?: unknown;
  omitObservationContext?: boolean;
}

interface CountedEpisode {
  length: number;
  cutStart: boolean;
  cutEnd: boolean;
}

/** The behaviour's completed episodes that count toward the window, as the statistics count them. */
function countedEpisodes(entries: Record<string, unknown>[], window: number | null): CountedEpisode[] {
  const out: CountedEpisode[] = [];
  for (const e of entries) {
    if (!isNum(e.endElapsed) || !isNum(e.duration)) continue;
    const end = e.endElapsed;
    const start = end - e.duration;
    const clip = isObject(e.durationWindowClip) ? e.durationWindowClip : {};
    if (window === null) {
      out.push({ length: e.duration, cutStart: clip.start === true, cutEnd: clip.end === true });
      continue;
    }
    const touches = end === start ? start >= 0 && start <= window : start < window && end > 0;
    if (!touches) continue;
    out.push({
      length: end === start ? 0 : Math.min(end, window) - Math.max(start, 0),
      cutStart: clip.start === true || start < 0,
      cutEnd: clip.end === true || end > window,
    });
  }
  return out;
}

const CUT_STATE = {
  both: ['was already underway at the start of the window and continued beyond its end', 'already underway at the start of the window and continuing beyond its end'],
  start: ['was already underway at the start of the window', 'already underway at the start of the window'],
  end: ['continued beyond the end of the window', 'that continued beyond the end of the window'],
} as const;
const cutState = (ep: CountedEpisode) => CUT_STATE[ep.cutStart && ep.cutEnd ? 'both' : ep.cutStart ? 'start' : 'end'];

/**
 * The lengths of two or three episodes in a list. Two lengths that would read
 * as one ("1 minute and 30 seconds" for a minute and half a minute) are told
 * apart with "respectively".
 */
function episodeLengths(lengths: string[]): string {
  const [first, second] = lengths;
  const readAsOne = lengths.length === 2 && /^\d+ minutes?$/.test(first) && /^(<?[\d.]+) seconds?$/.test(second);
  return readAsOne ? `${first} and ${second} respectively` : joinAnd(lengths);
}

/** The episode sentences of every uniquely named behaviour, and the count of episodes none of them owns. */
export function durationEpisodeSentences(context: Pick<NarrativeContext, 'behaviors'>, stats: DurationStats, durationEntries?: unknown): string {
  const window = isNum(stats.sessionSec) && stats.sessionSec > 0 ? stats.sessionSec : null;
  const { entries: unique } = duplicateBehaviors(namedBehaviors(context.behaviors));
  const all = entryList(durationEntries);
  const out: string[] = [];
  let shareNamed = false;
  let attributed = 0;
  for (const { name } of unique) {
    const b = behaviorPhrase(name);
    const own = all.filter((e) => e.behaviorName === name);
    const unfinished = own.filter((e) => !isNum(e.endElapsed) || !isNum(e.duration)).length;
    if (unfinished > 0) out.push(`${capitalize(countWord(unfinished))} ${plural(unfinished, 'episode')} of ${b} had no recorded end time or duration.`);
    const bucket = bucketOf(stats.perBehavior, name);
    const episodes = bucket && isNum(bucket.episodes) ? bucket.episodes : 0;
    attributed += episodes;
    if (!bucket || episodes === 0) {
      if (unfinished > 0) out.push(`No completed episodes of ${b} were available for the duration summary.`);
      else if (own.length > 0) out.push(`No episodes of ${b} were recorded within the observation window.`);
      else out.push(`No episodes of ${b} were recorded.`);
      continue;
    }
    const counted = countedEpisodes(own, window);
    const usable = counted.length === episodes && Math.abs(counted.reduce((sum, ep) => sum + ep.length, 0) - bucket.cumulative) <= 1e-6;
    let share = '';
    if (window !== null) {
      share = ` (${percentText(bucket.pctOfSession)} of ${shareNamed ? 'the recorded time' : `the ${durationWords(window)} recorded`})`;
      shareNamed = true;
    }
    const total = durationWords(bucket.cumulative);
    const lengths = () => episodeLengths(counted.map((ep) => durationWords(ep.length)));
    const spread = (equal: string, varied: string) =>
      bucket.minDuration === bucket.maxDuration ? `${equal} ${durationWords(bucket.minDuration)}.` : `${varied} ${durationWords(bucket.avgDuration)} and ranged from ${durationWords(bucket.minDuration)} to ${durationWords(bucket.maxDuration)}.`;
    const cut = counted.filter((ep) => ep.cutStart || ep.cutEnd);
    if (usable && cut.length > 0) {
      const opening = 'Within the recorded observation window,';
      if (episodes === 1) {
        out.push(`${opening} one episode of ${b} was recorded for ${total}${share}.`, `The episode ${cutState(cut[0])[0]}.`);
      } else {
        out.push(
          episodes <= 3
            ? `${opening} ${countWord(episodes)} episodes of ${b} had recorded durations of ${lengths()}, totaling ${total}${share}.`
            : `${opening} ${countWord(episodes)} episodes of ${b} totaled ${total}${share}.`,
        );
        out.push(`This included ${joinAnd(cut.map((ep) => `${durationWords(ep.length)} from an episode ${cutState(ep)[1]}`))}.`);
        if (episodes > 3) out.push(spread('The recorded duration of each episode was', 'Recorded episode durations averaged'));
      }
    } else if (episodes === 1) {
      out.push(`One episode of ${b} lasted ${total}${share}.`);
    } else if (episodes <= 3 && usable) {
      out.push(`${capitalize(countWord(episodes))} episodes of ${b} lasted ${lengths()}, totaling ${total}${share}.`);
    } else {
      out.push(`${capitalize(countWord(episodes))} episodes of ${b} totaled ${total}${share}.`, spread('Each episode lasted', 'Episodes averaged'));
    }
  }
  const unattributed = (isNum(stats.totalEpisodes) ? stats.totalEpisodes : 0) - attributed;
  if (unattributed > 0) {
    out.push(`${capitalize(countWord(unattributed))} completed ${unattributed === 1 ? 'episode was' : 'episodes were'} not attributed to a uniquely named target behavior.`);
  }
  return out.join(' ');
}

/** Activities whose share of time is far apart are worth one sentence each, for at most two behaviours. */
const ACTIVITY_MIN_COVERED_SEC = 60;
const ACTIVITY_MIN_POINTS = 15;
const MAX_ACTIVITY_SENTENCES = 2;

const MSS = /^\s*(\d+):(\d{2})\s*$/;
function detailSeconds(row: DurationBreakdownRow): number {
  const detail = typeof row.valueDetail === 'string' ? MSS.exec(row.valueDetail) : null;
  return detail ? Number(detail[1]) * 60 + Number(detail[2]) : 0;
}
function rowPercent(row: DurationBreakdownRow): number | null {
  if (isNum(row.numeric)) return row.numeric;
  const shown = typeof row.value === 'string' ? /^\s*(\d+(?:\.\d+)?)%\s*$/.exec(row.value) : null;
  return shown ? Number(shown[1]) : null;
}

function durationActivitySentences(context: NarrativeContext, breakdown: DurationBreakdown | null | undefined): string[] {
  const { entries: unique } = duplicateBehaviors(namedBehaviors(context.behaviors));
  const found: { index: number; spread: number; text: string }[] = [];
  for (const { name, index } of unique) {
    const rows = breakdownRowsFor(breakdown, index, name)
      .filter((r) => isObject(r) && typeof r.activity === 'string' && r.activity !== '')
      .map((r) => ({ row: r, pct: rowPercent(r), covered: r.phaseDurationSec, label: activityLabel(r.activity, context.activitySet) }))
      .filter((r): r is typeof r & { pct: number; covered: number } => r.pct !== null && r.pct >= 0 && isNum(r.covered) && r.covered >= ACTIVITY_MIN_COVERED_SEC);
    const extremes = distinctExtremes(rows, (r) => r.label, (r) => r.pct);
    if (!extremes || extremes.spread + 1e-9 < ACTIVITY_MIN_POINTS) continue;
    const { high: hi, low: lo, spread } = extremes;
    const part = (r: typeof hi) => `was recorded for ${durationWords(detailSeconds(r.row))} of ${durationWords(r.covered)} observed (${percentText(r.pct)})`;
    found.push({ index, spread, text: `During ${hi.label}, ${behaviorPhrase(name)} ${part(hi)}; during ${lo.label}, it ${part(lo)}.` });
  }
  return found
    .sort((a, b) => b.spread - a.spread || a.index - b.index)
    .slice(0, MAX_ACTIVITY_SENTENCES)
    .map((f) => f.text);
}

export function durationNarrative(
  context: NarrativeContext,
  stats: DurationStats,
  breakdown?: DurationBreakdown | null,
  options: DurationNarrativeOptions = {},
): string {
  const opening = observationContextSentence({ ...context, observedSec: stats.sessionSec }, 'duration recording', options.omitObservationContext === true).trim();
  const { warnings } = duplicateBehaviors(namedBehaviors(context.behaviors));
  return [opening, durationEpisodeSentences(context, stats, options.durationEntries), ...warnings, ...durationActivitySentences(context, breakdown)]
    .filter((t) => t !== '')
    .join(' ');
}

// Latency

export interface LatencyTrialSummary {
  presented: number;
  noResponse: number;
  unattributed: number;
  behaviors: { name: string; index: number; responses: number; mean: number | null; shortest: number | null; longest: number | null }[];
}

/** Trials presented, unanswered and answered per uniquely named behaviour, and answers no behaviour owns. */
export function latencyTrialSummary(context: Pick<NarrativeContext, 'behaviors'>, stats: LatencyStats): LatencyTrialSummary {
  const presented = isNum(stats.totalTrials) ? stats.totalTrials : 0;
  const noResponse = isNum(stats.totalNoResponse) ? stats.totalNoResponse : 0;
  const { entries: unique } = duplicateBehaviors(namedBehaviors(context.behaviors));
  const behaviors = unique.map(({ name, index }) => {
    const bucket = bucketOf(stats.perBehavior, name);
    const responses = bucket ? Math.max(0, bucket.trials - bucket.noResponse) : 0;
    const has = bucket !== null && responses > 0;
    return {
      name,
      index,
      responses,
      mean: has && isNum(bucket.avgLatency) ? bucket.avgLatency : null,
      shortest: has && isNum(bucket.minLatency) ? bucket.minLatency : null,
      longest: has && isNum(bucket.maxLatency) ? bucket.maxLatency : null,
    };
  });
  const unattributed = presented - noResponse - behaviors.reduce((sum, b) => sum + b.responses, 0);
  return { presented, noResponse, unattributed, behaviors };
}

const secondsNumber = (v: number) => secondsText(v).replace(/\.0$/, '');

export function latencyTrialSentences(context: Pick<NarrativeContext, 'behaviors'> & { latencyStimulus?: unknown }, stats: LatencyStats, latencyEntries?: unknown): string {
  const summary = latencyTrialSummary(context, stats);
  const { presented: n, behaviors } = summary;
  const one = behaviors.length === 1;
  const stimulus = typeof context.latencyStimulus === 'string' ? context.latencyStimulus.trim() : '';
  const out: string[] = [];
  if (stimulus !== '') {
    out.push(one ? `Trials measured the time from ${quotedResponse(stimulus)} to ${quotedResponse(behaviors[0].name, '.')}` : `Timing began at ${quotedResponse(stimulus, '.')}`);
  } else if (one) out.push(`The target response was ${quotedResponse(behaviors[0].name, '.')}`);
  if (!one && n > 0) out.push(`The observation included ${countWord(n)} completed ${plural(n, 'trial')}.`);

  if (n === 0) out.push('No completed latency trials were recorded.');
  else {
    for (const b of behaviors) {
      const subject = one ? 'The response' : `For ${quotedResponse(b.name, ',')} the response`;
      const all = b.responses === n;
      const on = all && n === 2 ? 'on both trials' : all ? `on all ${countWord(n)} trials` : `on ${countWord(b.responses)} of ${countWord(n)} trials`;
      const mean = b.mean === null ? null : secondsWords(b.mean);
      if (b.responses === 0 || mean === null) {
        if (!one) out.push(`For ${quotedResponse(b.name, ',')} no response was recorded.`);
      } else if (n === 1) {
        out.push(one ? `One trial was recorded, with a latency of ${mean}.` : `${subject} was recorded on that trial, after ${mean}.`);
      } else if (b.responses === 1) {
        out.push(`${subject} was recorded ${on}, after ${mean}.`);
      } else if (b.shortest !== null && b.shortest === b.longest) {
        out.push(`${subject} was recorded ${on}, with a latency of ${secondsWords(b.shortest)} each time.`);
      } else {
        const range =
          b.shortest === null || b.longest === null || sameRendering('seconds', b.shortest, b.longest)
            ? ''
            : ` and ranged from ${secondsNumber(b.shortest)} to ${secondsWords(b.longest)}`;
        out.push(`${subject} was recorded ${on}.`, `${all ? 'Latency' : `On those ${countWord(b.responses)} trials, latency`} averaged ${mean}${range}.`);
      }
    }
  }

  const k = summary.noResponse;
  if (k > 0) {
    const responded = behaviors.reduce((sum, b) => sum + b.responses, 0);
    if (k === n) out.push(`${n === 1 ? 'The trial ended' : n === 2 ? 'Both trials ended' : `All ${countWord(n)} trials ended`} without a recorded response.`);
    else if (responded + k === n) out.push(`The ${k === 1 ? 'remaining trial ended' : `other ${countWord(k)} trials ended`} without a recorded response.`);
    else out.push(`${capitalize(countWord(k))} of the ${countWord(n)} trials ended without a recorded response.`);
  }
  const u = summary.unattributed;
  if (u > 0) out.push(`${capitalize(countWord(u))} ${u === 1 ? 'response was' : 'responses were'} not attributed to a defined behavior.`);
  const open = entryList(latencyEntries).filter((t) => t.noResponse !== true && !isNum(t.responseElapsed)).length;
  if (open > 0) out.push(`${capitalize(countWord(open))} ${open === 1 ? 'trial had' : 'trials had'} neither a recorded response nor a recorded no-response outcome.`);
  return out.join(' ');
}

export interface LatencyNarrativeOptions {
  latencyEntries?: unknown;
  omitObservationContext?: boolean;
}

export function latencyNarrative(
  context: NarrativeContext & { latencyStimulus?: unknown },
  stats: LatencyStats,
  options: LatencyNarrativeOptions = {},
): string {
  const opening = observationContextSentence(context, 'latency recording', options.omitObservationContext === true).trim();
  const { warnings } = duplicateBehaviors(namedBehaviors(context.behaviors));
  return [opening, latencyTrialSentences(context, stats, options.latencyEntries), ...warnings].filter((t) => t !== '').join(' ');
}
