// The report's own sentences about each observation: the opening (how the
// student was observed), the results of a manual summary, the activity
// sentence, and the caveats of the interval methods.
import type { Row } from '../../../data/runtime';
import { exportDescriptorFor, type ExportRecord } from '../../exports';
import { activityChartLabel, sessionActivityBreakdown } from '../../exhibits';
import { intervalFindings } from '../../../domain/results/findings/sessionFindings';
import {
  behaviorPhrase, capitalize, countWord, durationWords, joinAnd, observedForClause, pauseClause, percentText, studentFirstName, timesPerMinute, timesText,
} from '../../../domain/results/findings/wording';
import {
  dateOf, dateText, intervalEstimated, longDate, intervalSecOf, isIntervalMethod, isManual, isNum, isObject, looseKey, methodOf, METHOD_PHRASES, methodPhrase, peerOn,
  type ReportSession, settingOf, textOf,
} from './reportSession';

export const TYPED_IN = 'Results for this observation were entered manually from a paper record.';

const record = (s: ReportSession): ExportRecord => s as unknown as ExportRecord;
const configOf = (s: ReportSession): Row => (isObject(s.config) ? s.config : {});

/** The written narrative, or the write-up, that stands in for the method's own sentences. */
export const hasNarrative = (s: ReportSession): boolean => textOf(s.narrative) !== '';
export const hasWriteUp = (s: ReportSession): boolean => Array.isArray(s.writeUpBody) && s.writeUpBody.length > 0;
export const isTypedIn = (s: ReportSession): boolean => s.typedIn === true;

/** The method's results sentences for a recorded session (without the observation sentence). */
export function methodSentences(s: ReportSession): string[] {
  return exportDescriptorFor(s.method).documentProse.openingBody(record(s), { afterRecordingClause: true });
}

/** "Ana was observed for 20 minutes during math (recording was paused for 2 minutes) using frequency recording." and the method's sentences. */
export function singleOpening(s: ReportSession, studentName: string): string {
  const prose = exportDescriptorFor(s.method).documentProse;
  const student = textOf(studentName) || 'The student';
  const setting = settingOf(s);
  const paused = pauseClause(configOf(s).observerPausedSec);
  const head =
    `${student} was observed${observedForClause(configOf(s).duration)}${setting ? ` during ${setting.toLowerCase()}` : ''}` +
    `${paused ? ` (${paused})` : ''} ${prose.recordingClause(record(s))}`;
  return [head, ...methodSentences(s)].join(' ');
}

/** Method names in a sentence: lower case, except words of two or more capitals (ABC). */
const methodWords = (name: string) => name.split(' ').map((w) => (/^[A-Z]{2,}$/.test(w) ? w : w.toLowerCase())).join(' ');

export function multiOpening(sessions: readonly ReportSession[], studentName: string): string {
  const first = studentFirstName(studentName);
  const n = sessions.length;
  const dated = sessions.map(dateOf).filter((d): d is Date => d !== null).sort((a, b) => a.getTime() - b.getTime());
  const firstDate = dated[0];
  const lastDate = dated[dated.length - 1];
  const between = dated.length >= 2 && longDate(firstDate) !== longDate(lastDate) ? ` between ${longDate(firstDate)} and ${longDate(lastDate)}` : '';
  const settings: string[] = [];
  for (const s of sessions) {
    const setting = settingOf(s);
    if (setting !== '' && !settings.some((t) => looseKey(t) === looseKey(setting))) settings.push(setting);
  }
  const where = settings.length === 0 ? '' : `, in ${countWord(settings.length)} ${settings.length === 1 ? 'setting' : 'settings'}: ${joinAnd(settings)}`;
  const methods: string[] = [];
  for (const s of sessions) {
    const phrase = methodPhrase(s);
    if (phrase !== '' && !methods.includes(methodWords(phrase))) methods.push(methodWords(phrase));
  }
  const methodSentence = methods.length <= 1 ? `The recording method was ${methods[0] ?? 'not recorded'}.` : `Recording methods were ${joinAnd(methods)}.`;
  const peers = sessions.filter((s) => !isManual(s) && peerOn(s)).length;
  const peerSentence = peers > 0 ? ` A comparison peer was observed in ${countWord(peers)} of the ${countWord(n)} observations.` : '';
  return `${first} was observed on ${countWord(n)} occasions${between}${where}. ${methodSentence}${peerSentence}`;
}

