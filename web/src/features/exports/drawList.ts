// The drawing of laid-out PDF pages as a plain list: the layout library's own
// writer walks the pages and, instead of the PDF writer, this recorder takes
// its calls (paths, fills, strokes, clips, glyph runs), so a preview can draw
// the very shapes and text the saved file gets without writing a PDF and
// reading it back. Everything is in page points, top-left origin, the
// transforms already applied; the list is plain data that crosses threads.
import renderPages from '@react-pdf/render';

/** A path as numbers: 0 x y (move), 1 x y (line), 2 x1 y1 x2 y2 x y (curve), 3 (close). */
export type DrawPath = number[];
export const PATH_MOVE = 0;
export const PATH_LINE = 1;
export const PATH_CURVE = 2;
export const PATH_CLOSE = 3;

export type DrawOp =
  | { op: 'save' }
  | { op: 'restore' }
  | { op: 'clip'; path: DrawPath; evenOdd: boolean }
  | { op: 'fill'; path: DrawPath; color: string; opacity: number; evenOdd: boolean }
  | { op: 'stroke'; path: DrawPath; color: string; opacity: number; width: number; cap: CanvasLineCap; join: CanvasLineJoin; dash: number[] }
  | {
      op: 'text';
      text: string;
      /** The PDF font's name, such as "Helvetica-Bold". */
      font: string;
      size: number;
      color: string;
      opacity: number;
      /** Where the run's baseline starts, in page points. */
      x: number;
      y: number;
      /** The run's advance along its baseline, in the run's own units (before `matrix`). */
      advance: number;
      /** Each glyph's start along the baseline, from the run's start, in the run's own units. */
      offsets: number[];
      /** The linear part of the transform the run is drawn with: [a, b, c, d]. */
      matrix: [number, number, number, number];
    };

export interface DrawnPage {
  width: number;
  height: number;
  ops: DrawOp[];
}

type Matrix = [number, number, number, number, number, number];
interface State {
  ctm: Matrix;
  fill: string;
  fillOpacity: number;
  stroke: string;
  strokeOpacity: number;
  lineWidth: number;
  cap: CanvasLineCap;
  join: CanvasLineJoin;
  dash: number[];
  font: string;
  fontSize: number;
  /** Whether this level has opened a saved state of its own in the list (it clipped). */
  opened: boolean;
}

// The bytes 0x80–0x9F of the standard fonts' encoding, which differ from Unicode.
const WIN_ANSI_HIGH: Record<number, number> = {
  0x80: 0x20ac, 0x82: 0x201a, 0x83: 0x0192, 0x84: 0x201e, 0x85: 0x2026, 0x86: 0x2020, 0x87: 0x2021, 0x88: 0x02c6, 0x89: 0x2030, 0x8a: 0x0160,
  0x8b: 0x2039, 0x8c: 0x0152, 0x8e: 0x017d, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201c, 0x94: 0x201d, 0x95: 0x2022, 0x96: 0x2013, 0x97: 0x2014,
  0x98: 0x02dc, 0x99: 0x2122, 0x9a: 0x0161, 0x9b: 0x203a, 0x9c: 0x0153, 0x9e: 0x017e, 0x9f: 0x0178,
};

interface Glyph {
  codePoints?: number[];
  _font?: unknown;
}
interface GlyphPosition {
  xAdvance?: number;
  xOffset?: number;
  yOffset?: number;
}

function glyphText(glyph: Glyph, standard: boolean): string {
  const points = glyph.codePoints ?? [];
  // A standard font's glyph carries its byte in the font's encoding, not its code point.
  return String.fromCodePoint(...points.map((p) => (standard ? (WIN_ANSI_HIGH[p] ?? p) : p)));
}

const cssColor = (color: unknown): string | null => {
  if (typeof color !== 'string') return null;
  if (/^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(color)) return color;
  // Named colours: the writer knows the CSS names; "none" and unknown names leave the colour as it was.
  if (/^[a-z]+$/i.test(color) && color.toLowerCase() !== 'none') return color.toLowerCase();
  return null;
};

const SAVE_OP: DrawOp = { op: 'save' };

/** An upright rectangle: left, top, right, bottom. */
type Box = [number, number, number, number];

