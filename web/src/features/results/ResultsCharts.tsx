// The charts of a recorded session: the target-versus-peer comparison and
// behaviour by activity, in SVG, every bar reachable by keyboard.
import { useState, type ReactNode } from 'react';
import { findMethod } from '../../data/records/methods';
import type { ActivityView, ComparisonChart } from '../../domain/results/summaries';
import { useRovingMarks } from './roving';
import { cut, Legend, PALETTE, PEER_FILL, TARGET_FILL } from './ResultsFigureParts';

export function ComparisonFigure({ chart, infos, regionTitle }: { chart: ComparisonChart; infos: { name: string; color: string }[]; regionTitle: string }) {
  const marks = useRovingMarks(chart.bars.length);
  const [hover, setHover] = useState<number | null>(null);
  const shownIndex = hover ?? marks.active;
  const bar = chart.bars[shownIndex];
  const fmt = (v: number) => (chart.unit === '/min' ? `${v.toFixed(1)}/min` : `${Math.round(v)}%`);
  const label = (i: number) => {
    const b = chart.bars[i];
    return [b.tooltip.title, `${chart.targetLabel} ${b.tooltip.target}`, b.tooltip.peer !== null ? `Peer ${b.tooltip.peer}` : null, b.tooltip.footer].filter(Boolean).join(', ');
  };
  const legend = chart.comparing
    ? [
        { label: chart.targetLabel, fill: TARGET_FILL },
        { label: 'Peer', fill: PEER_FILL },
      ]
    : [];
  const rateTicks = (max: number) => [0, 1, 2, 3, 4].map((k) => (max * k) / 4);

  let svg: ReactNode;
  if (chart.layout === 'rows') {
    const b = chart.bars[0];
    const rows = [{ label: chart.targetLabel, value: b.target, fill: chart.comparing ? TARGET_FILL : (infos[0]?.color ?? TARGET_FILL), drawn: true }];
    if (chart.comparing) rows.push({ label: 'Peer', value: b.peer ?? 0, fill: PEER_FILL, drawn: b.peerDrawn });
    const width = 640;
    const labelW = Math.max(64, width / 3 - 80);
    const plotW = width - labelW - 70;
    const max = chart.scaleMax || 1;
    const h = rows.length * 40 + 30;
    svg = (
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={chart.ariaLabel}>
        {(chart.unit === '/min' ? rateTicks(max) : [0, 25, 50, 75, 100].map((t) => (t * max) / 100)).map((t) => (
          <g key={t} aria-hidden="true">
            <line x1={labelW + (t / max) * plotW} x2={labelW + (t / max) * plotW} y1={4} y2={h - 22} className="cv-results-grid" />
            <text x={labelW + (t / max) * plotW} y={h - 6} textAnchor="middle" className="cv-results-tick">
              {chart.unit === '/min' ? fmtTick(t) : `${Math.round(t)}%`}
            </text>
          </g>
        ))}
        <g {...marks.props(0)} role="img" aria-label={label(0)} onMouseEnter={() => setHover(0)} onMouseLeave={() => setHover(null)} className="cv-results-mark">
          {rows.map((r, i) => (
            <g key={r.label}>
              <text x={labelW - 8} y={i * 40 + 26} textAnchor="end" className="cv-results-axis-label">
                {cut(r.label, Math.floor(labelW / 8))}
              </text>
              {r.drawn ? (
                <>
                  <rect x={labelW} y={i * 40 + 8} width={Math.max(1, (r.value / max) * plotW)} height={26} fill={r.fill} rx={3} />
                  <text x={labelW + (r.value / max) * plotW + 6} y={i * 40 + 26} className="cv-results-value-label">
                    {fmt(r.value)}
                  </text>
                </>
              ) : (
                <text x={labelW + 6} y={i * 40 + 26} className="cv-results-value-label">
                  too few intervals
                </text>
              )}
            </g>
          ))}
        </g>
      </svg>
    );
  } else {
    const n = chart.bars.length;
    const width = Math.max(420, 60 + n * (chart.comparing ? 150 : 90));
    const plotH = 180;
    const top = 20;
    const left = 48;
    const groupW = (width - left - 10) / n;
    const barW = Math.min(chart.comparing ? 60 : 64, groupW / (chart.comparing ? 2.6 : 1.6));
    const largest = chart.bars.reduce((m, b) => Math.max(m, b.target, b.peer ?? 0), 0);
    const max = chart.unit === '/min' ? niceMax(Math.max(chart.scaleMax, 1)) : Math.max(100, largest);
    const ticks = chart.unit === '/min' ? rateTicks(max) : [0, 25, 50, 75, 100];
    const y = (v: number) => top + plotH - (v / max) * plotH;
    const h = top + plotH + 44;
    svg = (
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={chart.ariaLabel}>
        {ticks.map((t) => (
          <g key={t} aria-hidden="true">
            <line x1={left} x2={width - 6} y1={y(t)} y2={y(t)} className="cv-results-grid" />
            <text x={left - 6} y={y(t) + 4} textAnchor="end" className="cv-results-tick">
              {chart.unit === '/min' ? fmtTick(t) : `${t}%`}
            </text>
          </g>
        ))}
        {chart.bars.map((b, i) => {
          const cx = left + groupW * i + groupW / 2;
          const own = infos.find((x) => x.name === b.name)?.color ?? TARGET_FILL;
          const bars = chart.comparing
            ? [
                { x: cx - barW - 2, v: b.target, fill: TARGET_FILL, drawn: true },
                { x: cx + 2, v: b.peer ?? 0, fill: PEER_FILL, drawn: b.peerDrawn },
              ]
            : [{ x: cx - barW / 2, v: b.target, fill: own, drawn: true }];
          return (
            <g key={b.name} {...marks.props(i)} role="img" aria-label={label(i)} className="cv-results-mark" onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)}>
              <rect x={left + groupW * i + 2} y={top} width={groupW - 4} height={plotH} className="cv-results-hit" />
              {bars.map((r, k) =>
                r.drawn ? (
                  <g key={k}>
                    <rect x={r.x} y={y(r.v)} width={barW} height={Math.max(1, top + plotH - y(r.v))} fill={r.fill} rx={2} />
                    <text x={r.x + barW / 2} y={y(r.v) - 4} textAnchor="middle" className="cv-results-value-label">
                      {fmt(r.v)}
                    </text>
                  </g>
                ) : (
                  <text key={k} x={r.x + barW / 2} y={top + plotH - 4} textAnchor="middle" className="cv-results-tick">
                    —
                  </text>
                ),
              )}
              <text x={cx} y={top + plotH + 18} textAnchor="middle" className="cv-results-axis-label">
                {cut(b.name, Math.max(6, Math.floor(groupW / 7.5)))}
              </text>
            </g>
          );
        })}
      </svg>
    );
  }
  return (
    <figure className="cv-results-figure">
      {!regionTitle.startsWith(chart.title) && <figcaption className="cv-results-chart-title">{chart.title}</figcaption>}
      <Legend items={legend} />
      {svg}
      {bar && (
        <p className="cv-results-detail" aria-hidden="true">
          <strong>{bar.tooltip.title}</strong> · {chart.targetLabel} {bar.tooltip.target}
          {bar.tooltip.peer !== null && ` · Peer ${bar.tooltip.peer}`}
          {bar.tooltip.footer && ` · ${bar.tooltip.footer}`}
        </p>
      )}
    </figure>
  );
}

