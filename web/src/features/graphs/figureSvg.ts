// A figure drawn as one SVG document in printed points, in the report look
// (colour, title, dated phase labels) or the journal look (black ink, session
// numbers, dashed phase lines). The editor shows the same SVG with its object
// map; the export hands it to the native renderer at its declared size, so
// text widths come from a fixed Helvetica metric table and never from a font
// on this machine. Every user text is escaped.
import { clockLabel, escapeSvgText } from '../exhibits';
import {
  MEASURE_TITLES, MEASURE_UNITS, analysisOverlays, figureSlots, isClockMeasure, phaseBoundary, yAxis,
  type AnalysisOverlays, type FigureData, type FigureSlots, type YAxis,
} from './figureData';
import { REPORT_COLORS, isHollowMarker, lineMarkers, phaseLabel, type FigureDefinition, type FigureLook, type FigureRow, type Marker } from './figure';
import { figureBehaviorPair } from '../../data/records/figure';

export const FIGURE_WIDTH_PT = 497;
export const FIGURE_FONT_FAMILY = 'TeX Gyre Heros, Helvetica, Arial, sans-serif';
const BACKGROUND = '#ffffff';
const BLACK = '#000000';
const LABEL_INKS = ['#a0674f', '#63768b', '#86714a', '#5f7c64', '#8b6a87'];

interface LookStyle {
  numeral: number;
  word: number;
  title: number;
  caption: number;
  top: number;
  plotOne: number;
  plotMany: number;
  gap: number;
  phaseBand: number;
  spine: number;
  tick: number;
  tickLength: number;
  lineWidth: number;
  radius: number;
  phaseLine: { width: number; dash: string | null };
  goal: { width: number; dash: string };
  shadeOpacity: number;
  zeroLift: number;
  rowLabelDown: number;
}

export const LOOKS: Record<FigureLook, LookStyle> = {
  report: {
    numeral: 9, word: 10, title: 12, caption: 10, top: 28, plotOne: 200, plotMany: 120, gap: 14, phaseBand: 18, spine: 0.75, tick: 0.75, tickLength: 4,
    lineWidth: 1.25, radius: 3, phaseLine: { width: 0.75, dash: null }, goal: { width: 0.75, dash: '5 4' }, shadeOpacity: 0.1, zeroLift: 0, rowLabelDown: 12,
  },
  journal: {
    numeral: 9, word: 10, title: 10, caption: 10, top: 8, plotOne: 180, plotMany: 110, gap: 16, phaseBand: 16, spine: 0.75, tick: 0.5, tickLength: 3,
    lineWidth: 1, radius: 2.4, phaseLine: { width: 0.6, dash: '4 3' }, goal: { width: 0.6, dash: '6 2' }, shadeOpacity: 0.08, zeroLift: 4, rowLabelDown: 11,
  },
};

const TITLE_BAND = 22;
const TITLE_LEADING = 15;
const PHASE_LEADING = 12;
const CAPTION_LEADING = 12;
const LEFT_MARGIN = 6 + 0.75 * 10 + 38;
const TREND_WIDTH = 0.9;
const MEAN_WIDTH = 0.6;
const ARROW_DISTANCE = 24;
const LABEL_GAP = 8;
const ELLIPSIS = '\u2026';

// Text widths

/** Helvetica advance widths (per mille of the size) for the printable ASCII characters from the blank on. */
const HELVETICA = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584,
  584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
  278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,
  500, 334, 260, 334, 584,
];

export function figureTextWidth(text: string, size: number): number {
  let sum = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    sum += code >= 32 && code <= 126 ? HELVETICA[code - 32] : 556;
  }
  return (sum * size) / 1000;
}

/** The simpler estimate that wraps titles and captions. */
const roughWidth = (text: string, size: number) => Array.from(text).length * 0.55 * size;

function cutToWidth(text: string, width: number, size: number): string {
  if (figureTextWidth(text, size) <= width) return text;
  const chars = Array.from(text);
  let keep = chars.length - 1;
  while (keep > 1 && figureTextWidth(chars.slice(0, keep).join('').trimEnd() + ELLIPSIS, size) > width) keep--;
  return chars.slice(0, Math.max(1, keep)).join('').trimEnd() + ELLIPSIS;
}

/** Whole-word lines within the width; with a line limit the rest joins the last line, which is cut to fit. */
function wrapWords(text: string, width: number, size: number, measure: (t: string, s: number) => number, maxLines = Infinity): string[] {
  const words = text.trim().split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  for (const word of words) {
    const last = lines[lines.length - 1];
    if (last !== undefined && measure(`${last} ${word}`, size) <= width) lines[lines.length - 1] = `${last} ${word}`;
    else lines.push(word);
  }
  if (lines.length > maxLines) lines.splice(maxLines - 1, lines.length, lines.slice(maxLines - 1).join(' '));
  return lines.map((line) => cutToWidth(line, width, size));
}

// Numbers in the drawing

const n2 = (v: number): string => String(Math.round(v * 100) / 100);
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const monthOf = (date: string) => MONTHS[Number(date.slice(5, 7)) - 1] ?? '';
const dayOf = (date: string) => String(Number(date.slice(8, 10)) || '');
/** "Feb 3". */
export const shortDate = (date: string): string => `${monthOf(date)} ${dayOf(date)}`;

function tickText(value: number, data: Pick<FigureData, 'measureKey'>): string {
  return isClockMeasure(data.measureKey) ? clockLabel(value) : String(Number(value.toFixed(6)));
}

