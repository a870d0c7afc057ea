// The parts of the comparison under its tabs: the tab list, the filter bar,
// the session record, the changes between phases and the values by activity.
import { useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { isNum, levelText, signedLevel, TAB_LABELS, type TabData, type ViewChoices } from './comparisonTabData';
import { minutesSeconds } from '../../domain/results/statistics';
import { FONT_FAMILY, GRID, INK, MUTED_INK, niceTicks } from '../exhibits';
import type { ComparisonTab } from './activityTable';
import { barCategories, countTicks } from './comparisonCharts';
import { phaseLabels } from './crossSessionFindings';
import type { Improvement } from '../../domain/results/phaseStatistics';
import type { SessionRecordTable } from './sessionRecordTable';
import { barCategoryCaption, chartValueText, COMPARISON_TABS, type DurationChartMeasure } from './tabs';

export function TabList({ tabs, current, onChoose }: { tabs: ComparisonTab[]; current: ComparisonTab; onChoose: (tab: ComparisonTab) => void }) {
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

export function FilterBar({ data, choices, onChoose }: { data: TabData; choices: ViewChoices; onChoose: (patch: Partial<ViewChoices>) => void }) {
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

export function RecordTable({ table }: { table: SessionRecordTable }) {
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

export function PhaseChanges({ data, direction }: { data: TabData; direction: Improvement }) {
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

export function ActivitySection({ data }: { data: TabData }) {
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
