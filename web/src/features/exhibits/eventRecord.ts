// The event record of a frequency session: one lane per behaviour (and per
// peer) with a tick at every counted occurrence, and below the lanes the
// running count of each lane across the session. The geometry is computed
// once and can serve any renderer; the printable SVG exhibit is drawn here.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { cumulativeCounts, eventMatcher } from '../../data/records/frequencyCounting';
import { resolveMethodAlias } from '../../data/records/methods';
import { behaviorsOf, configOf, observedOf } from './breakdown';
import { clockLabel, escapeSvgText, estimateTextWidth, fitText, FONT_FAMILY, INK, lineSvg, textSvg } from './primitives';

const TOP_MARGIN = 24;
const TARGET_LANE = 22;
const PEER_LANE = 16;
const PEER_GAP = 3;
const BEHAVIOR_GAP = 12;
const COUNT_GAP = 32;
const COUNT_HEIGHT = 120;
const PANEL_HEIGHT = 40;
const PANEL_TITLE = 16;
const PANEL_GAP = 8;
const BOTTOM_MARGIN = 24;
const MARK_WIDTH = 2;
const MARK_INSET = 4;
const PEER_OPACITY = 0.45;
const LABEL_GAP = 14;
const AXIS_TICK = 5;
const TIME_LABEL_OFFSET = 17;
const LANE_LABEL_SIZE = 13;
const AXIS_TEXT_SIZE = 11;
const TITLE_SIZE = 15;
const GUIDE = '#f4f4f4';
export const DEFAULT_BEHAVIOR_COLORS = ['#a86c53', '#7990a9', '#a48a5a', '#6d8e73', '#8e6c8a'];
const COUNT_STEPS = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000];
const TIME_STEPS = [30, 60, 120, 300, 600, 900, 1800, 3600];
const EXHIBIT_WIDTH = 720;
const BLOCK_GAP = 16;
const EXHIBIT_HEADROOM = 12;
const BLOCKS_PER_PART = 3;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export type Subject = 'target' | 'peer';

export interface Lane {
  behaviorIndex: number;
  behaviorName: string;
  subject: Subject;
  color: string;
  y: number;
  height: number;
}

export interface Mark {
  id: string;
  laneIndex: number;
  x: number;
  width: number;
  elapsed: number;
  inFilter: boolean;
}

export interface CountScale {
  step: number;
  top: number;
  ticks: number[];
}

export interface CountPanel {
  behaviorIndex: number | null;
  top: number;
  bottom: number;
  scale: CountScale;
  yForCount: (n: number) => number;
}

export interface CumulativeSeries {
  behaviorIndex: number;
  subject: Subject;
  color: string;
  points: { x: number; y: number }[];
}

export interface XSpan {
  x1: number;
  x2: number;
}

export interface EventRecordGeometry {
  width: number;
  height: number;
  plotLeft: number;
  plotWidth: number;
  lanes: Lane[];
  marks: Mark[];
  cumulative: CumulativeSeries[];
  countPanels: CountPanel[];
  maxCumulative: number;
  cumulativeScale: CountScale;
  filterSpans: XSpan[] | null;
  filterGaps: XSpan[] | null;
  targetMarkCount: number;
  inFilterTargetMarkCount: number;
  totalSec: number;
  cumulativeTop: number;
  eventsTitleY: number;
  cumulativeTitleY: number;
  axisTop: number;
  sweepRowTop: number;
  xForElapsed: (t: number) => number;
  elapsedForX: (x: number) => number;
  yForCount: (n: number) => number;
}

export interface EventRecordInput {
  events: readonly unknown[];
  behaviors: readonly unknown[];
  visibleBehaviorIdx?: readonly number[];
  totalSec: number;
  width: number;
  railPx: number;
  gapPx: number;
  peerBehaviorIdx?: ReadonlySet<number>;
  behaviorColors?: readonly string[];
  activitySpans?: readonly { start: number; end: number }[] | null;
  sweepRowPx?: number;
  countMax?: number;
  countPanels?: boolean;
  cumulativeHeadroomPx?: number;
}