/** A goal written as the reader knows the measure: m:ss, a rate with two decimals, or a whole number with its unit. */
export function goalValueText(value: number, data: Pick<FigureData, 'measureKey'>): string {
  if (isClockMeasure(data.measureKey)) return clockLabel(value);
  if (data.measureKey === 'ratePerMinute') return `${value.toFixed(2)}/min`;
  const unit = MEASURE_UNITS[data.measureKey];
  return `${Math.round(value)}${unit === '%' ? '%' : ` ${unit}`}`;
}

// Layout

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PhaseLabelBox extends Box {
  lines: string[];
  phaseIndex: number;
}

export interface FigurePanel {
  rowId: string;
  plot: Box;
  /** The y of the zero line (the plot's bottom, lifted in the journal look). */
  zeroY: number;
  slotX: (slot: number) => number;
  boundaryX: (boundary: number) => number;
  valueY: (value: number) => number;
  yTicks: { value: number; y: number; label: string }[];
  yTop: number;
  /** The boundary of every phase, in phase order (the first phase's is 0). */
  phaseBoundaries: number[];
  phaseLabels: PhaseLabelBox[];
  rowLabel: { text: string; x: number; y: number; box: Box } | null;
}

export interface FigureLayout {
  look: FigureLook;
  panels: FigurePanel[];
  title: { lines: string[]; box: Box } | null;
  xTitle: { text: string; x: number; y: number; box: Box };
  yTitle: { text: string; x: number; y: number; box: Box };
  xTickLabels: { text: string; x: number; y: number }[];
  monthLabels: { text: string; x: number; y: number }[];
  legend: { box: Box; entries: LegendEntry[] } | null;
  caption: { lines: string[]; box: Box } | null;
  axis: YAxis;
  slots: FigureSlots;
  width: number;
  height: number;
}

export interface LegendEntry {
  text: string;
  marker: Marker;
  color: string;
}

const samePhases = (a: FigureRow, b: FigureRow) =>
  a.phases.length === b.phases.length && a.phases.every((p, i) => phaseLabel(p) === phaseLabel(b.phases[i]) && p.startDate === b.phases[i].startDate);

/** Line colours by (student, behaviour) order in the report look; the line's own colour wins. */
function lineColors(figure: FigureDefinition, look: FigureLook): Record<string, { stroke: string; label: string }> {
  const order = new Map<string, number>();
  const out: Record<string, { stroke: string; label: string }> = {};
  for (const row of figure.tiers) {
    for (const line of row.lines) {
      const key = figureBehaviorPair(row.studentId, line.behaviorName);
      if (!order.has(key)) order.set(key, order.size);
      const i = order.get(key)! % REPORT_COLORS.length;
      if (look === 'journal') out[line.id] = { stroke: BLACK, label: BLACK };
      else if (line.reportColor) out[line.id] = { stroke: line.reportColor, label: line.reportColor };
      else out[line.id] = { stroke: REPORT_COLORS[i].color, label: LABEL_INKS[i] };
    }
  }
  return out;
}

function rowLabelText(figure: FigureDefinition, row: FigureRow, look: FigureLook): string | null {
  if (row.lines.length > 1) {
    const setting = (row.context ?? '').trim() !== '';
    return setting || figure.participantStudentIds.length > 1 ? row.displayLabel : null;
  }
  if (look === 'journal' || figure.tiers.length > 1) return row.displayLabel;
  return row.displayLabel.trim().toLowerCase() === row.lines[0].behaviorName.trim().toLowerCase() ? null : row.displayLabel;
}

function phaseLabelLines(row: FigureRow, i: number, width: number, look: FigureLook, size: number): string[] {
  const label = phaseLabel(row.phases[i]);
  const start = row.phases[i].startDate;
  if (look === 'journal' || i === 0 || start === null) return [cutToWidth(label, width, size)];
  const whole = `${label} started ${shortDate(start)}`;
  if (figureTextWidth(whole, size) <= width) return [whole];
  return [...wrapWords(label, width, size, figureTextWidth, 2), cutToWidth(`started ${shortDate(start)}`, width, size)];
}

function xLabelMode(figure: FigureDefinition, look: FigureLook): 'dates' | 'sessions' {
  return figure.axis.xLabels ?? (look === 'journal' ? 'sessions' : 'dates');
}

