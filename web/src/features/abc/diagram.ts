// The antecedent–consequence diagram's numbers: which triggers and outcomes
// surround a behaviour, how often each trigger was followed by each outcome,
// the pathways between them, and where the diagram's arrows go and how heavy
// they are for what is hovered. Pure functions over normal-form ABC entries:
// the diagram component only measures and draws what these return.
import { REFINEMENT_QUESTIONS, type RefinementQuestion } from '../../domain/abc/catalogue';
import { foldRefinedTags, type EntrySide } from '../../domain/abc/refinement';

export interface DiagramEntry {
  antecedent: EntrySide;
  consequence: EntrySide;
  behaviors?: string[];
  [member: string]: unknown;
}

/** Refined tags under an umbrella row: `tag` null gathers the entries left at the umbrella. */
export interface RowPart {
  tag: string | null;
  count: number;
  /** Tag of the other side → entries of this part carrying it. */
  eventsByOther: Map<string, number>;
}

export interface ContingencyRow {
  tag: string;
  count: number;
  pct: number;
  /** The refinement family the row's parts come from. */
  familyId?: string;
  parts?: RowPart[];
}

export interface Chain {
  antecedent: string;
  consequence: string;
  events: number;
  pct: number;
}

export interface PathwayCoverage {
  paired: number;
  unpaired: number;
  total: number;
}

export interface ContingencyModel {
  behavior: string;
  total: number;
  pathwayCoverage: PathwayCoverage;
  antecedents: ContingencyRow[];
  consequences: ContingencyRow[];
  /** Antecedent tag → consequence tag → entries having both. */
  cells: Map<string, Map<string, number>>;
  chains: Chain[];
}

export const MAX_DIAGRAM_ROWS = 8;
export const NARROW_DIAGRAM_WIDTH = 480;
export const BEHAVIOR_PALETTE_SIZE = 5;
/** Behaviours beyond this many are drawn separately, never combined. */
export const MAX_COMBINED_BEHAVIORS = 5;

const pctOf = (count: number, total: number) => (total > 0 ? Math.round((count / total) * 100) : 0);

const behaviorsOf = (entry: DiagramEntry): string[] => {
  const list = Array.isArray(entry.behaviors) ? entry.behaviors : [];
  return list.length > 0 ? list : [''];
};

const tagsOf = (side: EntrySide | undefined): string[] => (side && Array.isArray(side.tags) ? side.tags : []);

/** Counts in first-appearance order, then ordered by count (highest first, ties keep that order). */
function rankedCounts(counts: Map<string, number>): [string, number][] {
  return [...counts].sort((a, b) => b[1] - a[1]);
}

function partsOfFamily(
  question: RefinementQuestion,
  raw: readonly DiagramEntry[],
  folded: readonly DiagramEntry[],
): RowPart[] | undefined {
  const own = question.column;
  const other = own === 'antecedent' ? 'consequence' : 'antecedent';
  const byKey = new Map<string | null, RowPart>();
  let refined = false;
  folded.forEach((entry, index) => {
    if (!tagsOf(entry[own]).includes(question.umbrella)) return;
    const side = raw[index][own];
    const chosen = side?.refinedTags ?? [];
    const specific = tagsOf(side)
      .filter((label) => question.options.includes(label) && chosen.includes(label))
      .sort();
    const key = specific.length > 0 ? specific.join(' + ') : null;
    if (key !== null) refined = true;
    let part = byKey.get(key);
    if (!part) {
      part = { tag: key, count: 0, eventsByOther: new Map() };
      byKey.set(key, part);
    }
    part.count += 1;
    for (const tag of new Set(tagsOf(entry[other]))) part.eventsByOther.set(tag, (part.eventsByOther.get(tag) ?? 0) + 1);
  });
  if (!refined) return undefined;
  return [...byKey.values()].sort((a, b) => {
    if (a.tag === null || b.tag === null) return a.tag === null ? (b.tag === null ? 0 : 1) : -1;
    return b.count - a.count || (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0);
  });
}

