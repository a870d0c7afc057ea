// The data-only cross-session summary the summary panel offers as its draft:
// one paragraph per behaviour and measure, lane by lane (intervals with
// frequency, duration, latency, ABC), built from the phase statistics with the
// fixed templates of the cross-session findings.
import type { Row } from '../../data/runtime';
import { parseSessionDate } from '../../domain/results/resultsRecord';
import { hasComputedStats, namedBehaviors } from '../../domain/results/statistics';
import { behaviorPhrase } from '../../domain/results/findings/wording';
import { isPercentOfIntervalsMethod, resolveMethodAlias } from '../../data/records/methods';
import { activityTable } from './activityTable';
import {
  activitySpreads, analyzeABCChains, generateCrossSessionABCNarrative, generateCrossSessionNarrative, type NarrativeMeasure, type NarrativePhaseGroup,
} from './crossSessionFindings';
import { phaseComparisons, phaseGroups, phaseValues, type PhaseComparison } from '../../domain/results/phaseStatistics';

export const NOT_ENOUGH_OBSERVATIONS = 'Cross-session summaries require at least two eligible observations.';
export const NO_SUMMARY_DATA = 'No data available to generate a summary. Record more sessions to see trends.';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nameKey = (name: string) => name.trim().toLowerCase();

export interface CrossSessionScreenData {
  studentName: string;
  /** The sessions of the selected range, in date order. */
  sessions: readonly Row[];
}

/** One behaviour's phase comparisons in the form the narrative reads. */
export function narrativePhaseGroups(comparisons: readonly PhaseComparison[], behavior: string): NarrativePhaseGroup[] {
  return comparisons.map((c, i) => {
    const own = c.behaviors[behavior];
    const change = c.fromPrevious?.[behavior];
    return {
      phase: c.phase,
      stats: own?.stats ?? null,
      regression: own?.regression ?? null,
      comparisonFromPrevious: change
        ? { fromPhase: comparisons[i - 1].phase, toPhase: c.phase, fromPhaseIndex: i - 1, toPhaseIndex: i, ...change }
        : null,
    };
  });
}

/** "Jan 6, 2025–Feb 14, 2025" from the first and last session. */
export function sessionDateRange(sessions: readonly Row[]): string {
  const dates = sessions.map((s) => parseSessionDate(s.date)).filter((d): d is Date => d !== null);
  if (dates.length === 0) return '';
  const text = (d: Date) => d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
  return `${text(dates[0])}–${text(dates[dates.length - 1])}`;
}

/** Behaviour names of the sessions, each once (compared trimmed, without regard to case), first spelling kept. */
export function behaviorsOf(sessions: readonly Row[]): string[] {
  const names: string[] = [];
  for (const s of sessions) {
    for (const { name } of namedBehaviors(s.behaviors)) if (!names.some((n) => nameKey(n) === nameKey(name))) names.push(name.trim());
  }
  return names;
}

const naming = (sessions: readonly Row[], behavior: string) =>
  sessions.filter((s) => namedBehaviors(s.behaviors).some((b) => nameKey(b.name) === nameKey(behavior)));

function phaseParagraph(studentName: string, behavior: string, sessions: readonly Row[], measure: NarrativeMeasure): string | null {
  const comparisons = phaseComparisons(phaseGroups(sessions), { [behavior]: phaseValues(sessions, behavior) }, [behavior]);
  const groups = narrativePhaseGroups(comparisons, behavior);
  if (measure !== 'percentage' && !groups.some((g) => g.stats)) return null;
  const second = comparisons[1]?.fromPrevious?.[behavior];
  const methods = new Set(sessions.map((s) => resolveMethodAlias(s.method)));
  return generateCrossSessionNarrative(studentName, behavior, groups, {
    measure,
    intervalMethod: measure === 'percentage' && methods.size === 1 ? String([...methods][0]) : null,
    dateRange: sessionDateRange(sessions),
    totalSessions: sessions.length,
    levelChange: second?.levelChange ?? null,
    pnd: second?.pnd ?? null,
  });
}