/** Labels every k-th slot with the smallest k that keeps neighbours (and month names) 8 pt apart. */
function thinLabels(
  slots: FigureSlots, mode: 'dates' | 'sessions', slotX: (s: number) => number, size: number,
): { ticks: { slot: number; text: string }[]; months: { slot: number; text: string }[] } {
  const count = slots.dates.length;
  const textOf = (s: number) => (mode === 'sessions' ? String(s + 1) : dayOf(slots.dates[s]));
  const clear = (a: { x: number; w: number }, b: { x: number; w: number }) => b.x - b.w / 2 - (a.x + a.w / 2) >= LABEL_GAP;
  const place = (list: { slot: number; text: string }[]) => list.map((l) => ({ x: slotX(l.slot), w: figureTextWidth(l.text, size) }));
  const allClear = (list: { slot: number; text: string }[]) => place(list).every((b, i, all) => i === 0 || clear(all[i - 1], b));
  for (let k = 1; k <= Math.max(1, count); k++) {
    const ticks: { slot: number; text: string }[] = [];
    if (mode === 'dates') {
      // One label per date: the date's first slot.
      let n = 0;
      for (let s = 0; s < count; s++) if (s === 0 || slots.dates[s] !== slots.dates[s - 1]) {
        if (n % k === 0) ticks.push({ slot: s, text: textOf(s) });
        n++;
      }
    } else {
      for (let s = 0; s < count; s += k) ticks.push({ slot: s, text: textOf(s) });
      const last = count - 1;
      if (count > 0 && ticks[ticks.length - 1].slot !== last) {
        const end = { slot: last, text: textOf(last) };
        if (ticks.length > 1 && !allClear([ticks[ticks.length - 1], end])) ticks[ticks.length - 1] = end;
        else ticks.push(end);
      }
    }
    const months: { slot: number; text: string }[] = [];
    if (mode === 'dates') for (const t of ticks) if (!months.length || monthOf(slots.dates[months[months.length - 1].slot]) !== monthOf(slots.dates[t.slot]) || slots.dates[months[months.length - 1].slot].slice(0, 4) !== slots.dates[t.slot].slice(0, 4)) months.push({ slot: t.slot, text: monthOf(slots.dates[t.slot]) });
    if (allClear(ticks) && allClear(months)) return { ticks, months };
  }
  return { ticks: [], months: [] };
}

export function layoutFigure(figure: FigureDefinition, data: FigureData, slots: FigureSlots, options: { look: FigureLook; width?: number }): FigureLayout {
  const look = options.look;
  const style = LOOKS[look];
  const width = options.width ?? FIGURE_WIDTH_PT;
  const axis = yAxis(figure, data);
  const mode = xLabelMode(figure, look);
  const dates = mode === 'dates';
  const unitGoals = figure.tiers.flatMap((row) =>
    row.lines.filter((l) => l.goal !== null && l.goal >= 0 && l.goal <= axis.max).map((l) => goalLabelText(row, l.behaviorName, l.goal!, data)),
  );
  const goalWidth = unitGoals.reduce((w, t) => Math.max(w, figureTextWidth(t, style.numeral)), 0);
  let right = goalWidth > 0 ? goalWidth + 10 : 12;
  const left = LEFT_MARGIN;
  const count = Math.max(1, slots.dates.length);
  // The last date label is centred on its slot; widen the margin when it would overrun the edge.
  if (dates && slots.dates.length) {
    const lastText = dayOf(slots.dates[slots.dates.length - 1]);
    const plotW = width - left - right;
    const overrun = left + plotW - plotW / count / 2 + figureTextWidth(lastText, style.numeral) / 2 - (width - 2);
    if (overrun > 0) right += overrun;
  }
  const plotWidth = width - left - right;
  const slotWidth = plotWidth / count;
  const slotX = (s: number) => left + (s + 0.5) * slotWidth;
  const boundaryX = (k: number) => left + k * slotWidth;

  let y = style.top;
  let title: FigureLayout['title'] = null;
  if (look === 'report') {
    const lines = wrapWords(figure.name, plotWidth, style.title, roughWidth, 2);
    const height = TITLE_BAND + TITLE_LEADING * (lines.length - 1);
    title = { lines, box: { x: left, y: 4, width: plotWidth, height } };
    y = Math.max(y, 4 + height + 2);
  }
  const plotHeight = figure.tiers.length === 1 ? style.plotOne : style.plotMany;
  const panels: FigurePanel[] = figure.tiers.map((row, r) => {
    const boundaries = row.phases.map((p, i) => (i === 0 ? 0 : phaseBoundary(slots, p.startDate)));
    const band = r === 0 || (look === 'report' && !samePhases(row, figure.tiers[r - 1]));
    let phaseLabels: PhaseLabelBox[] = [];
    if (band) {
      phaseLabels = row.phases.map((_, i) => {
        const from = boundaryX(boundaries[i]);
        const to = boundaryX(i + 1 < boundaries.length ? boundaries[i + 1] : count);
        const lines = to - from > 6 ? phaseLabelLines(row, i, to - from - 4, look, style.word) : [];
        const w = lines.reduce((m, t) => Math.max(m, figureTextWidth(t, style.word)), 0);
        return { x: (from + to) / 2 - w / 2, y: 0, width: w, height: lines.length * PHASE_LEADING, lines, phaseIndex: i };
      });
      const lineCount = Math.max(1, ...phaseLabels.map((p) => p.lines.length));
      const bandHeight = style.phaseBand + PHASE_LEADING * (lineCount - 1);
      for (const p of phaseLabels) p.y = y + bandHeight - 5 - PHASE_LEADING * p.lines.length + 3;
      y += bandHeight;
    }
    const plotTop = y;
    const plot = { x: left, y: plotTop, width: plotWidth, height: plotHeight };
    const zeroY = plotTop + plotHeight - style.zeroLift;
    const valueY = (v: number) => zeroY - (axis.max > 0 ? v / axis.max : 0) * (zeroY - plotTop);
    const yTicks = axis.ticks.map((value) => ({ value, y: valueY(value), label: tickText(value, data) }));
    const labelText = rowLabelText(figure, row, look);
    let rowLabel: FigurePanel['rowLabel'] = null;
    if (labelText !== null) {
      const text = cutToWidth(labelText, plotWidth * 0.6, style.word);
      const w = figureTextWidth(text, style.word);
      const ly = y + style.rowLabelDown;
      rowLabel = { text, x: left + plotWidth - 4, y: ly, box: { x: left + plotWidth - 4 - w, y: ly - style.word * 0.8, width: w, height: style.word } };
    }
    y += plotHeight + (r < figure.tiers.length - 1 ? style.gap : 0);
    return { rowId: row.id, plot, zeroY, slotX, boundaryX, valueY, yTicks, yTop: plotTop, phaseBoundaries: boundaries, phaseLabels, rowLabel };
  });

  const plotsBottom = y;
  const thinned = thinLabels(slots, mode, slotX, style.numeral);
  const tickY = plotsBottom + style.tickLength + style.numeral + 1;
  const xTickLabels = thinned.ticks.map((t) => ({ text: t.text, x: slotX(t.slot), y: tickY }));
  const monthLabels = thinned.months.map((m) => ({ text: m.text, x: slotX(m.slot), y: tickY + 11 }));
  y = plotsBottom + (dates ? 52 : 40);
  const xTitleText = figure.axis.xLabel ?? (dates ? 'Date' : 'Sessions');
  const xw = figureTextWidth(xTitleText, style.word);
  const xTitle = { text: xTitleText, x: left + plotWidth / 2, y: y - 8, box: { x: left + plotWidth / 2 - xw / 2, y: y - 8 - style.word * 0.8, width: xw, height: style.word } };
  const firstTop = panels[0]?.plot.y ?? y;
  const yTitleText = cutToWidth(figure.axis.yLabel ?? MEASURE_TITLES[data.measureKey], plotsBottom - firstTop, style.word);
  const yw = figureTextWidth(yTitleText, style.word);
  const yMid = (firstTop + plotsBottom) / 2;
  const yTitle = { text: yTitleText, x: 6 + 0.75 * style.word, y: yMid, box: { x: 6, y: yMid - yw / 2, width: style.word, height: yw } };

  const legend = legendLayout(figure, data, slots, panels, look);
  if (legend?.below) {
    legend.box.y = y;
    y += legend.box.height + 6;
  }
  let caption: FigureLayout['caption'] = null;
  const captionShown = look === 'journal' ? figure.caption.trim() !== '' : !figure.captionIsAuto && figure.caption.trim() !== '';
  if (captionShown) {
    const lines = wrapWords(figure.caption, plotWidth, style.caption, roughWidth);
    caption = { lines, box: { x: left, y: y, width: plotWidth, height: lines.length * CAPTION_LEADING } };
    y += lines.length * CAPTION_LEADING + 6;
  }
  return {
    look, panels, title, xTitle, yTitle, xTickLabels, monthLabels, legend: legend ? { box: legend.box, entries: legend.entries } : null, caption, axis, slots,
    width, height: Math.ceil(y),
  };
}