const fmtTick = (t: number) => String(Math.round(t * 100) / 100);
/** A scale top a quarter of which is a readable step. */
function niceMax(v: number): number {
  const step = v / 4;
  const magnitude = 10 ** Math.floor(Math.log10(step));
  const nice = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= step) ?? step;
  return nice * 4;
}

function activityValueText(method: unknown, v: number): string {
  switch (findMethod(method)?.id) {
    case 'FREQUENCY':
      return `${v.toFixed(1)}/min`;
    case 'LATENCY':
      return `${v.toFixed(1)}s`;
    case 'DURATION':
      return `${Math.round(v)}%`;
    default:
      return `${v}%`;
  }
}

export function ActivityFigure({
  view,
  display,
  infos,
  method,
}: {
  view: ActivityView;
  display: Record<string, { activity: string; value: string; valueDetail: string }[]> | null;
  infos: { name: string; color: string }[];
  method: unknown;
}) {
  const cells = view.activities.flatMap((activity) => view.series.map((s) => ({ activity, series: s })));
  const marks = useRovingMarks(cells.length, view.series.length);
  const percent = !['FREQUENCY', 'LATENCY'].includes(String(findMethod(method)?.id));
  const largest = cells.reduce((m, c) => Math.max(m, c.series.byActivity[c.activity] ?? 0), 0);
  const max = percent ? Math.max(100, largest) : niceMax(Math.max(largest * 1.15, 1));
  const width = 640;
  const labelW = 170;
  const plotW = width - labelW - 90;
  const barH = 18;
  const groupH = view.series.length * (barH + 4) + 14;
  const h = view.activities.length * groupH + 8;
  const colorFor = (name: string) => infos.find((b) => b.name === name)?.color ?? PALETTE[0];
  const detail = (activity: string, name: string) => display?.[name]?.find((r) => r.activity === activity);
  return (
    <figure className="cv-results-figure">
      <Legend items={view.series.map((s) => ({ label: s.name, fill: colorFor(s.name) }))} />
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={view.title}>
        {view.activities.map((activity, a) => (
          <g key={activity}>
            <text x={labelW - 10} y={a * groupH + groupH / 2 + 2} textAnchor="end" className="cv-results-axis-label">
              {cut(activity, 22)}
            </text>
            {view.series.map((s, k) => {
              const index = a * view.series.length + k;
              const v = s.byActivity[activity];
              const y = a * groupH + 6 + k * (barH + 4);
              const d = detail(activity, s.name);
              const text = v == null ? '—' : activityValueText(method, v);
              return (
                <g key={s.name} {...marks.props(index)} role="img" className="cv-results-mark" aria-label={`${s.name}, ${activity}: ${v == null ? 'no value' : text}${d ? `, ${d.valueDetail}` : ''}`}>
                  <rect x={labelW} y={y} width={v == null ? 0 : Math.max(1, (v / max) * plotW)} height={barH} fill={colorFor(s.name)} rx={2} />
                  <text x={labelW + (v == null ? 0 : (v / max) * plotW) + 6} y={y + barH - 4} className="cv-results-value-label">
                    {text}
                    {d ? ` (${d.valueDetail})` : ''}
                  </text>
                </g>
              );
            })}
          </g>
        ))}
      </svg>
      {view.note && <p className="cv-results-note">{view.note}</p>}
    </figure>
  );
}