const nameOf = (entry: unknown): string => (isText(entry) ? entry : isObject(entry) && isText(entry.name) ? entry.name : '');

/** The shared running-count scale: round steps, at most five of them. */
export function countScale(most: number): CountScale {
  const m = Math.max(1, most);
  const step = COUNT_STEPS.find((s) => m / s <= 5) ?? Math.ceil(m);
  const top = Math.max(step, Math.ceil(m / step) * step);
  const ticks: number[] = [];
  for (let n = 0; n <= top; n += step) ticks.push(n);
  return { step, top, ticks };
}

export function eventRecordGeometry(input: EventRecordInput): EventRecordGeometry {
  const sweep = finite(input.sweepRowPx) && input.sweepRowPx > 0 ? input.sweepRowPx : 0;
  const headroom = finite(input.cumulativeHeadroomPx) && input.cumulativeHeadroomPx > 0 ? input.cumulativeHeadroomPx : 0;
  const plotLeft = input.railPx + input.gapPx;
  const plotWidth = Math.max(1, input.width - input.railPx - input.gapPx);
  const T = finite(input.totalSec) && input.totalSec > 0 ? input.totalSec : 1;
  const xForElapsed = (t: number) => plotLeft + (t / T) * plotWidth;
  const elapsedForX = (x: number) => ((x - plotLeft) / plotWidth) * T;
  const visible = input.visibleBehaviorIdx ?? input.behaviors.map((_, i) => i);
  const peers = input.peerBehaviorIdx ?? new Set<number>();
  const colors = input.behaviorColors;

  const lanes: Lane[] = [];
  let y = TOP_MARGIN + sweep;
  visible.forEach((b, i) => {
    if (i > 0) y += BEHAVIOR_GAP;
    const color = colors?.[b] ?? DEFAULT_BEHAVIOR_COLORS[b % DEFAULT_BEHAVIOR_COLORS.length];
    const behaviorName = nameOf(input.behaviors[b]);
    lanes.push({ behaviorIndex: b, behaviorName, subject: 'target', color, y, height: TARGET_LANE });
    y += TARGET_LANE;
    if (peers.has(b)) {
      y += PEER_GAP;
      lanes.push({ behaviorIndex: b, behaviorName, subject: 'peer', color, y, height: PEER_LANE });
      y += PEER_LANE;
    }
  });
  const lastLaneBottom = lanes.length > 0 ? lanes[lanes.length - 1].y + lanes[lanes.length - 1].height : TOP_MARGIN + sweep;

  // The activity filter: spans clipped to the session, in order, and the stretches they leave uncovered.
  let spans: { start: number; end: number }[] | null = null;
  if (input.activitySpans) {
    spans = input.activitySpans
      .map((s) => ({ start: Math.max(0, s.start), end: Math.min(T, s.end) }))
      .filter((s) => finite(s.start) && finite(s.end) && s.end > s.start)
      .sort((a, b) => a.start - b.start);
  }
  const inFilter = (t: number) => spans === null || spans.some((s) => t >= s.start && t < s.end);
  let filterGaps: XSpan[] | null = null;
  if (spans) {
    filterGaps = [];
    let at = 0;
    for (const s of spans) {
      if (s.start > at) filterGaps.push({ x1: xForElapsed(at), x2: xForElapsed(s.start) });
      at = Math.max(at, s.end);
    }
    if (at < T) filterGaps.push({ x1: xForElapsed(at), x2: xForElapsed(T) });
  }

  // Each event is read once: its lane is looked up by behaviour and subject, and the lane keeps its own events for its running count.
  const laneOf: Record<Subject, Map<number, number>> = { target: new Map(), peer: new Map() };
  lanes.forEach((lane, i) => laneOf[lane.subject].set(lane.behaviorIndex, i));
  const isTarget = eventMatcher({ subject: 'target', to: T });
  const isPeer = eventMatcher({ subject: 'peer', to: T });
  const marks: Mark[] = [];
  const laneEvents: unknown[][] = lanes.map(() => []);
  let targetMarkCount = 0;
  let inFilterTargetMarkCount = 0;
  const events = input.events;
  for (let position = 0; position < events.length; position++) {
    const event = events[position];
    const subject: Subject | null = isTarget(event) ? 'target' : isPeer(event) ? 'peer' : null;
    if (subject === null) continue;
    const e = event as { id?: unknown; behaviorIndex: unknown; elapsed: number };
    const laneIndex = Number.isInteger(e.behaviorIndex) ? laneOf[subject].get(e.behaviorIndex as number) : undefined;
    if (laneIndex === undefined) continue;
    const within = inFilter(e.elapsed);
    if (within) laneEvents[laneIndex].push(event);
    marks.push({ id: isText(e.id) ? e.id : `mark-${position}`, laneIndex, x: xForElapsed(e.elapsed), width: MARK_WIDTH, elapsed: e.elapsed, inFilter: within });
    if (subject === 'target') {
      targetMarkCount++;
      if (within) inFilterTargetMarkCount++;
    }
  }
  // Stored events are kept in time order, so the marks usually are already.
  let ordered = true;
  for (let i = 1; i < marks.length && ordered; i++) ordered = marks[i - 1].x <= marks[i].x;
  if (!ordered) marks.sort((a, b) => a.x - b.x);

  const cumulativeTop = lastLaneBottom + COUNT_GAP + headroom;
  const series = lanes.map((lane, i) => ({ lane, steps: cumulativeCounts(laneEvents[i], lane.behaviorIndex, lane.subject, T) }));
  const finals = series.map((s) => s.steps[s.steps.length - 1].n);
  const maxCumulative = Math.max(0, ...finals);
  const shared = countScale(Math.max(1, finite(input.countMax) ? input.countMax : 0, maxCumulative));
  const sharedY = (n: number) => cumulativeTop + COUNT_HEIGHT - (n / shared.top) * COUNT_HEIGHT;

  const countPanels: CountPanel[] = [];
  if (input.countPanels === true && visible.length > 1) {
    let top = cumulativeTop;
    visible.forEach((b, i) => {
      if (i > 0) top += PANEL_GAP;
      top += PANEL_TITLE;
      const most = Math.max(1, ...series.filter((s) => s.lane.behaviorIndex === b).map((s) => s.steps[s.steps.length - 1].n));
      const panelTop = top;
      const scale: CountScale = { step: most, top: most, ticks: most > 0 ? [0, most] : [0] };
      countPanels.push({ behaviorIndex: b, top: panelTop, bottom: panelTop + PANEL_HEIGHT, scale, yForCount: (n) => panelTop + PANEL_HEIGHT - (n / most) * PANEL_HEIGHT });
      top += PANEL_HEIGHT;
    });
  } else {
    countPanels.push({ behaviorIndex: null, top: cumulativeTop, bottom: cumulativeTop + COUNT_HEIGHT, scale: shared, yForCount: sharedY });
  }
  const panelFor = (b: number) => countPanels.find((p) => p.behaviorIndex === b) ?? countPanels[0];
  const cumulative: CumulativeSeries[] = series.map(({ lane, steps }) => {
    const panel = panelFor(lane.behaviorIndex);
    return { behaviorIndex: lane.behaviorIndex, subject: lane.subject, color: lane.color, points: steps.map((p) => ({ x: xForElapsed(p.t), y: panel.yForCount(p.n) })) };
  });
  const lastBottom = countPanels[countPanels.length - 1].bottom;
  return {
    width: input.width,
    height: lastBottom + BOTTOM_MARGIN,
    plotLeft,
    plotWidth,
    lanes,
    marks,
    cumulative,
    countPanels,
    maxCumulative,
    cumulativeScale: shared,
    filterSpans: spans ? spans.map((s) => ({ x1: xForElapsed(s.start), x2: xForElapsed(s.end) })) : null,
    filterGaps,
    targetMarkCount,
    inFilterTargetMarkCount,
    totalSec: T,
    cumulativeTop,
    eventsTitleY: 14 + sweep,
    cumulativeTitleY: cumulativeTop - headroom - 10,
    axisTop: lastBottom,
    sweepRowTop: 0,
    xForElapsed,
    elapsedForX,
    yForCount: sharedY,
  };
}