function goalLabelText(row: FigureRow, behavior: string, goal: number, data: Pick<FigureData, 'measureKey'>): string {
  const value = goalValueText(goal, data);
  return row.lines.length > 1 ? `${behavior.trim()} goal ${value}` : `Goal ${value}`;
}

// Obstacles: what a label or the legend must not cover.

interface Obstacles {
  points: { x: number; y: number }[];
  segments: [number, number, number, number][];
  goals: number[];
}

function rowObstacles(figure: FigureDefinition, data: FigureData, slots: FigureSlots, panel: FigurePanel, r: number, skipLine?: string): Obstacles {
  const out: Obstacles = { points: [], segments: [], goals: [] };
  figure.tiers[r].lines.forEach((line, l) => {
    if (line.goal !== null) out.goals.push(panel.valueY(line.goal));
    if (line.id === skipLine) return;
    let prev: { x: number; y: number } | null = null;
    for (const p of data.rows[r].lines[l].points) {
      if (p.value === null) {
        prev = null;
        continue;
      }
      const pt = { x: panel.slotX(slots.slotOf(r, p.sessionId)), y: panel.valueY(p.value) };
      out.points.push(pt);
      if (prev) out.segments.push([prev.x, prev.y, pt.x, pt.y]);
      prev = pt;
    }
  });
  return out;
}

const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

function segmentHitsBox(s: [number, number, number, number], b: Box): boolean {
  if (Math.max(s[0], s[2]) < b.x || Math.min(s[0], s[2]) > b.x + b.width || Math.max(s[1], s[3]) < b.y || Math.min(s[1], s[3]) > b.y + b.height) return false;
  const steps = 8;
  for (let i = 0; i <= steps; i++) {
    const x = s[0] + ((s[2] - s[0]) * i) / steps;
    const y = s[1] + ((s[3] - s[1]) * i) / steps;
    if (x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height) return true;
  }
  return false;
}

