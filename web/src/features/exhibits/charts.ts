// The figures a document can carry for one session: the episode timeline,
// response latency by trial, the ABC bar chart, reported behaviour measures
// and behaviour by activity. Each is a function of the session's results
// record returning a self-contained SVG text, or null when the session has
// nothing for it to show.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { orderedTrials } from '../exports';
import { durationShort, percentText, rateText, secondsText } from '../../domain/results/findings/wording';
import { resolveMethodAlias } from '../../data/records/methods';
import { type BehaviorProfile, type ProfileSide, abcTagProfile } from './abcProfile';
import { activityChartLabel, behaviorsOf, breakdownPercent, configOf, observedOf, sessionActivityBreakdown } from './breakdown';
import {
  AXIS_TITLE_SIZE, GRID, MUTED_INK, PLOT, TICK_LABEL_SIZE, type Tick, chartSvg, clockLabel, escapeSvgText, estimateTextWidth, fitText,
  fitTextMiddle, labelColumnWidth, lineSvg, niceTicks, rectSvg, textAttributes, textSvg, valueAxis, verticalAxis,
} from './primitives';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const objects = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isObject) : []);
/** The baseline of a text vertically centred on y. */
const middle = (y: number, size: number) => y + size * 0.35;

// Episode timeline

const LANE_PITCH = 26;
const BAR_HEIGHT = 14;

/** Steps of the session-time axis: the first that gives at most five ticks. */
export function timelineTicks(total: number): number[] {
  const step = [60, 120, 300, 600, 900].find((s) => total / s <= 5) ?? 900;
  const ticks: number[] = [];
  for (let t = 0; t <= total; t += step) ticks.push(t);
  if (ticks[ticks.length - 1] !== total) ticks.push(total);
  return ticks;
}

interface Episode {
  key: string;
  name: string;
  start: number;
  end: number;
}

function completedEpisodes(results: Row): Episode[] {
  const out: Episode[] = [];
  for (const e of objects(results.durationEntries)) {
    if (!isNum(e.endElapsed)) continue;
    const name = isText(e.behaviorName) ? e.behaviorName : '';
    const duration = isNum(e.duration) ? e.duration : 0;
    const start = isNum(e.startElapsed) ? e.startElapsed : e.endElapsed - duration;
    const key = isNum(e.behaviorIndex) ? `#${e.behaviorIndex}` : `name:${name || 'Behavior'}`;
    out.push({ key, name: name || 'Behavior', start, end: e.endElapsed });
  }
  return out;
}

/** Lane labels where repeated names carry the first free bracketed number. */
function distinctLaneLabels(names: readonly string[]): { label: string; base: string; suffix: string }[] {
  const counts = new Map<string, number>();
  for (const name of names) counts.set(name, (counts.get(name) ?? 0) + 1);
  const taken = new Set(names);
  return names.map((name) => {
    if ((counts.get(name) ?? 0) < 2) return { label: name, base: name, suffix: '' };
    let n = 1;
    while (taken.has(`${name} [${n}]`)) n++;
    const suffix = ` [${n}]`;
    taken.add(`${name}${suffix}`);
    return { label: `${name}${suffix}`, base: name, suffix };
  });
}

