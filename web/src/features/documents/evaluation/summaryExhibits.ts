// The two exhibits that span a whole multi-observation report: the table of
// every observation's values, and the line chart of the compared ones.
import { behaviorsTitleWith, chartSvg, escapeSvgText, fitText, GRID, INK, lineSvg, markerSvg, MUTED_INK, niceTicks, PLOT, textSvg, TICK_LABEL_SIZE, verticalAxis } from '../../exhibits';
import { UNASSIGNED_PHASE } from '../../../domain/results/phaseStatistics';
import { formatMeasure } from '../../../domain/results/findings/wording';
import type { MeasureFamily } from '../../../domain/results/resultsRecord';
import type { FigureExhibit, TableCell, TableExhibit } from '../documentModel';
import type { ComparisonGroup } from './comparison';
import {
  behaviorNamesAcross, behaviorValue, dateOf, isManual, looseKey, methodPhrase, precisionOf, type ReportSession, settingOf, shortDate, timeText, trialsOf, valueFamily,
} from './reportSession';

export const SUMMARY_TABLE_ID = 'eval-summary-table';
export const SESSIONS_CHART_ID = 'sessions-chart';

const UNIT_LABELS: Readonly<Record<MeasureFamily, string>> = {
  'percent-intervals': '% of intervals',
  rate: 'times/min',
  'percent-session': '% of session time',
  latency: 'latency, s',
};
const SUFFIXES: Readonly<Record<MeasureFamily, string>> = { 'percent-intervals': ' int', rate: '/min', 'percent-session': ' sess', latency: ' s' };
const VALUES_ARE: Readonly<Record<MeasureFamily, string>> = {
  'percent-intervals': 'the percentage of scored intervals',
  rate: 'times per minute',
  'percent-session': 'the percentage of session time',
  latency: 'response latency in seconds (the mean when a behavior has two or more responses in an observation)',
};

const DASH = '\u2014';
const distinct = (texts: readonly string[]) => texts.filter((t, i) => t !== '' && texts.findIndex((u) => looseKey(u) === looseKey(t)) === i);

function cellValue(family: MeasureFamily, value: number): string {
  const x = formatMeasure(precisionOf(family), value);
  return family === 'percent-intervals' || family === 'percent-session' ? `${x}%` : x;
}

const dateCell = (s: ReportSession): string => {
  const d = dateOf(s);
  if (!d) return 'Undated';
  const time = timeText(s);
  return time === '' ? shortDate(d) : `${shortDate(d)}, ${time}`;
};

/** The observation summary table: one row per observation, a column per behaviour (and its peer). */
export function observationSummaryTable(sessions: readonly ReportSession[]): TableExhibit | null {
  if (sessions.length === 0) return null;
  const settings = distinct(sessions.map(settingOf));
  const methods = distinct(sessions.map(methodPhrase));
  const showSetting = new Set(sessions.map((s) => looseKey(settingOf(s)))).size > 1;
  const showMethod = new Set(sessions.map((s) => looseKey(methodPhrase(s)))).size > 1;
  const trials = sessions.map(trialsOf);
  const showTrials = trials.some((t) => t !== null);
  const names = behaviorNamesAcross(sessions);
  const unitsOf = (name: string) =>
    new Set(sessions.filter((s) => behaviorValue(s, name).value !== null).map((s) => valueFamily(s, name)).filter((f): f is MeasureFamily => f !== null));
  const allUnits = new Set(names.flatMap((n) => [...unitsOf(n)]));
  const mixed = allUnits.size > 1;
  const columns: TableCell[] = ['Date', ...(showSetting ? ['Setting'] : []), ...(showMethod ? ['Method'] : []), ...(showTrials ? ['Trials', 'No response'] : [])];
  const lead = columns.length;
  const perBehavior = names.map((name) => {
    const units = unitsOf(name);
    const peer = sessions.some((s) => behaviorValue(s, name).peer !== null);
    const header = mixed && units.size === 1 ? `${name}\n${UNIT_LABELS[[...units][0]]}` : name;
    return { name, peer, suffix: mixed && units.size > 1, header };
  });
  for (const b of perBehavior) columns.push(b.header, ...(b.peer ? ['Peer'] : []));
  const rows = sessions.map((s, i) => {
    const row: TableCell[] = [dateCell(s)];
    if (showSetting) row.push(settingOf(s) || DASH);
    if (showMethod) row.push(methodPhrase(s) || DASH);
    if (showTrials) row.push(trials[i] ? String(trials[i]!.presented) : DASH, trials[i] ? String(trials[i]!.noResponse) : DASH);
    for (const b of perBehavior) {
      const v = behaviorValue(s, b.name);
      const family = valueFamily(s, b.name);
      const show = (x: number | null) => (x === null || family === null ? DASH : `${cellValue(family, x)}${b.suffix ? SUFFIXES[family] : ''}`);
      row.push(show(v.value), ...(b.peer ? [show(v.peer)] : []));
    }
    return row;
  });
  const notes: string[] = [];
  if (allUnits.size === 1) notes.push(`Values are ${VALUES_ARE[[...allUnits][0]]}.`);
  if (settings.length === 1) notes.push(`Setting: ${settings[0]}.`);
  if (methods.length === 1) notes.push(`Method: ${methods[0]}.`);
  if (showTrials) {
    notes.push('Trials counts the trials presented in each observation; No response counts those with no response, which the latency values exclude.');
    if (mixed && allUnits.has('latency')) notes.push('Latency values are response latency in seconds, the mean when a behavior has two or more responses in an observation.');
  }
  return {
    kind: 'table',
    sourceId: SUMMARY_TABLE_ID,
    id: SUMMARY_TABLE_ID,
    number: 0,
    label: '',
    noteLabel: '',
    title: 'Observation Summary',
    note: notes.join(' '),
    columns,
    rows,
    numericColumns: columns.map((_, i) => i).filter((i) => i >= lead - (showTrials ? 2 : 0)),
  };
}