function legendLayout(
  figure: FigureDefinition, data: FigureData, slots: FigureSlots, panels: FigurePanel[], look: FigureLook,
): { box: Box; entries: LegendEntry[]; below: boolean } | null {
  if (figure.lineLabels !== 'legend' || !panels.length) return null;
  const markers = lineMarkers(figure, look);
  const colors = lineColors(figure, look);
  const seen = new Set<string>();
  const entries: LegendEntry[] = [];
  for (const row of figure.tiers) {
    if (row.lines.length < 2) continue;
    for (const line of row.lines) {
      const key = `${line.behaviorName.trim().toLowerCase()}\u0000${markers[line.id]}\u0000${colors[line.id].stroke}`;
      if (seen.has(key)) continue;
      seen.add(key);
      entries.push({ text: line.behaviorName.trim(), marker: markers[line.id], color: colors[line.id].stroke });
    }
  }
  if (!entries.length) return null;
  const style = LOOKS[look];
  const size = style.word;
  const radius = style.radius;
  const textW = Math.min(200, entries.reduce((m, e) => Math.max(m, figureTextWidth(e.text, size)), 0));
  const w = 3 + radius * 2 + 4 + textW + 3;
  const h = 3 * 2 + entries.length * 1.3 * size;
  const panel = panels[0];
  const { plot } = panel;
  const obstacles = rowObstacles(figure, data, slots, panel, 0);
  const corners: Box[] = [
    { x: plot.x + plot.width - w - 2, y: plot.y + 2, width: w, height: h },
    { x: plot.x + 2, y: plot.y + 2, width: w, height: h },
    { x: plot.x + plot.width - w - 2, y: plot.y + plot.height - h - 2, width: w, height: h },
    { x: plot.x + 2, y: plot.y + plot.height - h - 2, width: w, height: h },
  ];
  const free = corners.find(
    (b) =>
      !obstacles.points.some((p) => p.x >= b.x - radius && p.x <= b.x + b.width + radius && p.y >= b.y - radius && p.y <= b.y + b.height + radius) &&
      !obstacles.segments.some((s) => segmentHitsBox(s, b)) &&
      !(panel.rowLabel && overlaps(panel.rowLabel.box, b)),
  );
  if (free) return { box: free, entries, below: false };
  return { box: { x: plot.x, y: 0, width: w, height: h }, entries, below: true };
}

// Drawing

export interface FigureObject {
  id: string;
  kind: 'title' | 'xTitle' | 'yTitle' | 'caption' | 'tier' | 'phaseLabel' | 'lineLabel' | 'point' | 'goal' | 'legend' | 'annotation';
  box: Box;
}

export interface RenderedFigure {
  svg: string;
  objectMap: FigureObject[];
  widthPt: number;
  heightPt: number;
}

const attr = (name: string, value: string | number) => ` ${name}="${typeof value === 'number' ? n2(value) : escapeSvgText(value)}"`;

function textEl(x: number, y: number, content: string, size: number, extra = ''): string {
  return `<text${attr('x', x)}${attr('y', y)} font-size="${size}"${extra}>${escapeSvgText(content)}</text>`;
}

function markerEl(marker: Marker, x: number, y: number, radius: number, color: string, width: number): string {
  const paint = isHollowMarker(marker) ? ` fill="${BACKGROUND}" stroke="${escapeSvgText(color)}" stroke-width="${width}"` : ` fill="${escapeSvgText(color)}"`;
  const shape = marker.replace('Open', '');
  if (shape === 'circle') return `<circle${attr('cx', x)}${attr('cy', y)}${attr('r', radius)}${paint}/>`;
  if (shape === 'square') {
    const s = radius * 0.9;
    return `<rect${attr('x', x - s)}${attr('y', y - s)}${attr('width', 2 * s)}${attr('height', 2 * s)}${paint}/>`;
  }
  const r = radius * 1.2;
  const pts = shape === 'triangle' ? [[x, y - r], [x - r, y + r * 0.8], [x + r, y + r * 0.8]] : [[x, y - r], [x + r, y], [x, y + r], [x - r, y]];
  return `<polygon points="${pts.map(([a, b]) => `${n2(a)},${n2(b)}`).join(' ')}"${paint}/>`;
}

/** The part of the line y = a + b·s between s0 and s1 that stays between y 0 and max; null when none does. */
function clipLine(a: number, b: number, s0: number, s1: number, max: number): [number, number] | null {
  let lo = s0;
  let hi = s1;
  for (const bound of [0, max]) {
    if (b === 0) continue;
    const s = (bound - a) / b;
    const rising = b > 0;
    // A rising line leaves through the top and enters through the bottom.
    if (rising === (bound === 0)) lo = Math.max(lo, s);
    else hi = Math.min(hi, s);
  }
  if (b === 0 && (a < 0 || a > max)) return null;
  return lo < hi ? [lo, hi] : null;
}