export function durationTimelineChart(results: Row): string | null {
  if (resolveMethodAlias(results.method) !== 'DURATION') return null;
  const episodes = completedEpisodes(results);
  if (episodes.length === 0) return null;
  const laneKeys: string[] = [];
  const laneNames: string[] = [];
  for (const ep of episodes) {
    if (laneKeys.includes(ep.key)) continue;
    laneKeys.push(ep.key);
    laneNames.push(ep.name);
  }
  const labelled = laneKeys.length > 1 || behaviorsOf(results).length > 1;
  const size = TICK_LABEL_SIZE;
  const parts: string[] = [];
  let column = 8;
  if (labelled) {
    const labels = distinctLaneLabels(laneNames);
    column = labelColumnWidth(labels.map((l) => l.label), size, 8, 8, 200);
    const room = column - 8;
    const fitted = labels.map((l) => fitTextMiddle(l.label, room, size));
    fitted.forEach((text, lane) => {
      const clash = labels[lane].suffix !== '' && fitted.some((other, i) => i !== lane && other === text);
      const shown = clash ? fitTextMiddle(labels[lane].base, room - estimateTextWidth(labels[lane].suffix, size), size) + labels[lane].suffix : text;
      parts.push(textSvg(column - 8, middle(PLOT.top + (lane + 0.5) * LANE_PITCH, size), shown, { size, anchor: 'end' }));
    });
  }
  const k = Math.max(observedOf(results), ...episodes.map((ep) => ep.end), 1);
  const right = PLOT.right;
  const x = (t: number) => column + (t / k) * (right - column);
  for (const ep of episodes) {
    const lane = laneKeys.indexOf(ep.key);
    const centre = PLOT.top + (lane + 0.5) * LANE_PITCH;
    const x1 = x(Math.max(0, ep.start));
    parts.push(rectSvg(x1, centre - BAR_HEIGHT / 2, Math.max(1.5, x(ep.end) - x1), BAR_HEIGHT));
  }
  const axis = PLOT.top + laneKeys.length * LANE_PITCH + 8;
  parts.push(lineSvg(column, axis, right, axis));
  const labelY = axis + 4 + size + 1;
  const endLabel = clockLabel(k);
  const endLeft = right - estimateTextWidth(endLabel, size);
  const startRight = column + estimateTextWidth('0:00', size);
  for (const t of timelineTicks(k)) {
    if (t <= 0 || t >= k) continue;
    const at = x(t);
    parts.push(lineSvg(at, axis, at, axis + 4));
    // A tick close to either end keeps its mark but not its label, which the end labels would overwrite.
    const half = estimateTextWidth(clockLabel(t), size) / 2;
    if (at - half >= startRight + 4 && at + half <= endLeft - 4) parts.push(textSvg(at, labelY, clockLabel(t), { size, anchor: 'middle' }));
  }
  parts.push(lineSvg(column, axis, column, axis + 4), lineSvg(right, axis, right, axis + 4));
  parts.push(textSvg(column, labelY, '0:00', { size }), textSvg(right, labelY, endLabel, { size, anchor: 'end' }));
  parts.push(textSvg((column + right) / 2, axis + 26, 'Session time', { size: AXIS_TITLE_SIZE, anchor: 'middle' }));
  return chartSvg(parts.join(''), axis + 34);
}

// Response latency by trial

export function latencyTrialsChart(results: Row): string | null {
  if (resolveMethodAlias(results.method) !== 'LATENCY') return null;
  const trials = orderedTrials({ config: configOf(results), latencyEntries: results.latencyEntries });
  if (trials.length === 0) return null;
  const values = trials.map((t) => (t.noResponse === true ? null : isNum(t.latency) ? Math.max(0, t.latency) : 0));
  const largest = Math.max(0, ...values.map((v) => v ?? 0));
  const scale = niceTicks(Math.max(1.05 * largest, 1));
  const { left, right, top, bottom } = PLOT;
  const slot = (right - left) / trials.length;
  const barWidth = Math.min(26, 0.6 * slot);
  const parts = [verticalAxis(scale.ticks, scale.max)];
  parts.push(textSvg(left, top - 6, 'Latency (s)', { size: AXIS_TITLE_SIZE, anchor: 'middle' }));
  // Trial numbers that would run into each other are thinned to every second, fifth, tenth… trial.
  const widest = estimateTextWidth(String(trials.length), TICK_LABEL_SIZE);
  const every = [1, 2, 5, 10, 20, 25, 50, 100].find((n) => n * slot >= widest + 3) ?? Math.ceil((widest + 3) / slot);
  values.forEach((value, i) => {
    const centre = left + (i + 0.5) * slot;
    // Trial 1 is numbered too, unless the next numbered trial is too close to it.
    const shown = (i + 1) % every === 0 || (i === 0 && (every === 1 || (every - 1) * slot >= widest + 3));
    if (shown) parts.push(textSvg(centre, bottom + 12, String(i + 1), { size: TICK_LABEL_SIZE, anchor: 'middle' }));
    if (value === null) {
      parts.push(textSvg(centre, bottom + 22, 'NR', { size: 7.5, anchor: 'middle' }));
      return;
    }
    const height = (value / scale.max) * (bottom - top);
    parts.push(rectSvg(centre - barWidth / 2, bottom - height, barWidth, height));
  });
  parts.push(textSvg((left + right) / 2, bottom + 34, 'Trials', { size: AXIS_TITLE_SIZE, anchor: 'middle' }));
  return chartSvg(parts.join(''), 208);
}

