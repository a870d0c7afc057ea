// The "Session record" table of the comparison screen: one row per session,
// grouped by phase, with Total, Average and Range rows per group, the
// difference of each average from the group before (only where the phases
// measure alike), and the PND lines under the table.
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { isManualSummary, parseSessionDate, type ChartRow } from '../../domain/results/resultsRecord';
import { durationMeasure, latencySummary, minutesSeconds, namedBehaviors } from '../../domain/results/statistics';
import { isPercentOfIntervalsMethod, methodLabel, observedSeconds, resolveMethodAlias } from '../../data/records/methods';
import type { ComparisonTab } from './activityTable';
import { phaseLabels } from './crossSessionFindings';
import { abcEventCount, type PhaseComparison, type PhaseGroup } from '../../domain/results/phaseStatistics';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number) => Math.round(v * 10) / 10;

type Summary = 'total' | 'average' | 'range';
type Format = 'whole' | 'rate' | 'pctIntervals' | 'pctTime' | 'time' | 'pairs' | 'latencyRange';

/** One cell's value: a number, a scored pair, or a shortest–longest span. */
export type CellValue = number | { occurred: number; scored: number } | { shortest: number; longest: number };

export interface RecordColumn {
  key: string;
  title: string;
  behavior: string;
  peer: boolean;
  format: Format;
  summaries: Summary[];
}

export interface RecordColumnGroup {
  title: string;
  behavior: string;
  peer: boolean;
  columns: RecordColumn[];
}

export interface RecordSessionRow {
  session: Row;
  lead: Record<string, string>;
  values: Record<string, CellValue | null>;
  cells: Record<string, string>;
}

export interface RecordSummaryRow {
  label: 'Total' | 'Average' | 'Range';
  cells: Record<string, string>;
  notes: Record<string, string>;
}

export interface RecordBlock {
  label: string;
  rows: RecordSessionRow[];
  summaries: RecordSummaryRow[];
  difference: { label: string; cells: Record<string, string> } | null;
}

export interface SessionRecordTable {
  title: 'Session record';
  tableLabel: 'Sessions';
  scrollLabel: 'Scrollable sessions table';
  banner: string | null;
  meta: string[];
  notes: string[];
  leadColumns: string[];
  groups: RecordColumnGroup[];
  blocks: RecordBlock[];
  pndLines: string[];
}

export const PND_DISCLAIMER = 'PND describes non-overlap between phases; it is not a verdict on whether the change is desirable.';
const MINUS = '\u2212';

function columnsFor(tab: ComparisonTab, behavior: string): RecordColumn[] {
  const col = (title: string, format: Format, summaries: Summary[]): RecordColumn => ({ key: `${behavior}|${title}`, title, behavior, peer: false, format, summaries });
  switch (tab) {
    case 'intervals':
      return [col('Intervals scored', 'pairs', ['total']), col('% of intervals', 'pctIntervals', ['average', 'range'])];
    case 'frequency':
      return [col('Occurrences', 'whole', ['total', 'average', 'range']), col('Rate per minute', 'rate', ['average', 'range'])];
    case 'duration':
      return [
        col('Episodes', 'whole', ['total', 'average', 'range']), col('Total duration', 'time', ['total', 'average', 'range']),
        col('Average episode', 'time', ['average', 'range']), col('% of time', 'pctTime', ['average', 'range']),
      ];
    case 'latency':
      return [col('Trials', 'whole', ['total']), col('No response', 'whole', ['total']), col('Average latency', 'time', ['average', 'range']), col('Range', 'latencyRange', ['range'])];
    case 'abc':
      return [col('ABC events', 'whole', ['total', 'average', 'range'])];
  }
}