/** The contingency model of the entries that pass, or null when none does. */
export function contingencyModel(
  entries: readonly DiagramEntry[],
  predicate: (entry: DiagramEntry) => boolean,
  behavior: string,
): ContingencyModel | null {
  const raw = entries.filter(predicate);
  if (raw.length === 0) return null;
  const folded = foldRefinedTags(raw as never[]) as DiagramEntry[];
  const antCounts = new Map<string, number>();
  const conCounts = new Map<string, number>();
  const cells = new Map<string, Map<string, number>>();
  const pairOrder: [string, string][] = [];
  let paired = 0;
  for (const entry of folded) {
    const ants = [...new Set(tagsOf(entry.antecedent))];
    const cons = [...new Set(tagsOf(entry.consequence))];
    for (const tag of ants) antCounts.set(tag, (antCounts.get(tag) ?? 0) + 1);
    for (const tag of cons) conCounts.set(tag, (conCounts.get(tag) ?? 0) + 1);
    if (ants.length === 0 || cons.length === 0) continue;
    paired += 1;
    for (const a of ants) {
      let row = cells.get(a);
      if (!row) cells.set(a, (row = new Map()));
      for (const c of cons) {
        const was = row.get(c);
        if (was === undefined) pairOrder.push([a, c]);
        row.set(c, (was ?? 0) + 1);
      }
    }
  }
  const total = folded.length;
  const rowsOf = (counts: Map<string, number>, column: 'antecedent' | 'consequence'): ContingencyRow[] =>
    rankedCounts(counts).map(([tag, count]) => {
      const row: ContingencyRow = { tag, count, pct: pctOf(count, total) };
      const question = REFINEMENT_QUESTIONS.find((q) => q.column === column && q.umbrella === tag);
      const parts = question ? partsOfFamily(question, raw, folded) : undefined;
      if (question && parts) {
        row.familyId = question.id;
        row.parts = parts;
      }
      return row;
    });
  const chains = pairOrder
    .map(([antecedent, consequence]) => {
      const events = cells.get(antecedent)!.get(consequence)!;
      return { antecedent, consequence, events, pct: pctOf(events, total) };
    })
    .sort((a, b) => b.events - a.events);
  return {
    behavior,
    total,
    pathwayCoverage: { paired, unpaired: total - paired, total },
    antecedents: rowsOf(antCounts, 'antecedent'),
    consequences: rowsOf(conCounts, 'consequence'),
    cells,
    chains,
  };
}

/** The model of the entries naming the behaviour; an entry without behaviours counts under "". */
export function behaviorContingency(entries: readonly DiagramEntry[], behavior: string): ContingencyModel | null {
  return contingencyModel(entries, (entry) => behaviorsOf(entry).includes(behavior), behavior);
}

// Combined model

export interface BehaviorSegment {
  behavior: string;
  count: number;
}

export interface CombinedPart {
  tag: string | null;
  count: number;
  eventsByOther: Map<string, number>;
  byBehavior: { behavior: string; count: number; eventsByOther: Map<string, number> }[];
}

export interface CombinedRow {
  tag: string;
  count: number;
  pct: number;
  segments: BehaviorSegment[];
  familyId?: string;
  parts?: CombinedPart[];
}

export interface BehaviorSet {
  key: string;
  behaviors: string[];
  antecedents: ContingencyRow[];
  consequences: ContingencyRow[];
  model: ContingencyModel;
}

export interface CombinedChain extends Chain {
  behaviors: string[];
  setKey: string;
}

export interface CombinedModel {
  totalEvents: number;
  behaviors: ContingencyModel[];
  sets: BehaviorSet[];
  antTags: CombinedRow[];
  conTags: CombinedRow[];
  chains: CombinedChain[];
  pathwayCoverage: PathwayCoverage;
}

const SET_KEY_JOIN = '\u0000';

function combinedRows(union: ContingencyRow[], models: ContingencyModel[], side: 'antecedents' | 'consequences'): CombinedRow[] {
  return union.map((row) => {
    const segments: BehaviorSegment[] = [];
    const perBehavior = new Map<string, ContingencyRow>();
    for (const model of models) {
      const own = model[side].find((r) => r.tag === row.tag);
      if (!own) continue;
      segments.push({ behavior: model.behavior, count: own.count });
      perBehavior.set(model.behavior, own);
    }
    const combined: CombinedRow = { tag: row.tag, count: row.count, pct: row.pct, segments };
    if (row.parts) {
      combined.familyId = row.familyId;
      combined.parts = row.parts.map((part) => ({
        ...part,
        byBehavior: [...perBehavior].flatMap(([behavior, own]) => {
          if (!own.parts) return part.tag === null ? [{ behavior, count: own.count, eventsByOther: wholeRowOthers(models, behavior, side, row.tag) }] : [];
          const match = own.parts.find((p) => p.tag === part.tag);
          return match ? [{ behavior, count: match.count, eventsByOther: match.eventsByOther }] : [];
        }),
      }));
    }
    return combined;
  });
}

