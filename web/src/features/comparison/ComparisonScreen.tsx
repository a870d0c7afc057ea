// A student's sessions side by side: one tab per measure unit with the trend
// of the per-session values over the phases, the session record with its
// phase summaries and differences, the changes between neighbouring phases,
// the values by activity, and the data-only findings text under them all.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { COMPARE_WRITEUP } from '../../shared/buildFlags';
import type { Row } from '../../data/runtime';
import { sessionChartRow } from '../../domain/results/resultsRecord';
import { minutesSeconds } from '../../domain/results/statistics';
import { FONT_FAMILY, GRID, INK, MUTED_INK, niceTicks } from '../exhibits';
import { activityTable, tabSessions, type ActivityTable, type ComparisonTab } from './activityTable';
import { barCategories, byDate, countTicks, TREND, trendLayout, trendSegments, trendValue, type TrendSeries } from './comparisonCharts';
import { CompareWriteUp, CompareWriteUpEntry } from './CompareWriteUp';
import { behaviorsOf, conventionalCrossSessionNarrative } from './conventionalNarrative';
import { phaseLabels } from './crossSessionFindings';
import { phaseComparisons, phaseGroups, phaseValues, type Improvement, type PhaseComparison, type PhaseGroup } from '../../domain/results/phaseStatistics';
import { sessionRecordTable, type SessionRecordTable } from './sessionRecordTable';
import { barCategoryCaption, chartDescription, chartValueText, COMPARISON_TABS, type DurationChartMeasure } from './tabs';
import './comparison.css';

export const TAB_LABELS: Readonly<Record<ComparisonTab, string>> = {
  intervals: 'Intervals',
  frequency: 'Frequency',
  duration: 'Duration',
  latency: 'Latency',
  abc: 'ABC',
};
export const NO_TABS_TEXT = 'There are no scored sessions to compare yet. Record interval, frequency, duration, latency or ABC sessions to see them side by side.';

interface Props {
  studentId: string;
  studentName: string;
  /** The student's active sessions, in any order. */
  sessions: readonly Row[];
  onBack: () => void;
  backLabel: string;
  /** Opens a session's record (offered when only one session can be written up). */
  onOpenSession?: (sessionId: string) => void;
}

interface ViewChoices {
  tab: ComparisonTab | null;
  behavior: Partial<Record<ComparisonTab, string>>;
  peers: boolean;
  durationMeasure: DurationChartMeasure;
  direction: Improvement;
}

// What the practitioner chose stays for the student while the app runs, so
// going back to the sessions and opening the comparison again finds it as left.
const remembered = new Map<string, ViewChoices>();
const INITIAL_CHOICES: ViewChoices = { tab: null, behavior: {}, peers: true, durationMeasure: 'pct', direction: 'decrease' };