export function renderFigureSvg(figure: FigureDefinition, data: FigureData, options: { look: FigureLook; width?: number }): RenderedFigure {
  const look = options.look;
  const style = LOOKS[look];
  const slots = figureSlots(data);
  const layout = layoutFigure(figure, data, slots, options);
  const overlays: AnalysisOverlays = analysisOverlays(figure, data, slots, layout.axis);
  const markers = lineMarkers(figure, look);
  const colors = lineColors(figure, look);
  const objects: FigureObject[] = [];
  const w = layout.width;
  const h = layout.height;
  const parts: string[] = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${n2(w)}pt" height="${n2(h)}pt" viewBox="0 0 ${n2(w)} ${n2(h)}" font-family="${FIGURE_FONT_FAMILY}">`,
    `<title>${escapeSvgText(figure.name)}</title>`,
    `<rect x="0" y="0"${attr('width', w)}${attr('height', h)} fill="${BACKGROUND}"/>`,
  ];
  const ink = ` fill="${BLACK}"`;
  if (layout.title) {
    const { lines, box } = layout.title;
    lines.forEach((line, i) => parts.push(textEl(box.x, box.y + 13 + i * TITLE_LEADING, line, style.title, `${ink} font-weight="bold"`)));
    objects.push({ id: 'title', kind: 'title', box });
  }
  const yt = layout.yTitle;
  parts.push(textEl(yt.x, yt.y, yt.text, style.word, `${ink} text-anchor="middle" transform="rotate(-90 ${n2(yt.x)} ${n2(yt.y)})"`));
  objects.push({ id: 'yTitle', kind: 'yTitle', box: yt.box });

  const labelBoxes: Box[] = [];
  const labelledPairs = new Set<string>();
  figure.tiers.forEach((row, r) => {
    const panel = layout.panels[r];
    const { plot } = panel;
    const rowData = data.rows[r];
    const g: string[] = [`<g data-fig-obj="${escapeSvgText(`tier:${row.id}`)}">`];
    objects.push({ id: `tier:${row.id}`, kind: 'tier', box: plot });
    const bottom = plot.y + plot.height;
    // Axis and ticks.
    g.push(`<path d="M${n2(plot.x)} ${n2(plot.y)}V${n2(bottom)}H${n2(plot.x + plot.width)}" fill="none" stroke="${BLACK}" stroke-width="${style.spine}"/>`);
    for (const t of panel.yTicks) {
      g.push(`<line${attr('x1', plot.x - style.tickLength)}${attr('y1', t.y)}${attr('x2', plot.x)}${attr('y2', t.y)} stroke="${BLACK}" stroke-width="${style.tick}"/>`);
      g.push(textEl(plot.x - style.tickLength - 2, t.y + style.numeral * 0.35, t.label, style.numeral, `${ink} text-anchor="end"`));
    }
    for (const t of layout.xTickLabels) {
      g.push(`<line${attr('x1', t.x)}${attr('y1', bottom)}${attr('x2', t.x)}${attr('y2', bottom + style.tickLength)} stroke="${BLACK}" stroke-width="${style.tick}"/>`);
    }
    // Phase lines and labels.
    panel.phaseBoundaries.forEach((k, i) => {
      if (i === 0 || k <= 0 || k >= layout.slots.dates.length) return;
      const x = panel.boundaryX(k);
      const dash = style.phaseLine.dash ? ` stroke-dasharray="${style.phaseLine.dash}"` : '';
      g.push(`<line${attr('x1', x)}${attr('y1', plot.y)}${attr('x2', x)}${attr('y2', bottom)} stroke="${BLACK}" stroke-width="${style.phaseLine.width}"${dash}/>`);
    });
    for (const label of panel.phaseLabels) {
      label.lines.forEach((line, i) =>
        g.push(textEl(label.x + label.width / 2, label.y + PHASE_LEADING * (i + 1) - 3, line, style.word, `${ink} text-anchor="middle"`)),
      );
      if (label.lines.length) objects.push({ id: `phase:${row.id}:${row.phases[label.phaseIndex].id}`, kind: 'phaseLabel', box: label });
    }
    // Shading, trend and mean lines under the data.
    const spanX = (phaseIndex: number) => {
      const from = panel.boundaryX(panel.phaseBoundaries[phaseIndex]);
      const next = panel.phaseBoundaries[phaseIndex + 1];
      return [from, panel.boundaryX(next === undefined ? layout.slots.dates.length : next)];
    };
    for (const shade of overlays.shades.filter((s) => s.rowId === row.id)) {
      if (look === 'journal' && row.lines.length !== 1) continue;
      const [x0, x1] = spanX(shade.phaseIndex);
      const ym = panel.valueY(shade.baselineMedian);
      const [y0, y1] = shade.direction === 'decrease' ? [ym, bottom] : [plot.y, ym];
      const fill = look === 'journal' ? BLACK : colors[shade.lineId].stroke;
      g.push(`<rect${attr('x', x0)}${attr('y', y0)}${attr('width', x1 - x0)}${attr('height', Math.max(0, y1 - y0))} fill="${escapeSvgText(fill)}" fill-opacity="${style.shadeOpacity}"/>`);
    }
    const sx = (s: number) => plot.x + (s + 0.5) * (plot.width / Math.max(1, layout.slots.dates.length));
    for (const o of overlays.phases.filter((p) => p.rowId === row.id)) {
      const stroke = escapeSvgText(colors[o.lineId].stroke);
      if (o.trend) {
        const span = clipLine(o.trend.intercept, o.trend.slope, o.from, o.to, layout.axis.max);
        if (span) {
          const [a, b] = span;
          g.push(`<line${attr('x1', sx(a))}${attr('y1', panel.valueY(o.trend.intercept + o.trend.slope * a))}${attr('x2', sx(b))}${attr('y2', panel.valueY(o.trend.intercept + o.trend.slope * b))} stroke="${stroke}" stroke-width="${TREND_WIDTH}"/>`);
        }
      }
      if (o.mean !== null) {
        const y = panel.valueY(o.mean);
        g.push(`<line${attr('x1', sx(o.from))}${attr('y1', y)}${attr('x2', sx(o.to))}${attr('y2', y)} stroke="${stroke}" stroke-width="${MEAN_WIDTH}" stroke-dasharray="2 2"/>`);
      }
    }
    // Goal lines with their labels in the right margin.
    for (const goal of overlays.goals.filter((x) => x.rowId === row.id)) {
      const line = row.lines.find((l) => l.id === goal.lineId)!;
      const y = panel.valueY(goal.value);
      const stroke = look === 'report' ? BLACK : BLACK;
      g.push(`<line${attr('x1', plot.x)}${attr('y1', y)}${attr('x2', plot.x + plot.width)}${attr('y2', y)} stroke="${stroke}" stroke-width="${style.goal.width}" stroke-dasharray="${style.goal.dash}"/>`);
      const text = goalLabelText(row, line.behaviorName, goal.value, data);
      g.push(textEl(plot.x + plot.width + 3, y + style.numeral * 0.35, text, style.numeral, ink));
      objects.push({ id: `goal:${line.id}`, kind: 'goal', box: { x: plot.x + plot.width + 3, y: y - style.numeral * 0.7, width: figureTextWidth(text, style.numeral), height: style.numeral } });
    }
    // Paths and markers.
    row.lines.forEach((line, l) => {
      const color = escapeSvgText(colors[line.id].stroke);
      let d = '';
      let prevPhase = -1;
      let open = false;
      const markerParts: string[] = [];
      for (const p of rowData.lines[l].points) {
        if (p.value === null) {
          open = false;
          prevPhase = p.phaseIndex;
          continue;
        }
        const x = panel.slotX(layout.slots.slotOf(r, p.sessionId));
        const y = panel.valueY(p.value);
        const breaks = prevPhase !== -1 && p.phaseIndex !== prevPhase && row.phases[p.phaseIndex].overlays.pathBreak;
        d += `${open && !breaks ? 'L' : 'M'}${n2(x)} ${n2(y)}`;
        open = true;
        prevPhase = p.phaseIndex;
        markerParts.push(markerEl(markers[line.id], x, y, style.radius, colors[line.id].stroke, style.lineWidth));
        objects.push({ id: `point:${line.id}:${p.sessionId}`, kind: 'point', box: { x: x - style.radius, y: y - style.radius, width: 2 * style.radius, height: 2 * style.radius } });
      }
      if (d) g.push(`<path d="${d}" fill="none" stroke="${color}" stroke-width="${style.lineWidth}" stroke-linejoin="round" data-line="${escapeSvgText(line.id)}"/>`);
      g.push(...markerParts);
    });
    if (panel.rowLabel) {
      g.push(textEl(panel.rowLabel.x, panel.rowLabel.y, panel.rowLabel.text, style.word, `${ink} text-anchor="end" font-style="italic"`));
      labelBoxes.push(panel.rowLabel.box);
    }
    // Arrow labels naming the lines of a row with several.
    if (figure.lineLabels === 'arrows' && row.lines.length >= 2) {
      row.lines.forEach((line, l) => {
        const pair = figureBehaviorPair(row.studentId, line.behaviorName);
        if (labelledPairs.has(pair)) return;
        labelledPairs.add(pair);
        const placed = placeLineLabel(figure, data, layout, r, l, labelBoxes, style);
        if (!placed) return;
        labelBoxes.push(placed.box);
        const inkColor = escapeSvgText(colors[line.id].label);
        g.push(`<line${attr('x1', placed.point.x)}${attr('y1', placed.point.y + (placed.above ? -style.radius - 1 : style.radius + 1))}${attr('x2', placed.point.x)}${attr('y2', placed.above ? placed.box.y + placed.box.height : placed.box.y)} stroke="${inkColor}" stroke-width="0.5"/>`);
        g.push(textEl(placed.box.x + placed.box.width / 2, placed.box.y + style.word * 0.8, line.behaviorName.trim(), style.word, ` fill="${inkColor}" text-anchor="middle"`));
        objects.push({ id: `line:${line.id}`, kind: 'lineLabel', box: placed.box });
      });
    }
    g.push('</g>');
    parts.push(g.join(''));
  });

  for (const t of layout.xTickLabels) parts.push(textEl(t.x, t.y, t.text, style.numeral, `${ink} text-anchor="middle"`));
  for (const m of layout.monthLabels) parts.push(textEl(m.x, m.y, m.text, style.numeral, `${ink} text-anchor="middle"`));
  const xt = layout.xTitle;
  parts.push(textEl(xt.x, xt.y, xt.text, style.word, `${ink} text-anchor="middle"`));
  objects.push({ id: 'xTitle', kind: 'xTitle', box: xt.box });

  if (layout.legend) {
    const { box, entries } = layout.legend;
    const g = [`<g data-fig-obj="legend">`, `<rect${attr('x', box.x)}${attr('y', box.y)}${attr('width', box.width)}${attr('height', box.height)} fill="${BACKGROUND}" stroke="${BLACK}" stroke-width="0.5"/>`];
    entries.forEach((e, i) => {
      const cy = box.y + 3 + (i + 0.5) * 1.3 * style.word;
      g.push(markerEl(e.marker, box.x + 3 + style.radius, cy, style.radius, e.color, style.lineWidth));
      g.push(textEl(box.x + 3 + 2 * style.radius + 4, cy + style.word * 0.35, cutToWidth(e.text, box.width - 10 - 2 * style.radius, style.word), style.word, ink));
    });
    g.push('</g>');
    parts.push(g.join(''));
    objects.push({ id: 'legend', kind: 'legend', box });
  }

  for (const note of figure.annotations) {
    const r = figure.tiers.findIndex((row) => row.lines.some((l) => l.id === note.anchor.lineId));
    if (r < 0) continue;
    const l = figure.tiers[r].lines.findIndex((x) => x.id === note.anchor.lineId);
    const point = data.rows[r].lines[l].points.find((p) => p.sessionId === note.anchor.sessionId);
    if (!point || point.value === null) continue;
    const panel = layout.panels[r];
    const px = panel.slotX(layout.slots.slotOf(r, point.sessionId));
    const py = panel.valueY(point.value);
    const dx = note.place?.dx ?? 0;
    const dy = note.place?.dy ?? (note.arrow ? ARROW_DISTANCE : 10);
    const tw = figureTextWidth(note.text, style.word);
    const tx = Math.min(Math.max(px + dx, panel.plot.x + tw / 2 + 2), panel.plot.x + panel.plot.width - tw / 2 - 2);
    const ty = Math.min(Math.max(py - dy, panel.plot.y + style.word), panel.plot.y + panel.plot.height - 2);
    if (note.arrow) parts.push(`<line${attr('x1', tx)}${attr('y1', ty + 2)}${attr('x2', px)}${attr('y2', py - style.radius - 1)} stroke="${BLACK}" stroke-width="0.5"/>`);
    parts.push(textEl(tx, ty, note.text, style.word, `${ink} text-anchor="middle"`));
    objects.push({ id: `annotation:${note.id}`, kind: 'annotation', box: { x: tx - tw / 2, y: ty - style.word * 0.8, width: tw, height: style.word } });
  }

  if (layout.caption) {
    const { lines, box } = layout.caption;
    lines.forEach((line, i) => parts.push(textEl(box.x, box.y + 10 + i * CAPTION_LEADING, line, style.caption, ink)));
    objects.push({ id: 'caption', kind: 'caption', box });
  }
  parts.push('</svg>');
  return { svg: parts.join(''), objectMap: objects, widthPt: w, heightPt: h };
}