/** Other-side counts of a whole row, for a behaviour whose row has no parts. */
function wholeRowOthers(models: ContingencyModel[], behavior: string, side: 'antecedents' | 'consequences', tag: string): Map<string, number> {
  const model = models.find((m) => m.behavior === behavior)!;
  if (side === 'antecedents') return new Map(model.cells.get(tag) ?? []);
  const out = new Map<string, number>();
  for (const [ant, row] of model.cells) {
    const n = row.get(tag);
    if (n) out.set(ant, n);
  }
  return out;
}

/** One diagram over several behaviours, with each behaviour's share of every row; null when none has entries. */
export function combinedContingency(entries: readonly DiagramEntry[], names: readonly string[]): CombinedModel | null {
  const models = names.map((name) => behaviorContingency(entries, name)).filter((m): m is ContingencyModel => m !== null);
  if (models.length === 0) return null;
  const union = contingencyModel(entries, (entry) => behaviorsOf(entry).some((b) => names.includes(b)), '')!;
  const setMembers = new Map<string, string[]>();
  for (const entry of entries) {
    const list = behaviorsOf(entry);
    if (!list.some((b) => names.includes(b))) continue;
    const key = list.join(SET_KEY_JOIN);
    if (!setMembers.has(key)) setMembers.set(key, list);
  }
  const firstPosition = (list: string[]) => (names.includes(list[0]) ? names.indexOf(list[0]) : names.length);
  const sets: BehaviorSet[] = [...setMembers]
    .sort(([, a], [, b]) => firstPosition(a) - firstPosition(b) || a.length - b.length)
    .map(([key, behaviors]) => {
      const model = contingencyModel(entries, (entry) => behaviorsOf(entry).join(SET_KEY_JOIN) === key, behaviors.join(' + '))!;
      return { key, behaviors, antecedents: model.antecedents, consequences: model.consequences, model };
    });
  const chains: CombinedChain[] = sets
    .flatMap((set) =>
      set.model.chains.map((chain) => ({ ...chain, pct: pctOf(chain.events, union.total), behaviors: set.behaviors, setKey: set.key })),
    )
    .sort((a, b) => b.events - a.events);
  return {
    totalEvents: union.total,
    behaviors: models,
    sets,
    antTags: combinedRows(union.antecedents, models, 'antecedents'),
    conTags: combinedRows(union.consequences, models, 'consequences'),
    chains,
    pathwayCoverage: union.pathwayCoverage,
  };
}

// Layout choice

export type DiagramLayoutChoice = 'separate' | 'combined';
export const ALL_BEHAVIORS = null;

export interface DiagramLayout {
  isAll: boolean;
  behaviorNames: string[];
  combinedAvailable: boolean;
  layout: DiagramLayoutChoice;
  showToggle: boolean;
}

/** Which behaviours the diagram card draws and whether it may combine them. `active` null is the all-behaviours choice. */
export function diagramLayout(
  entries: readonly DiagramEntry[],
  configured: readonly string[],
  active: string | null,
  chosen: DiagramLayoutChoice | null | undefined,
): DiagramLayout {
  const occurring: string[] = [];
  for (const entry of entries) for (const b of behaviorsOf(entry)) if (!occurring.includes(b)) occurring.push(b);
  const behaviorNames = [...configured.filter((b) => occurring.includes(b)), ...occurring.filter((b) => !configured.includes(b))];
  const isAll = active === null || active === undefined;
  const combinedAvailable = behaviorNames.length <= MAX_COMBINED_BEHAVIORS;
  return {
    isAll,
    behaviorNames,
    combinedAvailable,
    layout: combinedAvailable ? (chosen ?? 'separate') : 'separate',
    showToggle: isAll && behaviorNames.length >= 2,
  };
}

