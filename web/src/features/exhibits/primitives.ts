// Drawing primitives of the charts that documents carry: a fixed coordinate
// space, one ink colour, and text widths estimated from character counts so
// that a chart comes out the same on every machine (no font is measured).
// The per-session exhibit charts and the evaluation section's own
// cross-session charts are both built from these.

export const INK = '#1c1a17';
export const MUTED_INK = '#736d66';
export const GRID = '#d8d4cd';
export const CHART_WIDTH = 520;
export const DEFAULT_CHART_HEIGHT = 200;
export const PLOT = { left: 44, right: 504, top: 14, bottom: 168 } as const;
export const TICK_LENGTH = 4;
export const TICK_LABEL_SIZE = 8.5;
export const AXIS_TITLE_SIZE = 9;
/** Width of one character as a share of the font size. */
export const CHAR_WIDTH_FACTOR = 0.52;
export const FONT_FAMILY = "Helvetica, Arial, 'Liberation Sans', 'Nimbus Sans', sans-serif";

const ELLIPSIS = '\u2026';

/**
 * Text placed in SVG, with every character that could end an attribute or
 * open markup written as a reference, so that a student's or a behaviour's
 * name always stays text.
 */
export function escapeSvgText(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const chars = (text: string): string[] => Array.from(text);

export const estimateTextWidth = (text: string, size: number, factor = CHAR_WIDTH_FACTOR): number => chars(text).length * size * factor;

/** The text when it fits the width; else cut from its end and closed with an ellipsis (at least one character stays). */
export function fitText(text: string, width: number, size: number): string {
  if (estimateTextWidth(text, size) <= width) return text;
  const all = chars(text);
  let keep = all.length - 1;
  while (keep > 1 && estimateTextWidth(all.slice(0, keep).join('') + ELLIPSIS, size) > width) keep--;
  return all.slice(0, Math.max(1, keep)).join('').trimEnd() + ELLIPSIS;
}

/** The text when it fits; else its start and end around an ellipsis, so labels that differ only at the end stay apart. */
export function fitTextMiddle(text: string, width: number, size: number): string {
  if (estimateTextWidth(text, size) <= width) return text;
  const all = chars(text);
  const r = Math.max(2, Math.floor(width / (size * CHAR_WIDTH_FACTOR)) - 1);
  const tail = Math.floor(0.4 * r);
  const head = r - tail;
  const end = tail > 0 ? all.slice(all.length - tail).join('').trimStart() : '';
  return all.slice(0, head).join('').trimEnd() + ELLIPSIS + end;
}

/** The width of a column of labels: the widest label plus a margin, kept within the bounds, rounded up. */
export function labelColumnWidth(labels: readonly string[], size: number, margin: number, minimum: number, maximum: number): number {
  const widest = labels.reduce((most, label) => Math.max(most, estimateTextWidth(label, size)), 0);
  return Math.ceil(Math.min(maximum, Math.max(minimum, widest + margin)));
}

// Numbers

export interface Tick {
  value: number;
  label: string;
}

export interface NiceTicks {
  max: number;
  ticks: Tick[];
}

const MULTIPLIERS = [1, 2, 2.5, 5, 10];

/** Round steps from 0 up to the value (or to a fixed maximum) in about `count` ticks. */
export function niceTicks(value: number, count = 5, fixedMaximum?: number): NiceTicks {
  const fixed = fixedMaximum !== undefined;
  let r = fixed ? fixedMaximum : value;
  if (!(Number.isFinite(r) && r > 0)) r = 1;
  const a = r / Math.max(1, count - 1);
  const exponent = Math.floor(Math.log10(a));
  const p = 10 ** exponent;
  const multiplier = MULTIPLIERS.find((m) => m * p >= a - 1e-9) ?? 10;
  const step = multiplier * p;
  let max = fixed ? r : Math.ceil(r / step - 1e-9) * step;
  if (max === 0) max = step;
  const decimals = Math.max(0, (multiplier === 2.5 ? 1 : 0) - exponent);
  const ticks: Tick[] = [];
  for (let i = 0; i * step <= max + step / 2; i++) {
    const v = Number((i * step).toFixed(decimals));
    ticks.push({ value: v, label: String(v) });
  }
  return { max: Number(max.toFixed(decimals)), ticks };
}

/** Seconds as m:ss, rounded to whole seconds first so the seconds never read 60. */
export function clockLabel(seconds: number): string {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// Elements

const num = (v: number): string => String(Math.round(v * 100) / 100);

export interface TextOptions {
  size: number;
  anchor?: 'start' | 'middle' | 'end';
  weight?: number | 'bold';
  italic?: boolean;
  fill?: string;
  /** Extra attributes, already escaped. */
  extra?: string;
}

/** A text element whose content is escaped. */
export function textSvg(x: number, y: number, text: string, options: TextOptions): string {
  return `<text x="${num(x)}" y="${num(y)}"${textAttributes(options)}>${escapeSvgText(text)}</text>`;
}

export function textAttributes(options: TextOptions): string {
  const parts = [` font-size="${options.size}"`];
  if (options.anchor && options.anchor !== 'start') parts.push(` text-anchor="${options.anchor}"`);
  if (options.weight !== undefined) parts.push(` font-weight="${options.weight}"`);
  if (options.italic) parts.push(' font-style="italic"');
  parts.push(` fill="${options.fill ?? INK}"`);
  if (options.extra) parts.push(` ${options.extra}`);
  return parts.join('');
}

export const lineSvg = (x1: number, y1: number, x2: number, y2: number, stroke = INK, width = 1, extra = ''): string =>
  `<line x1="${num(x1)}" y1="${num(y1)}" x2="${num(x2)}" y2="${num(y2)}" stroke="${stroke}" stroke-width="${width}"${extra ? ` ${extra}` : ''}/>`;

export const rectSvg = (x: number, y: number, width: number, height: number, fill = INK, extra = ''): string =>
  `<rect x="${num(x)}" y="${num(y)}" width="${num(width)}" height="${num(height)}" fill="${fill}"${extra ? ` ${extra}` : ''}/>`;

/** A horizontal value axis: the line, ticks and labels below, the title under them. */
export function valueAxis(options: { left: number; right: number; y: number; ticks: readonly Tick[]; title: string }): { svg: string; height: number } {
  const { left, right, y, ticks, title } = options;
  const max = ticks.length > 0 ? ticks[ticks.length - 1].value : 1;
  const xOf = (v: number) => left + (max > 0 ? v / max : 0) * (right - left);
  const parts = [lineSvg(left, y, right, y)];
  for (const tick of ticks) {
    const x = xOf(tick.value);
    parts.push(lineSvg(x, y, x, y + TICK_LENGTH), textSvg(x, y + TICK_LENGTH + TICK_LABEL_SIZE + 1, tick.label, { size: TICK_LABEL_SIZE, anchor: 'middle' }));
  }
  parts.push(textSvg((left + right) / 2, y + 29, title, { size: AXIS_TITLE_SIZE, anchor: 'middle' }));
  return { svg: parts.join(''), height: 32 };
}

/** The left axis of the plot box with its ticks and labels, and the bottom axis line. */
export function verticalAxis(ticks: readonly Tick[], maximum: number, rightEdge: number = PLOT.right): string {
  const { left, top, bottom } = PLOT;
  const yOf = (v: number) => bottom - (maximum > 0 ? v / maximum : 0) * (bottom - top);
  const parts = [lineSvg(left, top, left, bottom), lineSvg(left, bottom, rightEdge, bottom)];
  for (const tick of ticks) {
    const y = yOf(tick.value);
    parts.push(lineSvg(left - TICK_LENGTH, y, left, y), textSvg(left - TICK_LENGTH - 2, y + TICK_LABEL_SIZE * 0.35, tick.label, { size: TICK_LABEL_SIZE, anchor: 'end' }));
  }
  return parts.join('');
}

/** The chart document: the content in a view box 520 wide and `height` high. */
export function chartSvg(content: string, height: number = DEFAULT_CHART_HEIGHT): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${CHART_WIDTH} ${num(height)}" preserveAspectRatio="xMidYMid meet" role="img" font-family="${FONT_FAMILY}">` +
    `${content}</svg>`
  );
}

/** The size of a chart, read from its view box. */
export function chartSize(svg: string): { width: number; height: number } {
  const match = /viewBox="\s*[-\d.]+[\s,]+[-\d.]+[\s,]+([\d.]+)[\s,]+([\d.]+)\s*"/.exec(svg);
  if (!match) throw new Error('chartSize: the chart has no view box');
  return { width: Number(match[1]), height: Number(match[2]) };
}

/** One of three markers by index: a circle, a square, a triangle; filled, or hollow with an ink outline. */
export function markerSvg(index: number, x: number, y: number, hollow = false): string {
  const paint = hollow ? `fill="none" stroke="${INK}" stroke-width="1.1"` : `fill="${INK}"`;
  switch (((index % 3) + 3) % 3) {
    case 0:
      return `<circle cx="${num(x)}" cy="${num(y)}" r="2.8" ${paint}/>`;
    case 1:
      return `<rect x="${num(x - 2.6)}" y="${num(y - 2.6)}" width="5.2" height="5.2" ${paint}/>`;
    default:
      return `<polygon points="${num(x)},${num(y - 3.2)} ${num(x - 3.2)},${num(y + 2.6)} ${num(x + 3.2)},${num(y + 2.6)}" ${paint}/>`;
  }
}