/** Phase kind of a session from its stored phase name: a baseline, an intervention, or not known. */
function withPhaseKind(session: Row): Row {
  const phase = typeof session.phase === 'string' ? session.phase.trim() : '';
  if (phase === '') return session;
  return { ...session, phaseKind: phase.toLowerCase() === 'baseline' ? 'baseline' : 'intervention' };
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A phase-level number in the tab's own format: percents, rates, times or counts. */
function levelText(tab: ComparisonTab, value: number): string {
  if (tab === 'intervals') return `${value.toFixed(1)}%`;
  if (tab === 'frequency') return `${value.toFixed(2)}/min`;
  if (tab === 'duration' || tab === 'latency') return minutesSeconds(value);
  return value.toFixed(1);
}
/** A change of level; between percents it is in percentage points and says so. */
function signedLevel(tab: ComparisonTab, value: number): string {
  const write = (v: number) => (tab === 'intervals' ? `${v.toFixed(1)} points` : levelText(tab, v));
  const text = write(Math.abs(value));
  if (text === write(0)) return text;
  return `${value > 0 ? '+' : '\u2212'}${text}`;
}

interface TabData {
  tab: ComparisonTab;
  sessions: Row[];
  groups: PhaseGroup[];
  behaviors: string[];
  shown: string[];
  comparisons: PhaseComparison[];
  record: SessionRecordTable;
  activity: ActivityTable;
  series: TrendSeries[];
  hasPeer: boolean;
}

function tabData(tab: ComparisonTab, all: readonly Row[], choices: ViewChoices): TabData {
  const sessions = tabSessions(tab, all);
  const groups = phaseGroups(sessions);
  const behaviors = behaviorsOf(sessions);
  const chosen = behaviors.find((b) => b === choices.behavior[tab]) ?? behaviors[0];
  const shown = behaviors.length >= 4 ? [chosen] : behaviors;
  const values = Object.fromEntries(behaviors.map((b) => [b, phaseValues(sessions, b)]));
  const comparisons = phaseComparisons(groups, values, behaviors, { direction: choices.direction });
  const chartRows = sessions.map((s, i) => sessionChartRow(s, behaviors, i));
  const peerTab = COMPARISON_TABS.find((t) => t.tab === tab)?.peer === true;
  const hasPeer = peerTab && chartRows.some((r) => r && behaviors.some((b) => isNum(r[`${b}__peer`])));
  const showPeer = hasPeer && choices.peers;
  const record = sessionRecordTable(tab, groups, behaviors, chartRows.filter((r) => r !== null), showPeer, comparisons, { selectedBehavior: chosen });
  const activity = activityTable(tab, sessions, shown, showPeer);
  const series: TrendSeries[] = [];
  for (const behavior of shown) {
    series.push({ behavior, peer: false, values: sessions.map((s, i) => trendValue(tab, s, chartRows[i], behavior, false, choices.durationMeasure)) });
    if (showPeer) {
      const peer = sessions.map((s, i) => trendValue(tab, s, chartRows[i], behavior, true, choices.durationMeasure));
      if (peer.some(isNum)) series.push({ behavior, peer: true, values: peer });
    }
  }
  return { tab, sessions, groups, behaviors, shown, comparisons, record, activity, series, hasPeer };
}

interface Prepared {
  ordered: Row[];
  tabs: ComparisonTab[];
  /** Tab data by tab and choices, so going back and opening the comparison again does not work it all out afresh. */
  tabData: Map<string, TabData>;
  findings: Map<string, string>;
}

// Kept per list of sessions: the hub hands over a new list whenever a session changes.
const preparedFor = new WeakMap<readonly Row[], Prepared>();

function prepare(sessions: readonly Row[]): Prepared {
  const known = preparedFor.get(sessions);
  if (known) return known;
  const ordered = byDate(sessions).map(withPhaseKind);
  const tabs = COMPARISON_TABS.map((t) => t.tab).filter((t) => tabSessions(t, ordered).length > 0);
  const prepared = { ordered, tabs, tabData: new Map<string, TabData>(), findings: new Map<string, string>() };
  preparedFor.set(sessions, prepared);
  return prepared;
}

function cachedTabData(prepared: Prepared, tab: ComparisonTab, choices: ViewChoices): TabData {
  const key = JSON.stringify([tab, choices.behavior[tab] ?? null, choices.peers, choices.durationMeasure, choices.direction]);
  let data = prepared.tabData.get(key);
  if (!data) {
    data = tabData(tab, prepared.ordered, choices);
    prepared.tabData.set(key, data);
  }
  return data;
}

export default function ComparisonScreen({ studentId, studentName, sessions, onBack, backLabel, onOpenSession }: Props) {
  const [writeUpOpen, setWriteUpOpen] = useState(false);
  const [choices, setChoices] = useState<ViewChoices>(() => remembered.get(studentId) ?? INITIAL_CHOICES);
  useEffect(() => void remembered.set(studentId, choices), [studentId, choices]);
  const prepared = useMemo(() => prepare(sessions), [sessions]);
  const { ordered, tabs } = prepared;
  const tab = tabs.find((t) => t === choices.tab) ?? tabs[0] ?? null;
  const data = useMemo(() => (tab ? cachedTabData(prepared, tab, choices) : null), [prepared, tab, choices]);
  // The findings read every session of every lane: they follow once the tables are on screen.
  const [findings, setFindings] = useState<string | null>(() => prepared.findings.get(studentName) ?? null);
  useEffect(() => {
    const known = prepared.findings.get(studentName);
    if (known !== undefined) {
      setFindings(known);
      return;
    }
    setFindings(null);
    const timer = setTimeout(() => {
      let text: string;
      try {
        text = conventionalCrossSessionNarrative({ studentName, sessions: ordered });
      } catch (error) {
        text = error instanceof Error ? error.message : String(error);
      }
      prepared.findings.set(studentName, text);
      setFindings(text);
    }, 0);
    return () => clearTimeout(timer);
  }, [prepared, ordered, studentName]);
  const choose = (patch: Partial<ViewChoices>) => setChoices((c) => ({ ...c, ...patch }));

  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  // Escape goes back to where the comparison was opened, unless an open menu or dialog takes it.
  const back = useRef(onBack);
  back.current = onBack;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (e.target instanceof Element && e.target.closest('[role="dialog"], [role="alertdialog"], [role="menu"], select, .cv-compare-writeup')) return;
      e.preventDefault();
      back.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <section className="cv-compare" aria-labelledby="cv-compare-title" data-writeup-open={writeUpOpen || undefined}>
      <header className="cv-destination-head cv-compare-head">
        <button type="button" className="cv-button" onClick={onBack}>
          ← {backLabel}
        </button>
        <h2 id="cv-compare-title" ref={heading} tabIndex={-1}>
          Compare sessions
        </h2>
        {data && <p className="cv-muted">{data.record.meta.join(' · ')}</p>}
        {COMPARE_WRITEUP && <CompareWriteUpEntry sessions={ordered} charted={tabs.length > 0} open={writeUpOpen} onOpen={() => setWriteUpOpen(true)} onOpenSession={onOpenSession} />}
      </header>
      {tab === null || data === null ? (
        <p className="cv-muted">{NO_TABS_TEXT}</p>
      ) : (
        <>
          <TabList tabs={tabs} current={tab} onChoose={(t) => choose({ tab: t })} />
          <div role="tabpanel" id={`cv-compare-panel-${tab}`} aria-labelledby={`cv-compare-tab-${tab}`} className="cv-compare-panel">
            <FilterBar data={data} choices={choices} onChoose={choose} />
            <TrendChart data={data} durationMeasure={choices.durationMeasure} />
            <RecordTable table={data.record} />
            <PhaseChanges data={data} direction={choices.direction} />
            <ActivitySection data={data} />
          </div>
        </>
      )}
      <section className="cv-compare-section" aria-labelledby="cv-compare-findings">
        <h3 id="cv-compare-findings">Findings</h3>
        <div className="cv-compare-findings" aria-busy={findings === null}>
          {findings === null ? <p className="cv-muted">Writing the findings…</p> : findings.split(/\n{2,}/).map((p, i) => <p key={i}>{p}</p>)}
        </div>
      </section>
      {COMPARE_WRITEUP && writeUpOpen && (
        <CompareWriteUp
          studentId={studentId}
          studentName={studentName}
          sessions={ordered}
          onClose={() => {
            setWriteUpOpen(false);
            requestAnimationFrame(() => document.querySelector<HTMLElement>('.cv-compare-writeup-open')?.focus());
          }}
        />
      )}
    </section>
  );
}