export interface AloneWith {
  alone: number;
  with: BehaviorSegment[];
  overlapping: boolean;
}

/** How often the behaviour was recorded alone and with each other behaviour. */
export function aloneWithCounts(entries: readonly DiagramEntry[], behavior: string, order: readonly string[]): AloneWith {
  let alone = 0;
  let overlapping = false;
  const withCounts = new Map<string, number>();
  for (const entry of entries) {
    const list = behaviorsOf(entry);
    if (!list.includes(behavior)) continue;
    const others = list.filter((b) => b !== behavior);
    if (others.length === 0) alone += 1;
    if (others.length >= 2) overlapping = true;
    for (const b of others) withCounts.set(b, (withCounts.get(b) ?? 0) + 1);
  }
  const rank = (b: string) => (order.includes(b) ? order.indexOf(b) : order.length);
  const withList = [...withCounts].map(([b, count]) => ({ behavior: b, count })).sort((a, b) => rank(a.behavior) - rank(b.behavior));
  return { alone, with: withList, overlapping };
}

// Wording

export interface DiagramWording {
  unit: string;
  rowText: (tag: string, hasParts: boolean) => string;
  partText: (rowTag: string, partTag: string | null) => string;
}

export const NOT_SPECIFIED = 'Not specified';

export const defaultWording: DiagramWording = {
  unit: 'event',
  rowText: (tag) => tag,
  partText: (_row, part) => part ?? NOT_SPECIFIED,
};

/** Teacher-log wording: the form's words for a tag where the form has them. */
export function teacherWording(formWords: ReadonlyMap<string, string>): DiagramWording {
  const word = (tag: string) => formWords.get(tag) ?? tag;
  return {
    unit: 'incident',
    rowText: (tag, hasParts) => (hasParts ? tag : word(tag)),
    partText: (row, part) => (part === null ? formWords.get(row) ?? NOT_SPECIFIED : part.split(' + ').map(word).join(' + ')),
  };
}

export const unitCount = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;

/** "+ k more (see Pathways)" under a side with more rows than shown, else null. */
export function moreRowsLine(rowCount: number): string | null {
  const k = rowCount - MAX_DIAGRAM_ROWS;
  return k > 0 ? `+ ${k} more (see Pathways)` : null;
}

/** Bars are left out of a side only when every row there is at 100% (rows with parts always keep theirs). */
export function sideShowsBars(rows: readonly { pct: number; parts?: unknown[] }[]): boolean {
  return rows.some((row) => row.pct < 100 || (row.parts?.length ?? 0) > 0);
}

export const rowAccessibleName = (text: string, pct: number, unit: string) => `${text}, ${pct}% of ${unit}s`;

export function partCountText(part: { count: number }, row: { count: number }) {
  return `${part.count} of ${row.count}`;
}

/** A part button's accessible name: its text, its count, and what came before or after it. */
export function partAccessibleName(text: string, part: RowPart, row: ContingencyRow, side: 'antecedent' | 'consequence', otherText: (tag: string) => string = (t) => t) {
  const base = `${text}, ${partCountText(part, row)}`;
  if (part.eventsByOther.size === 0) return base;
  const others = rankedCounts(part.eventsByOther).map(([tag, n]) => `${otherText(tag)} ${n}`).join(', ');
  return `${base}, ${side === 'consequence' ? 'after' : 'followed by'} ${others}`;
}

/** The alone/with line and, when one entry had several other behaviours, the note under it; null when the behaviour never shared an entry. */
export function aloneWithText(counts: AloneWith, unit: string): { line: string; note: string | null } | null {
  if (counts.with.length === 0) return null;
  const line = `${counts.alone} alone${counts.with.map((w) => ` · ${w.count} with ${w.behavior}`).join('')}`;
  return { line, note: counts.overlapping ? `An ${unit} can appear in several \u2018with\u2019 counts.` : null };
}

export function unpairedLine(coverage: PathwayCoverage, unit: string): string | null {
  const n = coverage.unpaired;
  if (n <= 0) return null;
  return n === 1
    ? `1 of ${coverage.total} ${unit}s lacks a complete trigger and outcome pairing and is not included in Pathways.`
    : `${n} of ${coverage.total} ${unit}s lack complete trigger and outcome pairings and are not included in Pathways.`;
}