/** The mark of a lane closest to x; the earlier one on a tie. */
export function nearestMark(geometry: EventRecordGeometry, laneIndex: number, x: number): Mark | null {
  let best: Mark | null = null;
  for (const mark of geometry.marks) {
    if (mark.laneIndex !== laneIndex) continue;
    if (best === null || Math.abs(mark.x - x) < Math.abs(best.x - x)) best = mark;
  }
  return best;
}

// Time axis

export interface TimeTick {
  sec: number;
  label: string;
  x: number;
  anchor: 'start' | 'middle' | 'end';
}

export function timeAxisTicks(geometry: EventRecordGeometry): TimeTick[] {
  const total = geometry.totalSec;
  const step = TIME_STEPS.find((s) => total / s <= 6) ?? total;
  const right = geometry.plotLeft + geometry.plotWidth;
  const ticks: TimeTick[] = [];
  for (let i = 0; i * step <= total + 0.5; i++) {
    const sec = i * step;
    const x = geometry.xForElapsed(sec);
    ticks.push({ sec, label: clockLabel(sec), x, anchor: sec === 0 ? 'start' : Math.abs(right - x) <= 1 ? 'end' : 'middle' });
  }
  return ticks;
}

const LABEL_CHAR = 6.6;
const LABEL_SPACING = 8;