const CAVEATS: Readonly<Record<string, string>> = {
  WHOLE_INTERVAL: 'Whole interval recording scores only intervals in which the behavior was present throughout, so brief occurrences are not reflected in these percentages.',
  MOMENTARY_TIME: 'Momentary time sampling scores the behavior only at the end of each interval, so these percentages are an estimate rather than a full count.',
};

const reportsPercentages = (s: ReportSession) =>
  isObject(s.summaryData) && Array.isArray(s.summaryData.behaviors) && s.summaryData.behaviors.some((b) => isObject(b) && b.type === 'percentage' && isNum(b.value));

/** The caveats of the compared method and of included manual summaries reporting percentages. */
export function caveats(comparedMethod: string | null, sessions: readonly ReportSession[]): string[] {
  const methods = new Set<string>();
  if (comparedMethod) methods.add(comparedMethod);
  for (const s of sessions) if (isManual(s) && reportsPercentages(s) && methodOf(s)) methods.add(methodOf(s)!);
  return ['WHOLE_INTERVAL', 'MOMENTARY_TIME'].filter((m) => methods.has(m)).map((m) => CAVEATS[m]);
}

// Manual summaries

function measureText(type: unknown, value: number, intervalMethod: boolean): string | null {
  switch (type) {
    case 'frequency':
      return `was recorded ${timesText(value)}`;
    case 'rate':
      return `was recorded ${timesPerMinute(value)}`;
    case 'duration':
      return `was recorded for ${value === 0 ? '0 minutes' : durationWords(value * 60)}`;
    case 'percentage':
      return intervalMethod ? `was recorded in ${percentText(value)} of intervals` : `was recorded at ${percentText(value)}`;
    default:
      return null;
  }
}

/** "Results for the March 5, 2026 observation were entered manually…" and one sentence per reported behaviour. */
export function manualResults(s: ReportSession): string {
  const date = dateText(s);
  const sentences = [date ? `Results for the ${date} observation were entered manually from a paper record.` : TYPED_IN];
  const summary = isObject(s.summaryData) ? s.summaryData : {};
  const minutes = isNum(summary.sessionDurationMin) && summary.sessionDurationMin > 0 ? summary.sessionDurationMin : null;
  const method = methodOf(s);
  const phrase = method ? (METHOD_PHRASES[method] ?? '') : '';
  const leadParts = [phrase && method !== 'ABC' && method !== 'ANECDOTAL' ? `Using ${phrase}` : '', minutes !== null ? `over ${durationWords(minutes * 60)}` : ''].filter((t) => t !== '');
  const lead = capitalize(leadParts.join(' '));
  const behaviors = Array.isArray(summary.behaviors) ? summary.behaviors.filter(isObject) : [];
  let firstDone = false;
  for (const b of behaviors) {
    const name = textOf(b.name);
    if (name === '' || !isNum(b.value)) continue;
    const measure = measureText(b.type, b.value, isIntervalMethod(method));
    if (!measure) continue;
    sentences.push(!firstDone && lead !== '' ? `${lead}, ${behaviorPhrase(name)} ${measure}.` : `${behaviorPhrase(name, true)} ${measure}.`);
    firstDone = true;
  }
  return sentences.join(' ');
}

// Activities

/** The first interval-by-activity sentence over the behaviours (interval methods with a stored interval length only). */
export function activitySentence(s: ReportSession, names: readonly string[]): string | null {
  const method = methodOf(s);
  const intervalSec = intervalSecOf(s);
  if (!isIntervalMethod(method) || intervalEstimated(s) || intervalSec === null) return null;
  const breakdown = sessionActivityBreakdown(s);
  const set = configOf(s).activitySet ?? s.activitySet;
  for (const name of names) {
    const found = breakdown.find((b) => looseKey(b.name) === looseKey(name));
    const activities = (found?.rows ?? []).flatMap((row) =>
      row.kind === 'percent' && row.activity !== '_untracked' ? [{ activityId: row.activity, activityLabel: activityChartLabel(row.activity, set), occurred: row.occurred, scored: row.scored }] : [],
    );
    if (activities.length < 2) continue;
    const findings = intervalFindings({
      studentName: textOf(configOf(s).studentName),
      method: method!,
      intervalSec,
      behaviors: [{ index: 0, name, target: null, peer: null, activities }],
    });
    const sentence = findings.claims.flatMap((c) => c.sentences).join(' ');
    if (sentence !== '') return sentence;
  }
  return null;
}
