// The trend chart of a comparison tab: the per-session values of each
// behaviour over the phases, with the phase lines and their labels.
import { useMemo } from 'react';
import { isNum, type TabData } from './comparisonTabData';
import { minutesSeconds } from '../../domain/results/statistics';
import { FONT_FAMILY, GRID, INK, MUTED_INK } from '../exhibits';
import { TREND, trendLayout, trendSegments } from './comparisonCharts';
import { chartDescription, chartValueText, type DurationChartMeasure } from './tabs';

const MARKERS = ['circle', 'square', 'triangle', 'diamond'] as const;

function Marker({ kind, x, y, peer, r = 3.2 }: { kind: (typeof MARKERS)[number]; x: number; y: number; peer: boolean; r?: number }) {
  const fill = peer ? '#ffffff' : INK;
  const stroke = peer ? MUTED_INK : INK;
  if (kind === 'square') return <rect x={x - r} y={y - r} width={2 * r} height={2 * r} fill={fill} stroke={stroke} />;
  if (kind === 'triangle') return <polygon points={`${x},${y - r - 0.6} ${x - r - 0.4},${y + r} ${x + r + 0.4},${y + r}`} fill={fill} stroke={stroke} />;
  if (kind === 'diamond') return <polygon points={`${x},${y - r - 0.8} ${x + r + 0.8},${y} ${x},${y + r + 0.8} ${x - r - 0.8},${y}`} fill={fill} stroke={stroke} />;
  return <circle cx={x} cy={y} r={r} fill={fill} stroke={stroke} />;
}

export function TrendChart({ data, durationMeasure }: { data: TabData; durationMeasure: DurationChartMeasure }) {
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