function TabList({ tabs, current, onChoose }: { tabs: ComparisonTab[]; current: ComparisonTab; onChoose: (tab: ComparisonTab) => void }) {
  const refs = useRef<Partial<Record<ComparisonTab, HTMLButtonElement | null>>>({});
  const onKeyDown = (e: ReactKeyboardEvent) => {
    const at = tabs.indexOf(current);
    const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    const tab = tabs[(next + tabs.length) % tabs.length];
    onChoose(tab);
    refs.current[tab]?.focus();
  };
  return (
    <div role="tablist" aria-label="Measure" className="cv-compare-tabs" onKeyDown={onKeyDown}>
      {tabs.map((t) => (
        <button
          key={t}
          ref={(el) => void (refs.current[t] = el)}
          type="button"
          role="tab"
          id={`cv-compare-tab-${t}`}
          aria-selected={t === current}
          aria-controls={`cv-compare-panel-${t}`}
          tabIndex={t === current ? 0 : -1}
          className="cv-compare-tab"
          onClick={() => onChoose(t)}
        >
          {TAB_LABELS[t]}
        </button>
      ))}
    </div>
  );
}

function FilterBar({ data, choices, onChoose }: { data: TabData; choices: ViewChoices; onChoose: (patch: Partial<ViewChoices>) => void }) {
  const { tab } = data;
  const showDirection = data.comparisons.length > 1;
  if (data.behaviors.length < 4 && !data.hasPeer && tab !== 'duration' && !showDirection) return null;
  return (
    <div className="cv-compare-filters" role="group" aria-label="Filters">
      {data.behaviors.length >= 4 && (
        <label>
          Behavior{' '}
          <select value={data.shown[0]} onChange={(e) => onChoose({ behavior: { ...choices.behavior, [tab]: e.target.value } })}>
            {data.behaviors.map((b) => (
              <option key={b} value={b}>
                {b}
              </option>
            ))}
          </select>
        </label>
      )}
      {tab === 'duration' && (
        <label>
          Chart{' '}
          <select value={choices.durationMeasure} onChange={(e) => onChoose({ durationMeasure: e.target.value as DurationChartMeasure })}>
            <option value="pct">% of time</option>
            <option value="total">Total duration</option>
            <option value="avg">Average episode</option>
          </select>
        </label>
      )}
      {data.hasPeer && (
        <label>
          <input type="checkbox" checked={choices.peers} onChange={(e) => onChoose({ peers: e.target.checked })} /> Peers
        </label>
      )}
      {showDirection && (
        <label>
          Improvement is{' '}
          <select value={choices.direction} onChange={(e) => onChoose({ direction: e.target.value as Improvement })}>
            <option value="decrease">a decrease</option>
            <option value="increase">an increase</option>
          </select>
        </label>
      )}
    </div>
  );
}