function format(kind: Format, value: CellValue, average = false): string {
  if (typeof value !== 'number') {
    if ('occurred' in value) return `${value.occurred} of ${value.scored}`;
    return value.shortest === value.longest ? minutesSeconds(value.shortest) : `${minutesSeconds(value.shortest)}–${minutesSeconds(value.longest)}`;
  }
  switch (kind) {
    case 'whole':
      return average ? value.toFixed(1) : String(value);
    case 'rate':
      return value.toFixed(2);
    case 'pctIntervals':
      return `${round1(value).toFixed(1)}%`;
    case 'pctTime':
      return `${Math.round(value)}%`;
    default:
      return minutesSeconds(value);
  }
}

/** One session's value for one column, or null when the session has none. */
function cellValue(tab: ComparisonTab, column: RecordColumn, session: Row, chart: ChartRow | undefined): CellValue | null {
  if (isManualSummary(session)) return null;
  const name = column.behavior;
  if (tab === 'intervals' || tab === 'frequency') {
    if (!chart) return null;
    const counts = (column.peer ? chart._peerCounts : chart._counts)[name] ?? null;
    const headline = chart[column.peer ? `${name}__peer` : name];
    if (column.title === 'Intervals scored') return counts && 'scored' in counts ? counts : null;
    if (column.title === 'Occurrences') return counts && 'total' in counts ? counts.total : null;
    return isNum(headline) ? headline : null;
  }
  if (tab === 'duration') {
    const m = durationMeasure(session, name);
    if (!m) return null;
    const v = { Episodes: m.episodes, 'Total duration': m.total, 'Average episode': m.avg, '% of time': m.pct }[column.title];
    return isNum(v) ? v : null;
  }
  if (tab === 'latency') {
    const s = latencySummary(session, name);
    if (!s) return null;
    if (column.title === 'Trials') return s.trials;
    if (column.title === 'No response') return s.noResponse;
    if (column.title === 'Average latency') return s.avg;
    return isNum(s.shortest) && isNum(s.longest) ? { shortest: s.shortest, longest: s.longest } : null;
  }
  return abcEventCount(session, name);
}

const numeric = (v: CellValue): number => (typeof v === 'number' ? v : 'occurred' in v ? v.occurred : v.shortest);
const sumOf = (values: readonly CellValue[]): number => values.reduce<number>((a, v) => a + numeric(v), 0);

function signed(kind: Format, difference: number): string {
  const text = format(kind, Math.abs(difference), true);
  if (text === format(kind, 0, true)) return text;
  return `${difference > 0 ? '+' : MINUS}${text}`;
}

const settingOf = (s: Row) => (isText(s.context) ? s.context.trim() : '');

export interface SessionRecordOptions {
  /** The behaviour chosen in the filter bar when there are four or more. */
  selectedBehavior?: string | null;
}