// ABC bar chart

const ABC_PLOT_RIGHT = 500;
const ABC_TAG_SIZE = 9;
const MIN_EVENTS_CHARTED = 3;
const PERCENT_GRID = [0, 0.25, 0.5, 0.75, 1];
const plural = (n: number, word: string) => `${n} ${n === 1 ? word : `${word}s`}`;

/** A tag on one line, or on two when it does not fit: as many words as fit first, the rest second. */
function tagLines(tag: string, width: number): string[] {
  if (estimateTextWidth(tag, ABC_TAG_SIZE) <= width) return [tag];
  const words = tag.split(/\s+/).filter((w) => w !== '');
  let take = 0;
  while (take < words.length && estimateTextWidth(words.slice(0, take + 1).join(' '), ABC_TAG_SIZE) <= width) take++;
  if (take === 0 || take === words.length) return [fitText(tag, width, ABC_TAG_SIZE)];
  return [words.slice(0, take).join(' '), fitText(words.slice(take).join(' '), width, ABC_TAG_SIZE)];
}

function abcPanel(side: ProfileSide, which: 'antecedents' | 'consequences', y0: number, column: number): { svg: string; bottom: number } {
  const title = which === 'antecedents' ? 'Antecedents' : 'Consequences';
  const parts = [textSvg(0, y0 + 10, title, { size: 10, weight: 'bold' })];
  let y = y0 + 16;
  if (side.rows.length === 0) {
    const note =
      side.freeTextCount > 0 ? `${plural(side.freeTextCount, 'event')} recorded free-text ${which}, not charted` : `No ${which} recorded`;
    parts.push(textSvg(0, y + 9, note, { size: 9, italic: true, fill: MUTED_INK }));
    return { svg: parts.join(''), bottom: y + 14 };
  }
  const plotLeft = column + 6;
  const plotWidth = ABC_PLOT_RIGHT - plotLeft;
  const rows: string[] = [];
  const rowsTop = y;
  side.rows.forEach((row, i) => {
    if (i > 0) y += 7;
    const lines = tagLines(row.tag, column - 8 - 2);
    const height = Math.max(11, lines.length * 10);
    const centre = y + height / 2;
    lines.forEach((line, l) => {
      const lineY = lines.length === 1 ? middle(centre, ABC_TAG_SIZE) : middle(centre + (l - 0.5) * 10, ABC_TAG_SIZE);
      rows.push(textSvg(column - 8, lineY, line, { size: ABC_TAG_SIZE, anchor: 'end' }));
    });
    const width = Math.max(1.5, row.pct * plotWidth);
    rows.push(rectSvg(plotLeft, centre - 5.5, width, 11), textSvg(plotLeft + width + 5, middle(centre, 8.5), String(row.count), { size: 8.5 }));
    y += height;
  });
  const axisY = y + 4;
  for (const share of PERCENT_GRID) {
    const gx = plotLeft + share * plotWidth;
    parts.push(lineSvg(gx, rowsTop - 2, gx, axisY, GRID, 0.75));
  }
  parts.push(...rows, lineSvg(plotLeft, axisY, ABC_PLOT_RIGHT, axisY));
  for (const share of PERCENT_GRID) {
    parts.push(textSvg(plotLeft + share * plotWidth, axisY + 10, `${share * 100}%`, { size: 8, anchor: 'middle' }));
  }
  // The apostrophe is written as a character reference so the caption survives any text pipeline unchanged.
  parts.push(
    `<text x="${(plotLeft + ABC_PLOT_RIGHT) / 2}" y="${axisY + 22}"${textAttributes({ size: 8.5, anchor: 'middle', italic: true })}>Percentage of the behavior&#8217;s events</text>`,
  );
  return { svg: parts.join(''), bottom: axisY + 26 };
}