const MARKERS = ['circle', 'square', 'triangle', 'diamond'] as const;

function Marker({ kind, x, y, peer, r = 3.2 }: { kind: (typeof MARKERS)[number]; x: number; y: number; peer: boolean; r?: number }) {
  const fill = peer ? '#ffffff' : INK;
  const stroke = peer ? MUTED_INK : INK;
  if (kind === 'square') return <rect x={x - r} y={y - r} width={2 * r} height={2 * r} fill={fill} stroke={stroke} />;
  if (kind === 'triangle') return <polygon points={`${x},${y - r - 0.6} ${x - r - 0.4},${y + r} ${x + r + 0.4},${y + r}`} fill={fill} stroke={stroke} />;
  if (kind === 'diamond') return <polygon points={`${x},${y - r - 0.8} ${x + r + 0.8},${y} ${x},${y + r + 0.8} ${x - r - 0.8},${y}`} fill={fill} stroke={stroke} />;
  return <circle cx={x} cy={y} r={r} fill={fill} stroke={stroke} />;
}

function TrendChart({ data, durationMeasure }: { data: TabData; durationMeasure: DurationChartMeasure }) {
  const { tab, groups, series } = data;
  const percent = tab === 'intervals' || (tab === 'duration' && durationMeasure === 'pct');
  const layout = useMemo(() => trendLayout(groups, series, percent ? 100 : undefined, tab === 'abc'), [groups, series, percent, tab]);
  const description = chartDescription(tab, durationMeasure);
  const tickText = (v: number) => (percent ? `${v}%` : tab === 'duration' || tab === 'latency' ? minutesSeconds(v) : String(v));
  const many = data.sessions.length > 60;
  const titleId = `cv-compare-trend-${tab}`;
  return (
    <figure className="cv-compare-figure" aria-labelledby={titleId}>
      <figcaption id={titleId}>
        <strong>Over time</strong>
        {description && <span className="cv-muted"> {description}</span>}
      </figcaption>
      <svg viewBox={`0 0 ${TREND.width} ${TREND.height}`} className="cv-compare-svg" role="img" aria-label={`${description || 'ABC events per session.'} ${data.sessions.length} observations in ${groups.length} phases.`} fontFamily={FONT_FAMILY}>
        <rect x={0} y={0} width={TREND.width} height={TREND.height} fill="#ffffff" />
        {layout.ticks.map((t) => (
          <g key={t.value}>
            <line x1={TREND.left} x2={TREND.right} y1={layout.y(t.value)} y2={layout.y(t.value)} stroke={GRID} strokeWidth={0.6} />
            <text x={TREND.left - 6} y={layout.y(t.value) + 3.5} fontSize={10} textAnchor="end" fill={INK}>
              {tickText(t.value)}
            </text>
          </g>
        ))}
        <line x1={TREND.left} x2={TREND.right} y1={TREND.bottom} y2={TREND.bottom} stroke={INK} />
        <line x1={TREND.left} x2={TREND.left} y1={TREND.top} y2={TREND.bottom} stroke={INK} />
        {layout.boundaries.map((x, i) => (
          <line key={i} x1={x} x2={x} y1={TREND.top - 12} y2={TREND.bottom} stroke={INK} strokeDasharray="4 3" />
        ))}
        {layout.phaseLabels.map((p, i) => (
          <text key={i} x={p.x} y={TREND.top - 16} fontSize={11} fontWeight={600} textAnchor="middle" fill={INK}>
            {p.width < p.label.length * 6 ? '' : p.label}
          </text>
        ))}
        {layout.dateLabels.map((d, i) => (
          <text key={i} x={d.x} y={TREND.bottom + 16} fontSize={10} textAnchor="middle" fill={INK}>
            {d.label}
          </text>
        ))}
        {series.map((s, k) => {
          const kind = MARKERS[data.shown.indexOf(s.behavior) % MARKERS.length];
          const stroke = s.peer ? MUTED_INK : INK;
          return (
            <g key={`${s.behavior}${s.peer ? '-peer' : ''}`}>
              {trendSegments(groups, s.values).map((run, r) => (
                <polyline
                  key={r}
                  fill="none"
                  stroke={stroke}
                  strokeWidth={1.4}
                  strokeDasharray={s.peer ? '5 3' : k % 2 === 1 ? '1 0' : undefined}
                  points={run.map((i) => `${layout.xs[i]},${layout.y(s.values[i] as number)}`).join(' ')}
                />
              ))}
              {/* Markers tell the behaviours apart; with many sessions they shrink and drop their tooltips, the table has the values. */}
              {s.values.map((v, i) =>
                !isNum(v) ? null : many ? (
                  <Marker key={i} kind={kind} x={layout.xs[i]} y={layout.y(v)} peer={s.peer} r={1.7} />
                ) : (
                  <g key={i}>
                    <title>{`${s.behavior}${s.peer ? ' (peer)' : ''}: ${chartValueText(tab, v, { tooltip: true, durationMeasure })}`}</title>
                    <Marker kind={kind} x={layout.xs[i]} y={layout.y(v)} peer={s.peer} />
                  </g>
                ),
              )}
            </g>
          );
        })}
      </svg>
      {series.length > 1 && (
        <ul className="cv-compare-legend" aria-label="Legend">
          {series.map((s) => (
            <li key={`${s.behavior}${s.peer ? '-peer' : ''}`} data-peer={s.peer || undefined}>
              <svg width={26} height={12} aria-hidden="true">
                <line x1={1} x2={25} y1={6} y2={6} stroke={s.peer ? MUTED_INK : INK} strokeWidth={1.4} strokeDasharray={s.peer ? '5 3' : undefined} />
                <Marker kind={MARKERS[data.shown.indexOf(s.behavior) % MARKERS.length]} x={13} y={6} peer={s.peer} />
              </svg>
              {s.peer ? `${s.behavior} (peer)` : s.behavior}
            </li>
          ))}
        </ul>
      )}
    </figure>
  );
}