export const emptyModelLine = (unit: string) => `No antecedents or consequences recorded for these ${unit}s.`;

// Hover, highlighting and captions

export type Hovered =
  | { kind: 'row'; side: 'antecedent' | 'consequence'; tag: string }
  | { kind: 'part'; side: 'antecedent' | 'consequence'; row: string; part: string | null }
  | { kind: 'behavior'; name: string };

export interface Highlight {
  antecedents: Set<string>;
  consequences: Set<string>;
  behaviors: Set<string>;
  /** `partKey`s of the lit parts: the hovered part, or the parts a hovered behaviour has. */
  parts: Set<string>;
}

export const partKey = (side: string, row: string, part: string | null) => `${side}|${row}|${part ?? ''}`;

const otherSideOf = (side: 'antecedent' | 'consequence') => (side === 'antecedent' ? 'consequence' : 'antecedent');

/** Tags of the other side with a non-zero cell against the tag. */
export function pairedTags(cells: ContingencyModel['cells'], side: 'antecedent' | 'consequence', tag: string): Map<string, number> {
  if (side === 'antecedent') return new Map([...(cells.get(tag) ?? [])].filter(([, n]) => n > 0));
  const out = new Map<string, number>();
  for (const [ant, row] of cells) {
    const n = row.get(tag);
    if (n) out.set(ant, n);
  }
  return out;
}

function findPart(rows: readonly (ContingencyRow | CombinedRow)[], row: string, part: string | null) {
  return rows.find((r) => r.tag === row)?.parts?.find((p) => p.tag === part);
}

/**
 * What is lit for the hovered element in a single diagram (`model`) or a
 * combined one (`combined`); everything else of the same kind is dimmed.
 * Null when nothing is hovered.
 */
export function highlightFor(
  hovered: Hovered | null,
  diagram: { kind: 'single'; model: ContingencyModel } | { kind: 'combined'; model: CombinedModel },
): Highlight | null {
  if (!hovered) return null;
  const lit: Highlight = { antecedents: new Set(), consequences: new Set(), behaviors: new Set(), parts: new Set() };
  const setOf = (side: 'antecedent' | 'consequence') => (side === 'antecedent' ? lit.antecedents : lit.consequences);
  const models = diagram.kind === 'single' ? [diagram.model] : diagram.model.behaviors;
  const rowsOf = (side: 'antecedent' | 'consequence') =>
    diagram.kind === 'single' ? diagram.model[side === 'antecedent' ? 'antecedents' : 'consequences'] : diagram.model[side === 'antecedent' ? 'antTags' : 'conTags'];
  const hasTag = (model: ContingencyModel, side: 'antecedent' | 'consequence', tag: string) =>
    model[side === 'antecedent' ? 'antecedents' : 'consequences'].some((r) => r.tag === tag);

  if (hovered.kind === 'behavior') {
    const model = models.find((m) => m.behavior === hovered.name);
    lit.behaviors.add(hovered.name);
    for (const r of model?.antecedents ?? []) lit.antecedents.add(r.tag);
    for (const r of model?.consequences ?? []) lit.consequences.add(r.tag);
    if (diagram.kind === 'combined') {
      for (const side of ['antecedent', 'consequence'] as const) {
        for (const row of rowsOf(side)) {
          for (const part of (row.parts ?? []) as CombinedPart[]) {
            if (part.byBehavior.some((b) => b.behavior === hovered.name)) lit.parts.add(partKey(side, row.tag, part.tag));
          }
        }
      }
    }
    return lit;
  }
  const side = hovered.side;
  const other = otherSideOf(side);
  if (hovered.kind === 'row') {
    setOf(side).add(hovered.tag);
    if (diagram.kind === 'single') {
      for (const tag of pairedTags(diagram.model.cells, side, hovered.tag).keys()) setOf(other).add(tag);
    } else {
      for (const model of models) {
        if (!hasTag(model, side, hovered.tag)) continue;
        lit.behaviors.add(model.behavior);
        for (const r of model[other === 'antecedent' ? 'antecedents' : 'consequences']) setOf(other).add(r.tag);
      }
    }
    return lit;
  }
  setOf(side).add(hovered.row);
  lit.parts.add(partKey(side, hovered.row, hovered.part));
  const part = findPart(rowsOf(side), hovered.row, hovered.part);
  for (const [tag, n] of part?.eventsByOther ?? []) if (n > 0) setOf(other).add(tag);
  if (part && 'byBehavior' in part) for (const b of (part as CombinedPart).byBehavior) lit.behaviors.add(b.behavior);
  return lit;
}