function extent(x: number, anchor: TimeTick['anchor'], width: number): [number, number] {
  if (anchor === 'start') return [x, x + width];
  if (anchor === 'end') return [x - width, x];
  return [x - width / 2, x + width / 2];
}

function spaced(placed: readonly [number, number][]): boolean {
  for (let i = 1; i < placed.length; i++) if (placed[i][0] - placed[i - 1][1] < LABEL_SPACING) return false;
  return true;
}

/** The seconds whose labels are shown on the results screen: every tick, else every 2nd, 5th or 10th, whichever first keeps labels apart. */
export function thinTimeLabels(ticks: readonly TimeTick[]): number[] {
  const keptBy = (every: number) => ticks.filter((_, i) => i % every === 0);
  for (const every of [1, 2, 5, 10]) {
    const kept = keptBy(every);
    if (spaced(kept.map((t) => extent(t.x, t.anchor, t.label.length * LABEL_CHAR)))) return kept.map((t) => t.sec);
  }
  return keptBy(10).map((t) => t.sec);
}

/** The whole-minute ticks kept on a narrow time axis of a recording screen. */
export function thinMinuteTicks(ticks: readonly TimeTick[], width: number, labelWidth: number): TimeTick[] {
  if (!(finite(width) && width > 0)) return [...ticks];
  const minutes = ticks.filter((t) => t.sec % 60 === 0);
  const last = Math.max(1, ...ticks.map((t) => t.sec));
  const keptBy = (every: number) => minutes.filter((t) => (t.sec / 60) % every === 0);
  for (const every of [1, 2, 5, 10]) {
    const kept = keptBy(every);
    if (spaced(kept.map((t) => extent((t.sec / last) * width, t.anchor, labelWidth)))) return kept;
  }
  return keptBy(10);
}

// Titles

const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function eventRecordTitle(count: number, behaviors: number, seconds: number, filteredCount?: number | null): string {
  const occurrences = counted(count, 'occurrence');
  const shown = filteredCount === undefined || filteredCount === null ? occurrences : `${filteredCount} of ${occurrences}`;
  return `Event record: ${shown} across ${counted(behaviors, 'behavior')} over ${counted(Math.round(seconds / 60), 'minute')}`;
}

// SVG

export type LaneNaming = { by: 'none' } | { by: 'subject'; studentFirstName: string } | { by: 'behavior' };

const n2 = (v: number) => String(Math.round(v * 100) / 100);

/**
 * A coordinate to a tenth of a unit, written from whole numbers: a long
 * record has thousands of marks and steps, and whole numbers are far
 * cheaper to write out than fractions.
 */
function tenths(v: number): string {
  const t = Math.round(v * 10);
  if (t < 0) return String(t / 10);
  const rest = t % 10;
  return rest === 0 ? String(t / 10) : `${(t - rest) / 10}.${rest}`;
}