function abcHeading(profile: BehaviorProfile, y: number): string {
  const attrs = textAttributes({ size: 11, weight: 'bold' });
  return `<text x="0" y="${y + 11}"${attrs}>${escapeSvgText(profile.behavior)} (<tspan font-style="italic">n</tspan> = ${profile.n})</text>`;
}

export function abcBarChart(results: Row): string | null {
  if (resolveMethodAlias(results.method) !== 'ABC') return null;
  const profiles = abcTagProfile(results);
  if (profiles.length === 0) return null;
  const charted = profiles.filter((p) => p.n >= MIN_EVENTS_CHARTED);
  const tags = charted.flatMap((p) => [...p.antecedents.rows, ...p.consequences.rows].map((r) => r.tag));
  const widest = tags.reduce((most, tag) => Math.max(most, estimateTextWidth(tag, ABC_TAG_SIZE)), 0);
  const column = Math.max(64, Math.min(168, widest + 10));
  const parts: string[] = [];
  let y = 6;
  for (const profile of profiles) {
    parts.push(abcHeading(profile, y));
    y += 18;
    if (profile.n < MIN_EVENTS_CHARTED) {
      parts.push(textSvg(0, y + 9, `Based on ${plural(profile.n, 'recorded event')}; too few to summarize patterns.`, { size: 9, italic: true, fill: MUTED_INK }));
      y += 14 + 14;
      continue;
    }
    const antecedents = abcPanel(profile.antecedents, 'antecedents', y, column);
    const consequences = abcPanel(profile.consequences, 'consequences', antecedents.bottom + 4, column);
    parts.push(antecedents.svg, consequences.svg);
    y = consequences.bottom + 14;
  }
  return chartSvg(parts.join(''), y);
}

// Reported behaviour measures (manual summaries)

const AXIS_TITLES: Readonly<Record<string, string>> = {
  percentage: 'Percent',
  rate: 'Rate per minute',
  duration: 'Minutes',
  frequency: 'Count',
  count: 'Count',
};

function measureText(type: string, value: number): string {
  if (type === 'percentage') return percentText(value);
  if (type === 'rate') return `${rateText(value)}/min`;
  if (type === 'duration') return value === 0 ? '0 min' : durationShort(value * 60);
  return String(value);
}

interface Bar {
  label: string;
  value: number;
  text: string;
}

/** Horizontal bars with their labels, value texts, axis line and value axis; returns the SVG and the next free y. */
function barBlock(bars: readonly Bar[], scale: { max: number; ticks: Tick[] }, title: string, layout: { y: number; column: number; right: number; pitch: number; bar: number; barTop: number; size: number }) {
  const { column, right, pitch, bar, barTop, size } = layout;
  const parts: string[] = [];
  let y = layout.y;
  const top = y;
  for (const b of bars) {
    const width = Math.max(1.5, (scale.max > 0 ? Math.min(b.value, scale.max) / scale.max : 0) * (right - column));
    const centre = y + barTop + bar / 2;
    parts.push(
      textSvg(column - 12, middle(centre, size), fitText(b.label, column - 12, size), { size, anchor: 'end' }),
      rectSvg(column, y + barTop, width, bar),
      textSvg(column + width + 8, middle(centre, size), b.text, { size }),
    );
    y += pitch;
  }
  parts.push(lineSvg(column, top, column, y));
  const axis = valueAxis({ left: column, right, y, ticks: scale.ticks, title });
  parts.push(axis.svg);
  return { svg: parts.join(''), bottom: y + axis.height };
}