export interface Caption {
  lead: string;
  quoted: string | null;
  ending: string;
}

/** The line under the diagram for what is hovered; null when nothing is. */
export function captionFor(
  hovered: Hovered | null,
  combined: boolean,
  wording: DiagramWording,
  rows: { antecedents: readonly { tag: string; parts?: unknown[] }[]; consequences: readonly { tag: string; parts?: unknown[] }[] },
  behaviorTotal?: (name: string) => number,
): Caption | null {
  if (!hovered) return null;
  const { unit } = wording;
  if (hovered.kind === 'behavior') {
    return { lead: `${hovered.name} · ${unitCount(behaviorTotal?.(hovered.name) ?? 0, unit)}. Percentages of these ${unit}s.`, quoted: null, ending: '' };
  }
  const countsEnding = `, with ${unit} counts.`;
  if (hovered.kind === 'part') {
    const text = wording.partText(hovered.row, hovered.part);
    return hovered.side === 'antecedent'
      ? { lead: 'Outcomes that followed ', quoted: text, ending: countsEnding }
      : { lead: 'Triggers that led to ', quoted: text, ending: countsEnding };
  }
  const list = hovered.side === 'antecedent' ? rows.antecedents : rows.consequences;
  const row = list.find((r) => r.tag === hovered.tag);
  const text = wording.rowText(hovered.tag, (row?.parts?.length ?? 0) > 0);
  if (combined) return { lead: hovered.side === 'antecedent' ? 'Pathways from ' : 'Pathways into ', quoted: text, ending: '.' };
  return hovered.side === 'antecedent'
    ? { lead: 'Outcomes that followed ', quoted: text, ending: countsEnding }
    : { lead: 'Triggers that led to ', quoted: text, ending: countsEnding };
}

export const captionText = (caption: Caption) => (caption.quoted === null ? caption.lead : `${caption.lead}\u201c${caption.quoted}\u201d${caption.ending}`);

// Arrows

/** An arrow's end: a row of a side, or a behaviour node. */
export type ArrowEnd = { kind: 'antecedent' | 'consequence'; tag: string } | { kind: 'behavior'; name: string };

export interface ArrowSpec {
  from: ArrowEnd;
  to: ArrowEnd;
  width: number;
  opacity: number;
  head: boolean;
  label: string | null;
}

export const arrowWidth = (value: number, max: number) => Math.max(2.5, (value / (max || 1)) * 5.5);
export const arrowOpacity = (value: number, max: number) => 0.4 + (0.55 * value) / (max || 1);

function strong(from: ArrowEnd, to: ArrowEnd, value: number, max: number, opacity: number, label = true): ArrowSpec {
  return { from, to, width: arrowWidth(value, max), opacity, head: true, label: label ? String(value) : null };
}

function plain(from: ArrowEnd, to: ArrowEnd, value: number, max: number): ArrowSpec {
  return { from, to, width: arrowWidth(value, max), opacity: arrowOpacity(value, max), head: true, label: null };
}

function faint(arrow: ArrowSpec): ArrowSpec {
  return { ...arrow, width: Math.max(1.1, 0.55 * arrow.width), opacity: 0.26, head: false, label: null };
}

const ant = (tag: string): ArrowEnd => ({ kind: 'antecedent', tag });
const con = (tag: string): ArrowEnd => ({ kind: 'consequence', tag });
const beh = (name: string): ArrowEnd => ({ kind: 'behavior', name });

function largestCell(cells: ContingencyModel['cells']): number {
  let max = 0;
  for (const row of cells.values()) for (const n of row.values()) if (n > max) max = n;
  return max;
}

const shown = (rows: readonly { tag: string }[]) => new Set(rows.slice(0, MAX_DIAGRAM_ROWS).map((r) => r.tag));

function partOf(model: ContingencyModel, hovered: Extract<Hovered, { kind: 'part' }>) {
  return findPart(model[hovered.side === 'antecedent' ? 'antecedents' : 'consequences'], hovered.row, hovered.part) as RowPart | undefined;
}