function laneLabel(lane: Lane, naming: LaneNaming): string {
  if (naming.by === 'subject') return lane.subject === 'peer' ? 'Peer' : naming.studentFirstName;
  if (naming.by === 'behavior') return lane.behaviorName;
  return '';
}

/** The drawing of one geometry, without the enclosing document. */
function recordBody(geometry: EventRecordGeometry, naming: LaneNaming, options: { blockTitle?: string; timeTitle: boolean }): string {
  const { plotLeft, plotWidth, width } = geometry;
  const right = plotLeft + plotWidth;
  const parts: string[] = [];
  const titleOptions = { size: TITLE_SIZE, weight: 600 } as const;
  if (options.blockTitle === undefined) {
    parts.push(textSvg(0, geometry.eventsTitleY, 'Individual occurrences', titleOptions), textSvg(0, geometry.cumulativeTitleY, 'Running count', titleOptions));
  } else {
    parts.push(textSvg(0, geometry.eventsTitleY, fitText(options.blockTitle, width, TITLE_SIZE), titleOptions));
  }

  const labelRoom = Math.max(0, plotLeft - LABEL_GAP);
  const byLane: Mark[][] = geometry.lanes.map(() => []);
  for (const mark of geometry.marks) byLane[mark.laneIndex]?.push(mark);
  geometry.lanes.forEach((lane, laneIndex) => {
    const centre = lane.y + lane.height / 2;
    const label = laneLabel(lane, naming);
    const opacity = lane.subject === 'peer' ? ` opacity="${PEER_OPACITY}"` : '';
    const lanePieces = [`<g data-lane="" data-subject="${escapeSvgText(lane.subject)}">`];
    if (label !== '') lanePieces.push(textSvg(plotLeft - LABEL_GAP, centre + LANE_LABEL_SIZE * 0.35, fitText(label, labelRoom, LANE_LABEL_SIZE), { size: LANE_LABEL_SIZE, anchor: 'end' }));
    lanePieces.push(lineSvg(plotLeft, centre, right, centre, GUIDE, 1));
    // The marks share their ink, opacity and vertical extent through their group.
    const markTail = `" y="${n2(lane.y + MARK_INSET)}" width="${MARK_WIDTH}" height="${n2(lane.height - 2 * MARK_INSET)}" data-event-mark=""/>`;
    lanePieces.push(`<g fill="${INK}"${opacity}>`);
    for (const mark of byLane[laneIndex]) lanePieces.push(`<rect x="${tenths(mark.x - mark.width / 2)}${markTail}`);
    lanePieces.push('</g>');
    lanePieces.push('</g>');
    parts.push(lanePieces.join(''));
  });

  const axis = ['<g data-count-axis="">'];
  for (const panel of geometry.countPanels) {
    axis.push(lineSvg(plotLeft, panel.top, plotLeft, panel.bottom));
    for (const tick of panel.scale.ticks) {
      const ty = panel.yForCount(tick);
      axis.push(lineSvg(plotLeft - AXIS_TICK, ty, plotLeft, ty), textSvg(plotLeft - LABEL_GAP, ty + AXIS_TEXT_SIZE * 0.35, String(tick), { size: AXIS_TEXT_SIZE, anchor: 'end' }));
    }
  }
  const countTop = geometry.cumulativeTop;
  const countMid = (countTop + geometry.axisTop) / 2;
  axis.push(textSvg(plotLeft - 40, countMid, 'Count', { size: AXIS_TEXT_SIZE, anchor: 'middle', extra: `transform="rotate(-90 ${n2(plotLeft - 40)} ${n2(countMid)})"` }));
  axis.push('</g>');
  parts.push(axis.join(''));

  const ends: { y: number; text: string }[] = [];
  geometry.cumulative.forEach((series, laneIndex) => {
    const points = series.points;
    if (points.length === 0) return;
    const steps = [`M${tenths(points[0].x)} ${tenths(points[0].y)}`];
    for (let i = 1; i < points.length; i++) steps.push(`H${tenths(points[i].x)}V${tenths(points[i].y)}`);
    const d = steps.join('');
    const peer = series.subject === 'peer';
    const style = peer ? ` stroke-width="1" stroke-dasharray="3 3" opacity="${PEER_OPACITY}"` : ' stroke-width="1.5"';
    parts.push(`<path d="${d}" fill="none" stroke="${INK}"${style}/>`);
    const marks = byLane[laneIndex].length;
    const label = laneLabel(geometry.lanes[laneIndex], naming);
    ends.push({ y: points[points.length - 1].y - 5, text: label === '' ? String(marks) : `${label}, ${marks}` });
  });
  // End labels from the bottom up, each kept at least 13 above the one below it.
  ends.sort((a, b) => b.y - a.y);
  for (let i = 1; i < ends.length; i++) if (ends[i].y > ends[i - 1].y - 13) ends[i].y = ends[i - 1].y - 13;
  for (const end of ends) parts.push(textSvg(right, end.y, end.text, { size: AXIS_TEXT_SIZE, anchor: 'end' }));

  const time = ['<g data-time-axis="">', lineSvg(plotLeft, geometry.axisTop, right, geometry.axisTop)];
  for (const tick of timeAxisTicks(geometry)) {
    time.push(
      lineSvg(tick.x, geometry.axisTop, tick.x, geometry.axisTop + AXIS_TICK),
      textSvg(tick.x, geometry.axisTop + TIME_LABEL_OFFSET, tick.label, { size: AXIS_TEXT_SIZE, anchor: tick.anchor }),
    );
  }
  if (options.timeTitle) time.push(textSvg(plotLeft + plotWidth / 2, geometry.axisTop + 35, 'Session time', { size: AXIS_TEXT_SIZE, anchor: 'middle' }));
  time.push('</g>');
  parts.push(time.join(''));
  return parts.join('');
}