/** The widest activity difference of a percentage behaviour, over sessions of one method and one recorded interval length. */
function activityParagraph(behavior: string, index: number, sessions: readonly Row[]): { spread: number; index: number; text: string } | null {
  const groups = new Map<string, Row[]>();
  for (const s of sessions) {
    if (!hasComputedStats(s) || s.intervalSecSource === 'estimated' || !isNum(s.intervalSec) || !(s.intervalSec > 0)) continue;
    const key = `${String(resolveMethodAlias(s.method))}|${s.intervalSec}`;
    groups.set(key, [...(groups.get(key) ?? []), s]);
  }
  const tried = [...groups.values()].filter((g) => g.length >= 2).sort((a, b) => b.length - a.length);
  for (const group of tried) {
    const table = activityTable('intervals', group, [behavior]);
    const [found] = activitySpreads([behavior], table, {}, group[0].method, { sessionCount: group.length, intervalSec: group[0].intervalSec as number });
    if (found && Number.isFinite(found.spread)) return { spread: found.spread, index, text: found.sentence };
  }
  return null;
}

export function conventionalCrossSessionNarrative(data: CrossSessionScreenData): string {
  const sessions = data.sessions;
  if (sessions.filter(hasComputedStats).length < 2) throw new Error(NOT_ENOUGH_OBSERVATIONS);
  const paragraphs: string[] = [];
  const method = (s: Row) => resolveMethodAlias(s.method);

  // Intervals lane, with frequency sessions read as rates.
  const lane = sessions.filter((s) => hasComputedStats(s) && (isPercentOfIntervalsMethod(s.method) || method(s) === 'FREQUENCY'));
  const laneParagraphs: { behavior: string; text: string }[] = [];
  const activity: { spread: number; index: number; text: string; behavior: string }[] = [];
  behaviorsOf(lane).forEach((behavior, index) => {
    const own = naming(lane, behavior);
    const percent = own.some((s) => isPercentOfIntervalsMethod(s.method));
    const rate = own.some((s) => method(s) === 'FREQUENCY');
    if (percent && rate) {
      laneParagraphs.push({
        behavior,
        text: `A conventional phase summary for ${behaviorPhrase(behavior)} cannot combine percentage-of-interval and events-per-minute sessions. Review each measure separately in the comparison.`,
      });
      return;
    }
    const text = phaseParagraph(data.studentName, behavior, own, percent ? 'percentage' : 'frequency');
    if (text) laneParagraphs.push({ behavior, text });
    if (percent) {
      const found = activityParagraph(behavior, index, own);
      if (found) activity.push({ ...found, behavior });
    }
  });
  const kept = activity.sort((a, b) => b.spread - a.spread || a.index - b.index).slice(0, 2);
  for (const p of laneParagraphs) {
    paragraphs.push(p.text);
    const extra = kept.find((k) => k.behavior === p.behavior);
    if (extra) paragraphs.push(extra.text);
  }

  // Duration and latency lanes.
  for (const [id, measure] of [['DURATION', 'duration'], ['LATENCY', 'latency']] as const) {
    const own = sessions.filter((s) => hasComputedStats(s) && method(s) === id);
    for (const behavior of behaviorsOf(own)) {
      const text = phaseParagraph(data.studentName, behavior, own, measure);
      if (text) paragraphs.push(text);
    }
  }

  // ABC lane.
  const abc = sessions.filter((s) => method(s) === 'ABC' && s.sessionKind !== 'manual-summary');
  for (const behavior of behaviorsOf(abc)) {
    const analysis = analyzeABCChains(abc, behavior);
    if (analysis.total > 0) paragraphs.push(generateCrossSessionABCNarrative(data.studentName, behavior, analysis));
  }

  const text = paragraphs.map((p) => `${p}\n\n`).join('').trim();
  const narrative = text === '' ? NO_SUMMARY_DATA : text;
  const anecdotal = sessions.filter((s) => method(s) === 'ANECDOTAL').length;
  if (anecdotal === 0) return narrative;
  const left = anecdotal === 1 ? '1 narrative session in the selected range is not included' : `${anecdotal} narrative sessions in the selected range are not included`;
  return `${narrative}  This synthesis covers quantitative sessions only. ${left}.`;
}