/** A behaviour's arrows for a hovered row or part, in a single or combined diagram. */
function hoverArrows(model: ContingencyModel, hovered: Exclude<Hovered, { kind: 'behavior' }>, maxRow: number, maxCell: number, rowOpacity: number): ArrowSpec[] {
  const side = hovered.side;
  const b = beh(model.behavior);
  const tag = hovered.kind === 'row' ? hovered.tag : hovered.row;
  const antShown = shown(model.antecedents);
  const conShown = shown(model.consequences);
  let own: number;
  let others: Map<string, number>;
  if (hovered.kind === 'row') {
    own = model[side === 'antecedent' ? 'antecedents' : 'consequences'].find((r) => r.tag === tag)?.count ?? 0;
    others = pairedTags(model.cells, side, tag);
  } else {
    const part = partOf(model, hovered);
    own = part?.count ?? 0;
    others = part?.eventsByOther ?? new Map();
  }
  if (own === 0) return [];
  const out: ArrowSpec[] = [];
  if (side === 'antecedent') {
    out.push(strong(ant(tag), b, own, maxRow, rowOpacity, false));
    for (const [c, n] of others) if (n > 0 && conShown.has(c)) out.push(strong(b, con(c), n, maxCell, 0.92));
  } else {
    out.push(strong(b, con(tag), own, maxRow, rowOpacity, false));
    for (const [a, n] of others) if (n > 0 && antShown.has(a)) out.push(strong(ant(a), b, n, maxCell, 0.92));
  }
  return out;
}

function restingArrows(model: ContingencyModel, maxRow: number): ArrowSpec[] {
  const b = beh(model.behavior);
  return [
    ...model.antecedents.slice(0, MAX_DIAGRAM_ROWS).map((r) => plain(ant(r.tag), b, r.count, maxRow)),
    ...model.consequences.slice(0, MAX_DIAGRAM_ROWS).map((r) => plain(b, con(r.tag), r.count, maxRow)),
  ];
}

const rowMax = (model: ContingencyModel) => Math.max(0, ...model.antecedents.map((r) => r.count), ...model.consequences.map((r) => r.count));

/** The arrows of a single (one-behaviour) diagram for what is hovered. */
export function singleArrows(model: ContingencyModel, hovered: Hovered | null, narrow = false): ArrowSpec[] {
  const maxRow = rowMax(model);
  const maxCell = largestCell(model.cells);
  const antShown = shown(model.antecedents);
  const conShown = shown(model.consequences);
  const first = model.chains[0];
  const firstShown = first !== undefined && antShown.has(first.antecedent) && conShown.has(first.consequence);
  if (narrow) {
    if (!hovered || hovered.kind === 'behavior') {
      if (hovered) return [];
      const out: ArrowSpec[] = [];
      for (const [a, row] of model.cells) {
        if (!antShown.has(a)) continue;
        for (const [c, n] of row) {
          if (n === 0 || !conShown.has(c)) continue;
          const isFirst = firstShown && a === first.antecedent && c === first.consequence;
          out.push(isFirst ? strong(ant(a), con(c), n, maxCell, 0.92) : faint(plain(ant(a), con(c), n, maxCell)));
        }
      }
      return out;
    }
    const tag = hovered.kind === 'row' ? hovered.tag : hovered.row;
    const others = hovered.kind === 'row' ? pairedTags(model.cells, hovered.side, tag) : partOf(model, hovered)?.eventsByOther ?? new Map<string, number>();
    const out: ArrowSpec[] = [];
    for (const [t, n] of others) {
      if (n === 0) continue;
      if (hovered.side === 'antecedent' && conShown.has(t)) out.push(strong(ant(tag), con(t), n, maxCell, 0.92));
      if (hovered.side === 'consequence' && antShown.has(t)) out.push(strong(ant(t), con(tag), n, maxCell, 0.92));
    }
    return out;
  }
  if (!hovered) {
    const resting = restingArrows(model, maxRow);
    if (!firstShown) return resting;
    const b = beh(model.behavior);
    return [
      ...resting.map(faint),
      strong(ant(first.antecedent), b, first.events, maxCell, 0.92),
      strong(b, con(first.consequence), first.events, maxCell, 0.92),
    ];
  }
  if (hovered.kind === 'behavior') return restingArrows(model, maxRow);
  return hoverArrows(model, hovered, maxRow, maxCell, 0.9);
}