function recordDocument(width: number, height: number, title: string, body: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${n2(width)}" height="${n2(height)}" viewBox="0 0 ${n2(width)} ${n2(height)}" role="img" font-family="${FONT_FAMILY}">` +
    `<title>${escapeSvgText(title)}</title>${body}</svg>`
  );
}

/** The SVG of one geometry: the lanes, the running counts and the time axis, titled by its target marks. */
export function eventRecordSvg(geometry: EventRecordGeometry, naming: LaneNaming, behaviorCount: number): string {
  const title = eventRecordTitle(geometry.targetMarkCount, behaviorCount, geometry.totalSec);
  return recordDocument(geometry.width, geometry.height + 18, title, recordBody(geometry, naming, { timeTitle: true }));
}

// The exhibit

interface ExhibitPlan {
  events: unknown[];
  /** The events of each behaviour, so that a block reads only its own. */
  byBehavior: Map<number, unknown[]>;
  /** The largest number of counted events of one lane of the record. */
  countMax: number;
  targetCount: number;
  behaviors: unknown[];
  named: { name: string; index: number }[];
  totalSec: number;
  peer: boolean;
  naming: LaneNaming;
  railPx: number;
}

function plan(results: Row): ExhibitPlan | null {
  if (resolveMethodAlias(results.method) !== 'FREQUENCY') return null;
  const events = Array.isArray(results.frequencyEvents) ? results.frequencyEvents : [];
  const totalSec = observedOf(results);
  if (events.length === 0 || totalSec <= 0) return null;
  const config = configOf(results);
  const named = behaviorsOf(results);
  if (named.length === 0) return null;
  const peer = config.peerEnabled === true;
  const student = isText(config.studentName) ? config.studentName.trim().split(/\s+/)[0] : '';
  const naming: LaneNaming = peer ? { by: 'subject', studentFirstName: student || 'Student' } : named.length > 1 ? { by: 'behavior' } : { by: 'none' };
  const labels = peer ? [naming.by === 'subject' ? naming.studentFirstName : '', 'Peer'] : naming.by === 'behavior' ? named.map((b) => b.name) : [];
  const widest = labels.reduce((most, label) => Math.max(most, estimateTextWidth(label, LANE_LABEL_SIZE)), 0);
  const railPx = Math.ceil(Math.min(240, Math.max(52, widest + LABEL_GAP)));
  const byBehavior = new Map<number, unknown[]>(named.map((b) => [b.index, []]));
  const lanes = new Map<string, number>();
  const counts = eventMatcher({ subject: 'target', to: totalSec });
  const countsPeer = eventMatcher({ subject: 'peer', to: totalSec });
  let targetCount = 0;
  for (const event of events) {
    const target = counts(event);
    if (!target && !(peer && countsPeer(event))) continue;
    const own = byBehavior.get((event as { behaviorIndex: number }).behaviorIndex);
    if (!own) continue;
    own.push(event);
    if (target) targetCount++;
    const key = `${(event as { behaviorIndex: number }).behaviorIndex}|${target ? 't' : 'p'}`;
    lanes.set(key, (lanes.get(key) ?? 0) + 1);
  }
  const countMax = Math.max(0, ...lanes.values());
  return { events, byBehavior, countMax, targetCount, behaviors: Array.isArray(config.behaviors) ? config.behaviors : [], named, totalSec, peer, naming, railPx };
}