/** The corners a path passes through, a curve whose control points sit on its ends taken as a line; null for a real curve. */
function cornersOf(path: DrawPath): [number, number][] | null {
  const points: [number, number][] = [];
  const add = (x: number, y: number) => {
    const last = points.at(-1);
    if (!last || last[0] !== x || last[1] !== y) points.push([x, y]);
  };
  for (let i = 0; i < path.length; ) {
    const code = path[i];
    if (code === PATH_MOVE || code === PATH_LINE) {
      if (code === PATH_MOVE && points.length > 0) return null;
      add(path[i + 1], path[i + 2]);
      i += 3;
    } else if (code === PATH_CURVE) {
      const from = points.at(-1);
      const [x1, y1, x2, y2, x, y] = path.slice(i + 1, i + 7);
      const onEnds = (px: number, py: number) => (from !== undefined && px === from[0] && py === from[1]) || (px === x && py === y);
      if (!onEnds(x1, y1) || !onEnds(x2, y2)) return null;
      add(x, y);
      i += 7;
    } else {
      i += 1;
    }
  }
  return points;
}

/** The rectangle a closed path outlines when it is an upright one. */
function uprightRect(path: DrawPath): Box | null {
  const points = cornersOf(path);
  if (!points) return null;
  if (points.length === 5 && points[4][0] === points[0][0] && points[4][1] === points[0][1]) points.pop();
  if (points.length !== 4) return null;
  for (let i = 0; i < 4; i++) {
    const [a, b] = [points[i], points[(i + 1) % 4]];
    if ((a[0] === b[0]) === (a[1] === b[1])) return null;
  }
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

/** What a straight upright stroke with square ends covers. */
function strokedSegment(path: DrawPath, width: number): Box | null {
  const points = cornersOf(path);
  if (!points || points.length !== 2) return null;
  const [[ax, ay], [bx, by]] = points;
  const half = width / 2;
  if (ay === by) return [Math.min(ax, bx), ay - half, Math.max(ax, bx), ay + half];
  if (ax === bx) return [ax - half, Math.min(ay, by), ax + half, Math.max(ay, by)];
  return null;
}

const clamp01 = (value: number) => Math.max(0, Math.min(1, value));
const evenOdd = (rule: unknown) => typeof rule === 'string' && /even-?odd/.test(rule);
const isRule = (value: unknown) => typeof value === 'string' && /(even-?odd)|(non-?zero)/.test(value);

/** Takes the writer's drawing calls for one document and keeps them as pages of draw operations. */
class DrawListRecorder {
  pages: DrawnPage[] = [];
  private ops: DrawOp[] = [];
  private state: State = DrawListRecorder.initial();
  private stack: State[] = [];
  private path: DrawPath = [];
  // What the writer reads back or calls for furniture with no drawing of its own.
  outline = { addItem: () => this.outline };
  page = {};

  private static initial(): State {
    return {
      ctm: [1, 0, 0, 1, 0, 0],
      fill: '#000000',
      fillOpacity: 1,
      stroke: '#000000',
      strokeOpacity: 1,
      lineWidth: 1,
      cap: 'butt',
      join: 'miter',
      dash: [],
      font: 'Helvetica',
      fontSize: 12,
      opened: false,
    };
  }

  addPage({ size }: { size: [number, number] }) {
    this.ops = [];
    this.pages.push({ width: size[0], height: size[1], ops: this.ops });
    this.state = DrawListRecorder.initial();
    this.stack = [];
    this.path = [];
    return this;
  }

  end() {}
  goTo() {
    return this;
  }
  link() {
    return this;
  }
  note() {
    return this;
  }
  addNamedDestination() {
    return this;
  }

  save() {
    this.stack.push(this.state);
    this.state = { ...this.state, ctm: [...this.state.ctm] as Matrix, dash: [...this.state.dash], opened: false };
    return this;
  }

  restore() {
    if (this.state.opened && !this.foldClippedShape()) this.ops.push({ op: 'restore' });
    this.state = this.stack.pop() ?? DrawListRecorder.initial();
    return this;
  }

  transform(a: number, b: number, c: number, d: number, e: number, f: number) {
    const [m0, m1, m2, m3, m4, m5] = this.state.ctm;
    this.state.ctm = [m0 * a + m2 * b, m1 * a + m3 * b, m0 * c + m2 * d, m1 * c + m3 * d, m0 * e + m2 * f + m4, m1 * e + m3 * f + m5];
    return this;
  }

  translate(x: number, y: number) {
    return this.transform(1, 0, 0, 1, x, y);
  }

  rotate(angle: number, options: { origin?: [number, number] } = {}) {
    const rad = (angle * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    let x = 0;
    let y = 0;
    if (options.origin) {
      [x, y] = options.origin;
      const x1 = x * cos - y * sin;
      const y1 = x * sin + y * cos;
      x -= x1;
      y -= y1;
    }
    return this.transform(cos, sin, -sin, cos, x, y);
  }

  scale(xFactor: number, yFactor?: number | { origin?: [number, number] }, options: { origin?: [number, number] } = {}) {
    let yf = yFactor;
    if (yf === undefined || yf === null) yf = xFactor;
    if (typeof yf === 'object') {
      options = yf;
      yf = xFactor;
    }
    let x = 0;
    let y = 0;
    if (options.origin) {
      [x, y] = options.origin;
      x -= xFactor * x;
      y -= yf * y;
    }
    return this.transform(xFactor, 0, 0, yf, x, y);
  }

  /**
   * Borders and rules are written as a wide stroke or a fill cut down by
   * clipping paths. Where those are all upright rectangles, what shows is
   * one rectangle: it is kept as a fill of that rectangle, which draws the
   * same pixels without clipping. Answers whether the saved state was folded.
   */
  private foldClippedShape(): boolean {
    const start = this.ops.lastIndexOf(SAVE_OP);
    if (start < 0) return false;
    const inner = this.ops.slice(start + 1);
    const shape = inner.at(-1);
    if (!shape || inner.length < 2 || !inner.slice(0, -1).every((o) => o.op === 'clip' && !o.evenOdd)) return false;
    let area: Box | null = null;
    if (shape.op === 'fill' && !shape.evenOdd) area = uprightRect(shape.path);
    else if (shape.op === 'stroke' && shape.cap === 'butt' && shape.dash.length === 0) area = strokedSegment(shape.path, shape.width);
    if (!area || (shape.op !== 'fill' && shape.op !== 'stroke')) return false;
    for (const clip of inner.slice(0, -1)) {
      const box = uprightRect((clip as { path: DrawPath }).path);
      if (!box) return false;
      area = [Math.max(area[0], box[0]), Math.max(area[1], box[1]), Math.min(area[2], box[2]), Math.min(area[3], box[3])];
    }
    this.ops.length = start;
    if (area[2] > area[0] && area[3] > area[1]) {
      const [x0, y0, x1, y1] = area;
      const color = shape.color;
      this.ops.push({ op: 'fill', path: [PATH_MOVE, x0, y0, PATH_LINE, x1, y0, PATH_LINE, x1, y1, PATH_LINE, x0, y1, PATH_CLOSE], color, opacity: shape.opacity, evenOdd: false });
    }
    return true;
  }

  private point(x: number, y: number): [number, number] {
    const [a, b, c, d, e, f] = this.state.ctm;
    return [a * x + c * y + e, b * x + d * y + f];
  }

  moveTo(x: number, y: number) {
    this.path.push(PATH_MOVE, ...this.point(x, y));
    return this;
  }

  lineTo(x: number, y: number) {
    this.path.push(PATH_LINE, ...this.point(x, y));
    return this;
  }

  bezierCurveTo(x1: number, y1: number, x2: number, y2: number, x: number, y: number) {
    this.path.push(PATH_CURVE, ...this.point(x1, y1), ...this.point(x2, y2), ...this.point(x, y));
    return this;
  }

  closePath() {
    this.path.push(PATH_CLOSE);
    return this;
  }

  rect(x: number, y: number, width: number, height: number) {
    return this.moveTo(x, y)
      .lineTo(x + width, y)
      .lineTo(x + width, y + height)
      .lineTo(x, y + height)
      .closePath();
  }

  private takePath(): DrawPath {
    const path = this.path;
    this.path = [];
    return path;
  }

  /** Sets the fill or the stroke colour as the writer does: a colour it cannot read leaves the one in use. */
  private setColor(which: 'fill' | 'stroke', color: unknown, opacity?: number) {
    if (color !== null && typeof color === 'object') throw new Error('the preview draws plain colours only');
    const css = cssColor(color);
    if (!css) return this;
    this.state[which] = css;
    if (opacity !== undefined && opacity !== null) this.state[which === 'fill' ? 'fillOpacity' : 'strokeOpacity'] = clamp01(opacity);
    return this;
  }

  fillColor(color: unknown, opacity?: number) {
    return this.setColor('fill', color, opacity);
  }

  strokeColor(color: unknown, opacity?: number) {
    return this.setColor('stroke', color, opacity);
  }

  opacity(value: number | null) {
    if (value === null || value === undefined) return this;
    this.state.fillOpacity = clamp01(value);
    this.state.strokeOpacity = clamp01(value);
    return this;
  }

  fillOpacity(value: number | null | undefined) {
    if (value !== null && value !== undefined) this.state.fillOpacity = clamp01(value);
    return this;
  }

  strokeOpacity(value: number | null | undefined) {
    if (value !== null && value !== undefined) this.state.strokeOpacity = clamp01(value);
    return this;
  }

  lineWidth(width: number) {
    this.state.lineWidth = width;
    return this;
  }

  lineCap(cap: string) {
    const value = String(cap).toLowerCase();
    this.state.cap = value === 'round' ? 'round' : value === 'square' ? 'square' : 'butt';
    return this;
  }

  lineJoin(join: string) {
    const value = String(join).toLowerCase();
    this.state.join = value === 'round' ? 'round' : value === 'bevel' ? 'bevel' : 'miter';
    return this;
  }

  dash(length: number | number[], options: { space?: number } = {}) {
    this.state.dash = Array.isArray(length) ? [...length] : [length, options.space ?? length];
    return this;
  }

  undash() {
    this.state.dash = [];
    return this;
  }

  /** How much the current transform scales lengths, for line widths and dashes. */
  private lengthScale(): number {
    const [a, b, c, d] = this.state.ctm;
    return Math.sqrt(Math.abs(a * d - b * c));
  }

  fill(color?: unknown, rule?: unknown) {
    if (isRule(color)) {
      rule = color;
      color = null;
    }
    if (color) this.fillColor(color);
    this.ops.push({ op: 'fill', path: this.takePath(), color: this.state.fill, opacity: this.state.fillOpacity, evenOdd: evenOdd(rule) });
    return this;
  }

  private strokeOp(path: DrawPath): DrawOp {
    const k = this.lengthScale();
    const s = this.state;
    return { op: 'stroke', path, color: s.stroke, opacity: s.strokeOpacity, width: s.lineWidth * k, cap: s.cap, join: s.join, dash: s.dash.map((d) => d * k) };
  }

  stroke(color?: unknown) {
    if (color) this.strokeColor(color);
    this.ops.push(this.strokeOp(this.takePath()));
    return this;
  }

  fillAndStroke(fillColor?: unknown, strokeColor?: unknown, rule?: unknown) {
    if (strokeColor === undefined || strokeColor === null) strokeColor = fillColor;
    if (isRule(fillColor)) {
      rule = fillColor;
      fillColor = null;
    }
    if (fillColor) this.fillColor(fillColor);
    if (strokeColor && !isRule(strokeColor)) this.strokeColor(strokeColor);
    const path = this.takePath();
    this.ops.push({ op: 'fill', path, color: this.state.fill, opacity: this.state.fillOpacity, evenOdd: evenOdd(rule) });
    this.ops.push(this.strokeOp(path));
    return this;
  }

  clip(rule?: unknown) {
    if (!this.state.opened) {
      this.ops.push(SAVE_OP);
      this.state.opened = true;
    }
    this.ops.push({ op: 'clip', path: this.takePath(), evenOdd: evenOdd(rule) });
    return this;
  }

  font(font: unknown, size?: number) {
    if (typeof font !== 'string') throw new Error('the preview draws the standard fonts only');
    this.state.font = font;
    if (size !== undefined) this.state.fontSize = size;
    return this;
  }

  /** A run of glyphs whose baseline starts at (x, y) in the current transform. */
  glyphs(glyphs: Glyph[], positions: GlyphPosition[], x: number, y: number) {
    const s = this.state;
    const offsets: number[] = [];
    let text = '';
    let at = 0;
    for (let i = 0; i < glyphs.length; i++) {
      offsets.push(at + (positions[i]?.xOffset ?? 0));
      text += glyphText(glyphs[i], true);
      at += positions[i]?.xAdvance ?? 0;
    }
    const [ox, oy] = this.point(x, y);
    const [a, b, c, d] = s.ctm;
    this.ops.push({ op: 'text', text, font: s.font, size: s.fontSize, color: s.fill, opacity: s.fillOpacity, x: ox, y: oy, advance: at, offsets, matrix: [a, b, c, d] });
    return this;
  }

  /** Anything else the writer might call draws nothing the preview could show the same: it says so. */
  static unsupported(name: string) {
    return () => {
      throw new Error(`the preview cannot draw ${name}`);
    };
  }
}

for (const name of ['path', 'image', 'openImage', 'linearGradient', 'radialGradient', 'initForm', 'formField', 'formList', 'formCombo', 'annotate', 'addContent']) {
  (DrawListRecorder.prototype as unknown as Record<string, unknown>)[name] = DrawListRecorder.unsupported(name);
}

/** The pages of a laid-out document as draw lists, made by the layout library's writer itself. */
export function recordDrawList(layout: unknown): DrawnPage[] {
  const recorder = new DrawListRecorder();
  renderPages(recorder as never, layout as never);
  return recorder.pages;
}