function RecordTable({ table }: { table: SessionRecordTable }) {
  const columns = table.groups.flatMap((g) => g.columns);
  const width = table.leadColumns.length + columns.length;
  const phased = table.blocks.length > 1 || table.blocks.some((b) => b.label !== 'Unassigned');
  const rest = table.leadColumns.slice(1);
  return (
    <section className="cv-compare-section" aria-labelledby="cv-compare-record">
      <h3 id="cv-compare-record">{table.title}</h3>
      {table.banner && <p className="cv-compare-banner">{table.banner}</p>}
      {table.notes.length > 0 && (
        <ul className="cv-compare-notes">
          {table.notes.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
      )}
      <div className="cv-compare-scroll" role="region" aria-label={table.scrollLabel} tabIndex={0}>
        <table className="cv-compare-table" aria-label={table.tableLabel}>
          <thead>
            <tr>
              {table.leadColumns.map((c) => (
                <th key={c} scope="col" rowSpan={2}>
                  {c}
                </th>
              ))}
              {table.groups.map((g) => (
                <th key={g.title} scope="colgroup" colSpan={g.columns.length} className="cv-compare-group">
                  {g.title}
                </th>
              ))}
            </tr>
            <tr>
              {columns.map((c) => (
                <th key={c.key} scope="col" className="cv-num">
                  {c.title}
                </th>
              ))}
            </tr>
          </thead>
          {table.blocks.map((block, b) => (
            <tbody key={b}>
              {phased && (
                <tr className="cv-compare-phase">
                  <th scope="rowgroup" colSpan={width}>
                    {block.label}
                  </th>
                </tr>
              )}
              {block.rows.map((row, r) => (
                <tr key={r}>
                  <th scope="row">{row.lead.Observation}</th>
                  {rest.map((c) => (
                    <td key={c}>{row.lead[c]}</td>
                  ))}
                  {columns.map((c) => (
                    <td key={c.key} className="cv-num">
                      {row.cells[c.key]}
                    </td>
                  ))}
                </tr>
              ))}
              {block.summaries.map((s) => (
                <tr key={s.label} className="cv-compare-summary">
                  <th scope="row" colSpan={table.leadColumns.length}>
                    {s.label}
                  </th>
                  {columns.map((c) => (
                    <td key={c.key} className="cv-num">
                      {s.cells[c.key] ?? ''}
                      {s.notes[c.key] && <span className="cv-compare-cell-note">{s.notes[c.key]}</span>}
                    </td>
                  ))}
                </tr>
              ))}
              {block.difference && (
                <tr className="cv-compare-difference">
                  <th scope="row" colSpan={table.leadColumns.length}>
                    {block.difference.label}
                  </th>
                  {columns.map((c) => (
                    <td key={c.key} className="cv-num">
                      {block.difference!.cells[c.key] ?? ''}
                    </td>
                  ))}
                </tr>
              )}
            </tbody>
          ))}
        </table>
      </div>
      {table.pndLines.length > 0 && (
        <ul className="cv-compare-pnd">
          {table.pndLines.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

const DIRECTION_WORDS = { increase: 'increase', decrease: 'decrease', stable: 'stable' } as const;

function PhaseChanges({ data, direction }: { data: TabData; direction: Improvement }) {
  const { tab, comparisons, shown } = data;
  if (comparisons.length < 2) return null;
  const labels = phaseLabels(comparisons.map((c) => c.phase), () => 'Unassigned');
  const rows: { key: string; behavior: string; from: string; to: string; level: string; trend: string; pnd: string }[] = [];
  for (const behavior of shown) {
    comparisons.forEach((c, g) => {
      if (g === 0) return;
      const change = c.fromPrevious?.[behavior];
      const before = comparisons[g - 1].behaviors[behavior]?.regression?.direction ?? 'too few sessions';
      const now = c.behaviors[behavior]?.regression?.direction ?? 'too few sessions';
      const trend = `${labels[g - 1]}: ${before}; ${labels[g]}: ${now}`;
      let level = 'No values in one of the phases';
      let pnd = '—';
      if (change?.notComparable) level = 'Not comparable: the phases were measured differently';
      else if (change?.levelChange) {
        const l = change.levelChange;
        const pct = isNum(l.percentChange) ? ` (${l.percentChange > 0 ? '+' : l.percentChange < 0 ? '\u2212' : ''}${Math.abs(Math.round(l.percentChange))}%)` : '';
        level = `${levelText(tab, l.phaseALevel)} to ${levelText(tab, l.phaseBLevel)}: ${signedLevel(tab, l.change)}${pct}, ${DIRECTION_WORDS[l.direction]}`;
      }
      if (isNum(change?.pnd)) pnd = `${change!.pnd}%`;
      rows.push({ key: `${behavior}|${g}`, behavior, from: labels[g - 1], to: labels[g], level, trend, pnd });
    });
  }
  return (
    <section className="cv-compare-section" aria-labelledby="cv-compare-changes">
      <h3 id="cv-compare-changes">Changes between phases</h3>
      <p className="cv-muted">
        Level compares the last three values of a phase with the first three of the next. PND counts values of the later phase beyond every value of the
        earlier one, taking {direction === 'decrease' ? 'a decrease' : 'an increase'} as improvement.
      </p>
      <div className="cv-compare-scroll">
        <table className="cv-compare-table" aria-labelledby="cv-compare-changes">
          <thead>
            <tr>
              {shown.length > 1 && <th scope="col">Behavior</th>}
              <th scope="col">Phases</th>
              <th scope="col">Level change</th>
              <th scope="col">Trend</th>
              <th scope="col" className="cv-num">
                PND
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.key}>
                {shown.length > 1 && <td>{r.behavior}</td>}
                <th scope="row">
                  {r.from} → {r.to}
                </th>
                <td>{r.level}</td>
                <td>{r.trend}</td>
                <td className="cv-num">{r.pnd}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function ActivitySection({ data }: { data: TabData }) {
  const { activity: table, tab, shown } = data;
  const groups = shown.map((behavior) => ({ behavior, columns: table.columns.filter((c) => c.behavior === behavior) }));
  const columns = groups.flatMap((g) => g.columns);
  const settings = [...new Set(table.rows.map((r) => r.setting))];
  const withMethod = table.rows.some((r) => r.method !== null);
  const lead = ['Activity', ...(withMethod ? ['Method'] : []), 'Observations', 'Total minutes observed'];
  const grouped = tab !== 'abc';
  return (
    <section className="cv-compare-section" aria-labelledby="cv-compare-activity">
      <h3 id="cv-compare-activity">{table.title}</h3>
      <ul className="cv-compare-notes">
        {table.notes.map((n) => (
          <li key={n}>{n}</li>
        ))}
      </ul>
      <div className="cv-compare-scroll">
        <table className="cv-compare-table" aria-labelledby="cv-compare-activity">
          <thead>
            <tr>
              {lead.map((c) => (
                <th key={c} scope="col" rowSpan={grouped ? 2 : 1} className={c === 'Activity' || c === 'Method' ? undefined : 'cv-num'}>
                  {c}
                </th>
              ))}
              {grouped
                ? groups.map((g) => (
                    <th key={g.behavior} scope="colgroup" colSpan={g.columns.length} className="cv-compare-group">
                      {g.behavior}
                    </th>
                  ))
                : columns.map((c) => (
                    <th key={c.key} scope="col" className="cv-num">
                      {c.title}
                    </th>
                  ))}
            </tr>
            {grouped && (
              <tr>
                {columns.map((c) => (
                  <th key={c.key} scope="col" className="cv-num">
                    {c.title}
                  </th>
                ))}
              </tr>
            )}
          </thead>
          {settings.map((setting) => (
            <tbody key={setting}>
              {settings.length > 1 && (
                <tr className="cv-compare-phase">
                  <th scope="rowgroup" colSpan={lead.length + columns.length}>
                    {setting}
                  </th>
                </tr>
              )}
              {table.rows
                .filter((r) => r.setting === setting)
                .map((r) => (
                  <tr key={r.activity}>
                    <th scope="row">{r.label}</th>
                    {withMethod && <td>{r.method ?? ''}</td>}
                    <td className="cv-num">{r.observations}</td>
                    <td className="cv-num">{r.totalMinutes.toFixed(1)}</td>
                    {columns.map((c) => (
                      <td key={c.key} className="cv-num">
                        {r.cells[c.key]?.text ?? ''}
                      </td>
                    ))}
                  </tr>
                ))}
            </tbody>
          ))}
        </table>
      </div>
      <ActivityChart data={data} />
    </section>
  );
}

const BAR_AXIS_TITLES: Readonly<Record<ComparisonTab, string>> = Object.fromEntries(COMPARISON_TABS.map((t) => [t.tab, t.barAxisTitle])) as Record<ComparisonTab, string>;
const BAR_FILLS = [INK, '#8c857c', '#c4beb5', '#5d5850'];

function ActivityChart({ data }: { data: TabData }) {
  const { tab, shown, activity } = data;
  const categories = barCategories(activity, shown);
  if (categories.length === 0 || !categories.some((c) => c.values.some((v) => isNum(v.value)))) return null;
  const percent = tab === 'intervals' || tab === 'duration';
  const highest = Math.max(0, ...categories.flatMap((c) => c.values.map((v) => v.value ?? 0)));
  const { max, ticks } = percent ? niceTicks(100, 5, 100) : tab === 'abc' ? countTicks(highest) : niceTicks(highest, 5);
  const bar = shown.length > 1 ? 22 : 34;
  const groupWidth = Math.max(96, shown.length * bar + 28);
  const left = 58;
  const width = Math.max(520, left + categories.length * groupWidth + 16);
  const top = 16;
  const bottom = 190;
  const height = 242;
  const y = (v: number) => bottom - (Math.max(0, v) / max) * (bottom - top);
  const title = BAR_AXIS_TITLES[tab];
  const valueText = (v: number) => (tab === 'duration' ? `${Math.round(v)}%` : tab === 'latency' ? minutesSeconds(v) : chartValueText(tab, v));
  const tickText = (v: number) => (percent ? `${v}%` : tab === 'latency' ? minutesSeconds(v) : String(v));
  return (
    <figure className="cv-compare-figure">
      <div className="cv-compare-scroll">
        <svg viewBox={`0 0 ${width} ${height}`} width={width} className="cv-compare-bars" role="img" aria-label={`${title} by setting and activity.`} fontFamily={FONT_FAMILY}>
          <rect x={0} y={0} width={width} height={height} fill="#ffffff" />
          {ticks.map((t) => (
            <g key={t.value}>
              <line x1={left} x2={width - 8} y1={y(t.value)} y2={y(t.value)} stroke={GRID} strokeWidth={0.6} />
              <text x={left - 6} y={y(t.value) + 3.5} fontSize={10} textAnchor="end" fill={INK}>
                {tickText(t.value)}
              </text>
            </g>
          ))}
          <text x={12} y={(top + bottom) / 2} fontSize={10.5} textAnchor="middle" transform={`rotate(-90 12 ${(top + bottom) / 2})`} fill={INK}>
            {title}
          </text>
          <line x1={left} x2={width - 8} y1={bottom} y2={bottom} stroke={INK} />
          {categories.map((c, i) => {
            const x0 = left + i * groupWidth + (groupWidth - shown.length * bar) / 2;
            return (
              <g key={`${c.setting}|${c.label}|${i}`}>
                {c.values.map((v, k) =>
                  isNum(v.value) ? (
                    <g key={v.behavior}>
                      <title>{`${v.behavior}, ${c.label}: ${chartValueText(tab, v.value, { tooltip: true })}`}</title>
                      <rect x={x0 + k * bar + 2} y={y(v.value)} width={bar - 4} height={bottom - y(v.value)} fill={BAR_FILLS[k % BAR_FILLS.length]} />
                      <text x={x0 + k * bar + bar / 2} y={y(v.value) - 4} fontSize={9.5} textAnchor="middle" fill={INK}>
                        {valueText(v.value)}
                      </text>
                    </g>
                  ) : null,
                )}
                <text x={left + i * groupWidth + groupWidth / 2} y={bottom + 16} fontSize={10.5} textAnchor="middle" fill={INK}>
                  {c.label.length * 5.6 > groupWidth ? `${c.label.slice(0, Math.floor(groupWidth / 5.6) - 1)}…` : c.label}
                </text>
                <text x={left + i * groupWidth + groupWidth / 2} y={bottom + 30} fontSize={9.5} textAnchor="middle" fill={MUTED_INK}>
                  {barCategoryCaption(tab, c.minutes, c.observations)}
                </text>
              </g>
            );
          })}
        </svg>
      </div>
      {shown.length > 1 && (
        <ul className="cv-compare-legend" aria-label="Legend">
          {shown.map((b, k) => (
            <li key={b}>
              <svg width={12} height={12} aria-hidden="true">
                <rect x={1} y={1} width={10} height={10} fill={BAR_FILLS[k % BAR_FILLS.length]} />
              </svg>
              {b}
            </li>
          ))}
        </ul>
      )}
    </figure>
  );
}