/** Where a line's name goes: beside the point farthest from the other lines, above or below it, clear of what is drawn. */
function placeLineLabel(
  figure: FigureDefinition, data: FigureData, layout: FigureLayout, r: number, l: number, earlier: readonly Box[], style: LookStyle,
): { box: Box; point: { x: number; y: number }; above: boolean } | null {
  const row = figure.tiers[r];
  const line = row.lines[l];
  const panel = layout.panels[r];
  const slots = layout.slots;
  const points = data.rows[r].lines[l].points.filter((p) => p.value !== null);
  if (!points.length) return null;
  const at = (p: (typeof points)[number]) => ({ x: panel.slotX(slots.slotOf(r, p.sessionId)), y: panel.valueY(p.value!) });
  const phaseOfThree = row.phases.findIndex((_, i) => points.filter((p) => p.phaseIndex === i).length >= 3);
  const first = phaseOfThree >= 0 ? points.filter((p) => p.phaseIndex === phaseOfThree).slice(1, -1) : [];
  const rest = points.filter((p) => !first.includes(p));
  const others = rowObstacles(figure, data, slots, panel, r, line.id);
  const distance = (pt: { x: number; y: number }) => {
    const near = others.points.filter((o) => Math.abs(o.x - pt.x) < 0.5).map((o) => Math.abs(o.y - pt.y));
    return near.length ? Math.min(...near) : Infinity;
  };
  const rank = (list: typeof points) =>
    list.map((p, i) => ({ p, i, d: distance(at(p)) })).sort((a, b) => b.d - a.d || a.i - b.i).map((x) => x.p);
  const candidates = [...rank(first), ...rank(rest)];
  const size = style.word;
  const name = line.behaviorName.trim();
  const w = Math.min(figureTextWidth(name, size), panel.plot.width - 4);
  const inset = 2;
  const boxFor = (pt: { x: number; y: number }): { box: Box; above: boolean } => {
    let above = l % 2 === 0;
    const make = (up: boolean): Box => ({ x: pt.x - w / 2, y: up ? pt.y - ARROW_DISTANCE - size : pt.y + ARROW_DISTANCE, width: w, height: size });
    let box = make(above);
    const inside = (b: Box) => b.y >= panel.plot.y + inset && b.y + b.height <= panel.plot.y + panel.plot.height - inset;
    if (!inside(box)) {
      above = !above;
      box = make(above);
    }
    box.x = Math.min(Math.max(box.x, panel.plot.x + inset), panel.plot.x + panel.plot.width - inset - w);
    box.y = Math.min(Math.max(box.y, panel.plot.y + inset), panel.plot.y + panel.plot.height - inset - size);
    return { box, above };
  };
  const rowLabel = panel.rowLabel?.box;
  const checks: ((b: Box) => boolean)[] = [
    (b) => !others.points.some((p) => p.x >= b.x - style.radius && p.x <= b.x + b.width + style.radius && p.y >= b.y - style.radius && p.y <= b.y + b.height + style.radius),
    (b) => !others.segments.some((s) => segmentHitsBox(s, b)),
    (b) => !others.goals.some((y) => y >= b.y && y <= b.y + b.height),
    (b) => !rowLabel || !overlaps(rowLabel, b),
    (b) => !earlier.some((e) => overlaps(e, b)),
  ];
  // The first candidate that clears everything; else the one that clears the most, dropping conditions from the front.
  let best: { box: Box; pt: { x: number; y: number }; relax: number } | null = null;
  for (const p of candidates) {
    const pt = at(p);
    const { box } = boxFor(pt);
    let relax = 0;
    for (let c = checks.length - 1; c >= 0; c--) {
      if (!checks[c](box)) {
        relax = c + 1;
        break;
      }
    }
    if (!best || relax < best.relax) best = { box, pt, relax };
    if (relax === 0) break;
  }
  if (best) {
    const { box, pt } = best;
    if (line.labelPlace) {
      box.x = Math.min(Math.max(box.x + line.labelPlace.dx, panel.plot.x), panel.plot.x + panel.plot.width - box.width);
      box.y = Math.min(Math.max(box.y - line.labelPlace.dy, panel.plot.y), panel.plot.y + panel.plot.height - box.height);
    }
    return { box, point: pt, above: box.y < pt.y };
  }
  return null;
}