function geometryFor(p: ExhibitPlan, visible: number[], extra: Partial<EventRecordInput>): EventRecordGeometry {
  return eventRecordGeometry({
    events: visible.length === 1 ? (p.byBehavior.get(visible[0]) ?? []) : p.events,
    behaviors: p.behaviors,
    visibleBehaviorIdx: visible,
    totalSec: p.totalSec,
    width: EXHIBIT_WIDTH,
    railPx: p.railPx,
    gapPx: 0,
    peerBehaviorIdx: p.peer ? new Set(visible) : new Set(),
    ...extra,
  });
}

/** The stacked blocks of a record with a peer and several behaviours, one per behaviour, sharing the record's count scale. */
function blockDrawing(p: ExhibitPlan, blocks: readonly { name: string; index: number }[], countMax: number, title: string): string {
  let offset = 0;
  const parts: string[] = [];
  blocks.forEach((b, i) => {
    const geometry = geometryFor(p, [b.index], { countMax });
    const last = i === blocks.length - 1;
    parts.push(`<g data-behavior-block="" transform="translate(0 ${n2(offset)})">${recordBody(geometry, p.naming, { blockTitle: b.name, timeTitle: last })}</g>`);
    offset += geometry.height + (last ? 18 : BLOCK_GAP);
  });
  return recordDocument(EXHIBIT_WIDTH, offset, title, parts.join(''));
}

const drawsBlocks = (p: ExhibitPlan) => p.peer && p.named.length > 1;
const recordTitle = (p: ExhibitPlan) => eventRecordTitle(p.targetCount, p.named.length, p.totalSec);

export function eventRecordChart(results: Row): string | null {
  const p = plan(results);
  if (!p) return null;
  if (drawsBlocks(p)) return blockDrawing(p, p.named, p.countMax, recordTitle(p));
  const whole = geometryFor(
    p,
    p.named.map((b) => b.index),
    { cumulativeHeadroomPx: EXHIBIT_HEADROOM },
  );
  return recordDocument(whole.width, whole.height + 18, recordTitle(p), recordBody(whole, p.naming, { timeTitle: true }));
}

/** Sizes of the print parts of n blocks: as even as possible, at most three blocks each. */
export function printPartSizes(blocks: number): number[] {
  const sizes: number[] = [];
  let left = blocks;
  for (let parts = Math.ceil(blocks / BLOCKS_PER_PART); parts > 0; parts--) {
    const take = Math.ceil(left / parts);
    sizes.push(take);
    left -= take;
  }
  return sizes;
}

export function eventRecordPrintParts(results: Row): string[] | null {
  const p = plan(results);
  if (!p || !drawsBlocks(p) || p.named.length <= BLOCKS_PER_PART) return null;
  const out: string[] = [];
  let at = 0;
  for (const size of printPartSizes(p.named.length)) {
    out.push(blockDrawing(p, p.named.slice(at, at + size), p.countMax, recordTitle(p)));
    at += size;
  }
  return out;
}