/** The arrows of a combined diagram for what is hovered. */
export function combinedArrows(combined: CombinedModel, hovered: Hovered | null): ArrowSpec[] {
  const maxRow = Math.max(0, ...combined.behaviors.map(rowMax));
  const maxCell = Math.max(0, ...combined.behaviors.map((m) => largestCell(m.cells)));
  const antShown = shown(combined.antTags);
  const conShown = shown(combined.conTags);
  const visible = (model: ContingencyModel): ContingencyModel => ({
    ...model,
    antecedents: model.antecedents.filter((r) => antShown.has(r.tag)),
    consequences: model.consequences.filter((r) => conShown.has(r.tag)),
  });
  if (!hovered) {
    const out = combined.behaviors.flatMap((m) => restingArrows(visible(m), maxRow)).map(faint);
    const first = combined.chains[0];
    if (first && antShown.has(first.antecedent) && conShown.has(first.consequence)) {
      for (const name of first.behaviors) {
        const model = combined.behaviors.find((m) => m.behavior === name);
        if (!model) continue;
        out.push(strong(ant(first.antecedent), beh(name), first.events, maxCell, 0.92), strong(beh(name), con(first.consequence), first.events, maxCell, 0.92));
      }
    }
    return out;
  }
  if (hovered.kind === 'behavior') {
    const model = combined.behaviors.find((m) => m.behavior === hovered.name);
    if (!model) return [];
    const v = visible(model);
    const b = beh(model.behavior);
    return [
      ...v.antecedents.map((r) => strong(ant(r.tag), b, r.count, maxRow, 0.95)),
      ...v.consequences.map((r) => strong(b, con(r.tag), r.count, maxRow, 0.95)),
    ];
  }
  return combined.behaviors.flatMap((model) => hoverArrows(visible(model), hovered, maxRow, maxCell, 0.9));
}

// Geometry

export interface Point {
  x: number;
  y: number;
}

export interface ArrowShape {
  /** The curve, ending where the head starts (or at the end without a head). */
  path: string;
  /** The head's three corners, or null. */
  head: [Point, Point, Point] | null;
  labelAt: Point;
}

const HEAD_LENGTH = 8;
const HEAD_WIDTH = 9;
const round1 = (n: number) => Math.round(n * 10) / 10;

/** A left-to-right arrow: cubic curve with both control points at the horizontal middle. */
export function arrowShape(start: Point, end: Point, width: number, head: boolean): ArrowShape {
  const tip = end;
  const curveEnd = head ? { x: end.x - HEAD_LENGTH, y: end.y } : end;
  const mx = (start.x + curveEnd.x) / 2;
  const path = `M${round1(start.x)} ${round1(start.y)}C${round1(mx)} ${round1(start.y)} ${round1(mx)} ${round1(curveEnd.y)} ${round1(curveEnd.x)} ${round1(curveEnd.y)}`;
  const dx = curveEnd.x - start.x;
  const dy = curveEnd.y - start.y;
  const length = Math.hypot(dx, dy) || 1;
  const offset = width / 2 + 9;
  const labelAt = {
    x: (start.x + curveEnd.x) / 2 + (-dy / length) * offset * 0.75,
    y: (start.y + curveEnd.y) / 2 + (dx / length) * offset * 1.5,
  };
  const headPoints: [Point, Point, Point] | null = head
    ? [
        { x: curveEnd.x, y: tip.y - HEAD_WIDTH / 2 },
        { x: tip.x, y: tip.y },
        { x: curveEnd.x, y: tip.y + HEAD_WIDTH / 2 },
      ]
    : null;
  return { path, head: headPoints, labelAt };
}

/** Where n arrows meet a behaviour node of the given top and height: spread with an inset, one alone at the middle. */
export function nodePorts(count: number, top: number, height: number): number[] {
  if (count <= 0) return [];
  if (count === 1) return [top + height / 2];
  const inset = Math.min(9, 0.18 * height);
  const span = height - 2 * inset;
  return Array.from({ length: count }, (_, i) => top + inset + (span * i) / (count - 1));
}