// The cross-session chart

const CHART_UNITS: Readonly<Record<MeasureFamily, string>> = {
  rate: 'times per minute',
  'percent-intervals': 'percentage of scored intervals',
  'percent-session': 'percentage of session time',
  latency: 'mean response latency in seconds',
};

const phaseOf = (s: ReportSession) => {
  const phase = typeof s.phase === 'string' ? s.phase.trim() : '';
  return phase === UNASSIGNED_PHASE ? '' : phase;
};

/** A line chart of the compared sessions, one line per behaviour; null when fewer than two can be charted. */
export function sessionsChart(group: ComparisonGroup, names: readonly string[]): FigureExhibit | null {
  const family = group.family;
  if (!family || group.chartSessions.length < 2) return null;
  const valueOf = (s: ReportSession, n: string) => (valueFamily(s, n) === family ? behaviorValue(s, n).value : null);
  const shown = names.filter((n) => group.chartSessions.filter((s) => valueOf(s, n) !== null).length >= 2).slice(0, 6);
  // Only sessions with a point on the chart get a place on its axis.
  const sessions = group.chartSessions.filter((s) => shown.some((n) => valueOf(s, n) !== null));
  if (shown.length === 0 || sessions.length < 2) return null;
  const series = shown.map((n) => sessions.map((s) => valueOf(s, n)));
  const highest = Math.max(...series.flat().filter((v): v is number => v !== null), 0);
  const { max, ticks } = family === 'percent-intervals' || family === 'percent-session' ? niceTicks(100, 5, 100) : niceTicks(highest || 1);
  const legendRows = Math.ceil(shown.length / 3);
  const height = 200 + legendRows * 14;
  const step = (PLOT.right - PLOT.left - 28) / Math.max(1, sessions.length - 1);
  const xOf = (i: number) => PLOT.left + 14 + i * step;
  const yOf = (v: number) => PLOT.bottom - (v / max) * (PLOT.bottom - PLOT.top);
  const parts: string[] = [verticalAxis(ticks, max)];
  sessions.forEach((s, i) => {
    parts.push(lineSvg(xOf(i), PLOT.bottom, xOf(i), PLOT.bottom + 4, INK));
    const d = dateOf(s);
    parts.push(textSvg(xOf(i), PLOT.bottom + 14, d ? shortDate(d).replace(/, \d{4}$/, '') : '', { size: TICK_LABEL_SIZE, anchor: 'middle' }));
    if (isManual(s)) parts.push(textSvg(xOf(i), PLOT.bottom + 24, '(reported)', { size: 7, anchor: 'middle', fill: MUTED_INK }));
  });
  // A line between two sessions whose assigned phases differ; sessions without one are passed over.
  let phaseChanges = false;
  let previous = -1;
  sessions.forEach((s, i) => {
    if (phaseOf(s) === '') return;
    if (previous >= 0 && phaseOf(s) !== phaseOf(sessions[previous])) {
      phaseChanges = true;
      const x = (xOf(i) + xOf(i - 1)) / 2;
      parts.push(lineSvg(x, PLOT.top, x, PLOT.bottom, GRID, 1, 'stroke-dasharray="4 3"'));
    }
    previous = i;
  });
  series.forEach((values, k) => {
    const points = values.map((v, i) => (v === null ? null : [xOf(i), yOf(v)] as const));
    const path = points.filter((p) => p !== null).map((p) => `${p![0].toFixed(1)},${p![1].toFixed(1)}`);
    parts.push(`<polyline points="${path.join(' ')}" fill="none" stroke="${INK}" stroke-width="1.2"${k > 0 ? ` stroke-dasharray="${k * 2 + 1} 2"` : ''}/>`);
    for (const p of points) if (p) parts.push(markerSvg(k, p[0], p[1], k >= 3));
    const lx = PLOT.left + (k % 3) * 150;
    const ly = 200 + Math.floor(k / 3) * 14;
    parts.push(markerSvg(k, lx + 4, ly - 3, k >= 3), textSvg(lx + 12, ly, fitText(shown[k], 134, TICK_LABEL_SIZE), { size: TICK_LABEL_SIZE }));
  });
  const notes = [`Each point is one observation; values are ${CHART_UNITS[family]}.`];
  if (family === 'percent-session') notes.push('Percentage of the observed session the behavior was occurring (total episode time divided by session length), not average episode length.');
  if (family === 'latency') {
    const excluded = sessions.reduce((n, s) => n + (trialsOf(s)?.noResponse ?? 0), 0);
    notes.push(`Means include responded trials only.${excluded > 0 ? ` ${excluded} no-response ${excluded === 1 ? 'trial' : 'trials'} excluded.` : ''}`);
  }
  if (sessions.some(isManual)) notes.push('Sessions marked (reported) were entered manually from records.');
  if (phaseChanges) notes.push('Dashed vertical lines mark phase changes.');
  return {
    kind: 'figure',
    sourceId: SESSIONS_CHART_ID,
    id: SESSIONS_CHART_ID,
    number: 0,
    label: '',
    noteLabel: '',
    title: behaviorsTitleWith(shown, 'across observations'),
    note: notes.join(' '),
    svg: chartSvg(`<title>${escapeSvgText(behaviorsTitleWith(shown, 'across observations'))}</title>${parts.join('')}`, height),
  };
}