export function sessionRecordTable(
  tab: ComparisonTab,
  groups: readonly PhaseGroup[],
  behaviors: readonly string[],
  chartRows: readonly ChartRow[],
  showPeer: boolean,
  comparisons: readonly PhaseComparison[],
  options: SessionRecordOptions = {},
): SessionRecordTable {
  const sessions = groups.flatMap((g) => g.sessions);
  // Looked up once per cell: a list search here grows with the square of the sessions.
  const chartById = new Map<unknown, ChartRow>();
  for (const r of chartRows) if (!chartById.has(r.sessionId)) chartById.set(r.sessionId, r);
  const chartOf = (s: Row) => chartById.get(s.id);
  let shown = [...behaviors];
  let banner: string | null = null;
  if (behaviors.length >= 4) {
    const chosen = behaviors.find((b) => b === options.selectedBehavior) ?? behaviors[0];
    shown = [chosen];
    banner = `Showing ${chosen} · ${behaviors.length - 1} more behaviors. Select one in the filter bar to switch.`;
  }

  const columnGroups: RecordColumnGroup[] = [];
  for (const behavior of shown) {
    columnGroups.push({ title: behavior, behavior, peer: false, columns: columnsFor(tab, behavior) });
    if (showPeer && (tab === 'intervals' || tab === 'frequency')) {
      const headline = columnsFor(tab, behavior)[1];
      const hasPeer = sessions.some((s) => isNum(chartOf(s)?.[`${behavior}__peer`]));
      if (hasPeer) {
        const title = `${behavior} (peer)`;
        columnGroups.push({ title, behavior, peer: true, columns: [{ ...headline, key: `${behavior}|peer|${headline.title}`, peer: true }] });
      }
    }
  }
  const columns = columnGroups.flatMap((g) => g.columns);

  const settings = new Set(sessions.map(settingOf));
  const methods = new Set(sessions.map((s) => resolveMethodAlias(s.method)));
  const leadColumns = ['Observation', ...(settings.size > 1 ? ['Setting'] : []), ...(methods.size > 1 ? ['Method'] : []), 'Minutes observed'];
  const lead = (s: Row): Record<string, string> => {
    const chart = chartOf(s);
    const when = parseSessionDate(s.date);
    const date = when ? when.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' }) : '';
    const out: Record<string, string> = { Observation: chart?._time ? `${date} ${chart._time}` : date };
    if (settings.size > 1) out.Setting = settingOf(s);
    if (methods.size > 1) out.Method = methodLabel(s.method);
    out['Minutes observed'] = isManualSummary(s) ? '' : (observedSeconds(s) / 60).toFixed(1);
    return out;
  };

  const labels = phaseLabels(groups.map((g) => g.phase), () => 'Unassigned');
  const phased = groups.length > 1 || groups.some((g) => g.phase !== 'Unassigned');
  const averages: Record<string, number | null>[] = [];
  let anyRange = false;
  const blocks: RecordBlock[] = groups.map((group, g) => {
    const rows: RecordSessionRow[] = group.sessions.map((session) => {
      const values: Record<string, CellValue | null> = {};
      const cells: Record<string, string> = {};
      for (const c of columns) {
        values[c.key] = cellValue(tab, c, session, chartOf(session));
        cells[c.key] = values[c.key] === null ? '\u2014' : format(c.format, values[c.key]!);
      }
      return { session, lead: lead(session), values, cells };
    });
    const summaries: RecordSummaryRow[] = [];
    const average: Record<string, number | null> = {};
    if (phased || group.sessions.length >= 2) {
      const total: RecordSummaryRow = { label: 'Total', cells: {}, notes: {} };
      const avg: RecordSummaryRow = { label: 'Average', cells: {}, notes: {} };
      const range: RecordSummaryRow = { label: 'Range', cells: {}, notes: {} };
      for (const c of columns) {
        const present = rows.map((r) => r.values[c.key]).filter((v): v is CellValue => v !== null);
        average[c.key] = null;
        if (present.length === 0) continue;
        // A percent drawn from several interval methods has no single meaning to average.
        const mixed = tab === 'intervals' && c.format === 'pctIntervals' &&
          new Set(group.sessions.filter((s, i) => rows[i].values[c.key] !== null && isPercentOfIntervalsMethod(s.method)).map((s) => resolveMethodAlias(s.method))).size > 1;
        if (c.summaries.includes('total')) {
          if (c.format === 'pairs') {
            const pairs = present as { occurred: number; scored: number }[];
            total.cells[c.key] = format('pairs', { occurred: pairs.reduce((a, p) => a + p.occurred, 0), scored: pairs.reduce((a, p) => a + p.scored, 0) });
          } else total.cells[c.key] = format(c.format, sumOf(present));
        }
        if (c.summaries.includes('average')) {
          const mean = sumOf(present) / present.length;
          avg.cells[c.key] = mixed ? 'Methods differ' : format(c.format, mean, true);
          average[c.key] = mixed ? null : mean;
        }
        if (c.summaries.includes('range') && group.sessions.length >= 2) {
          const lows = present.map((v) => (typeof v === 'object' && 'shortest' in v ? v.shortest : numeric(v)));
          const highs = present.map((v) => (typeof v === 'object' && 'longest' in v ? v.longest : numeric(v)));
          const [lo, hi] = [Math.min(...lows), Math.max(...highs)];
          range.cells[c.key] = mixed ? 'Methods differ' : c.format === 'latencyRange' ? format(c.format, { shortest: lo, longest: hi }) : `${format(c.format, lo)}–${format(c.format, hi)}`;
        }
        const base = c.peer ? columns.find((x) => x.behavior === c.behavior && !x.peer && x.title === c.title)
          : c.title === 'No response' ? columns.find((x) => x.behavior === c.behavior && x.title === 'Trials') : undefined;
        if (base) {
          const m = rows.filter((r) => r.values[base.key] !== null).length;
          if (present.length < m) {
            const note = `Based on ${present.length} of ${m} observations`;
            for (const row of [total, avg]) if (row.cells[c.key] !== undefined) row.notes[c.key] = note;
          }
        }
      }
      summaries.push(total, avg);
      if (group.sessions.length >= 2) {
        summaries.push(range);
        anyRange = true;
      }
    }
    averages.push(average);
    let difference: RecordBlock['difference'] = null;
    if (g > 0) {
      const cells: Record<string, string> = {};
      for (const c of columns) {
        if (c.peer || !c.summaries.includes('average')) continue;
        const change = comparisons[g]?.fromPrevious?.[c.behavior];
        const now = average[c.key];
        const before = averages[g - 1][c.key];
        if (!change || change.notComparable || now == null || before == null) continue;
        cells[c.key] = signed(c.format, now - before);
      }
      difference = { label: `Difference from ${labels[g - 1]}`, cells };
    }
    return { label: labels[g], rows, summaries, difference };
  });

  const pndLines: string[] = [];
  for (const behavior of shown) {
    comparisons.forEach((c, g) => {
      const pnd = c.fromPrevious?.[behavior]?.pnd;
      if (g === 0 || c.phaseKind === 'baseline' || !isNum(pnd)) return;
      pndLines.push(`${behavior}: PND ${pnd}% (${labels[g - 1]} → ${labels[g]})`);
    });
  }
  if (pndLines.length) pndLines.push(PND_DISCLAIMER);

  const hasDifference = blocks.some((b) => b.difference && Object.keys(b.difference.cells).length > 0);
  const notes: string[] = [];
  if (tab === 'intervals') notes.push('Intervals scored shows intervals with the behavior out of all scored intervals.');
  if (tab === 'abc') notes.push('ABC events counts recorded entries. Zero means no entries were recorded, not necessarily that the behavior did not occur.');
  if (tab === 'latency') {
    notes.push('The Range column shows the shortest to longest latency within each observation.');
    if (anyRange) {
      notes.push('The Range summary row shows the lowest to highest value across observations; in the Range column, it shows the shortest to longest recorded latency across observations.');
    }
  } else if (anyRange) notes.push('Range shows the lowest to highest value across observations.');
  notes.push('Excludes pauses; session lengths elsewhere include pauses.');
  if ((tab === 'intervals' || tab === 'duration') && hasDifference) notes.push('Differences in % columns are in percentage points.');
  if (tab === 'latency' && sessions.some((s) => namedBehaviors(s.behaviors).length >= 2 && Array.isArray(s.latencyEntries) && s.latencyEntries.some((t) => (t as Row)?.noResponse === true))) {
    notes.push('For observations with two or more latency behaviors, trials without a response cannot be assigned to a behavior. Trials counts only trials with a response; No response shows a dash.');
  }

  const meta: string[] = [];
  if (methods.size === 1 && sessions.length > 0) meta.push(methodLabel(sessions[0].method));
  if (settings.size === 1 && settingOf(sessions[0] ?? {}) !== '') meta.push(settingOf(sessions[0]));
  meta.push(`${sessions.length} observations`);

  return {
    title: 'Session record', tableLabel: 'Sessions', scrollLabel: 'Scrollable sessions table',
    banner, meta, notes, leadColumns, groups: columnGroups, blocks, pndLines,
  };
}