export function manualMeasuresChart(results: Row): string | null {
  if (results.sessionKind !== 'manual-summary') return null;
  const summary = isObject(results.summaryData) ? results.summaryData : {};
  const behaviors = objects(summary.behaviors).filter((b) => isText(b.name) && b.name.trim() !== '' && isNum(b.value));
  if (behaviors.length < 2) return null;
  const groups = new Map<string, Bar[]>();
  for (const b of behaviors) {
    const type = isText(b.type) && b.type !== '' ? b.type : 'count';
    const value = b.value as number;
    const group = groups.get(type) ?? [];
    group.push({ label: b.name as string, value, text: measureText(type, value) });
    groups.set(type, group);
  }
  const all = [...groups.values()].flat();
  const column = labelColumnWidth(all.map((b) => b.label), 10, 12, 24, 200);
  const widestValue = Math.max(...all.map((b) => estimateTextWidth(b.text, 10)));
  const plotWidth = Math.max(60, Math.min(474, 512 - 8 - widestValue) - column);
  const parts: string[] = [];
  let y = 8;
  for (const [type, bars] of groups) {
    const scale = type === 'percentage' ? niceTicks(100, 5, 100) : niceTicks(Math.max(...bars.map((b) => b.value)));
    const block = barBlock(bars, scale, AXIS_TITLES[type] ?? 'Value', { y, column, right: column + plotWidth, pitch: 34, bar: 22, barTop: 6, size: 10 });
    parts.push(block.svg);
    y = block.bottom + 14;
  }
  return chartSvg(parts.join(''), y - 6);
}

// Behaviour by activity

const KIND_AXIS: Readonly<Record<string, string>> = {
  count: 'Count',
  latency: 'Mean latency (s)',
  'duration-pct': '% of activity time',
  percent: '% of intervals',
};

export function activityBreakdownChart(results: Row): string | null {
  const blocks = sessionActivityBreakdown(results);
  if (blocks.length === 0) return null;
  const set = configOf(results).activitySet;
  const prepared = blocks.map((block) => ({
    name: block.name,
    kind: block.rows[0].kind,
    bars: block.rows.map((row): Bar => {
      const label = activityChartLabel(row.activity, set);
      switch (row.kind) {
        case 'count':
          // Bars show the count the axis is titled with; the rate per minute is given beside it.
          return { label, value: row.total, text: row.rate === null ? String(row.total) : `${row.total} (${rateText(row.rate)}/min)` };
        case 'latency':
          return { label, value: row.numeric, text: `${secondsText(row.numeric)}s (${row.responded} of ${row.attempted} prompts)` };
        default: {
          const pct = breakdownPercent(row);
          return { label, value: pct, text: percentText(pct) };
        }
      }
    }),
  }));
  const all = prepared.flatMap((p) => p.bars);
  const column = labelColumnWidth(all.map((b) => b.label), 10, 12, 24, 200);
  const widestValue = Math.max(...all.map((b) => estimateTextWidth(b.text, 10)));
  const right = Math.max(column + 60, Math.min(474, 512 - 8 - widestValue));
  const several = prepared.length > 1;
  const parts: string[] = [];
  let y = 6;
  for (const block of prepared) {
    if (several) {
      parts.push(textSvg(0, y + 11, block.name, { size: 11, weight: 'bold' }));
      y += 18;
    }
    const fixed = block.kind === 'percent' || block.kind === 'duration-pct';
    const scale = fixed ? niceTicks(100, 5, 100) : niceTicks(Math.max(...block.bars.map((b) => b.value)));
    const drawn = barBlock(block.bars, scale, KIND_AXIS[block.kind], { y, column, right, pitch: 22, bar: 16, barTop: 3, size: 10 });
    parts.push(drawn.svg);
    y = drawn.bottom + 10;
  }
  return chartSvg(parts.join(''), y - 4);
}
