// The antecedent–consequence diagram: triggers on the left, the behaviour (or
// behaviours) in the middle, outcomes on the right, with arrows whose width
// follows the counts. Hovering or focusing a row, part or behaviour lights its
// exact pairings and says them in the caption. Tag text comes from what
// observers typed, so it is only ever drawn as text nodes (React text, SVG
// textContent), never as markup.
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import {
  arrowShape,
  captionFor,
  combinedArrows,
  defaultWording,
  emptyModelLine,
  highlightFor,
  MAX_DIAGRAM_ROWS,
  moreRowsLine,
  NARROW_DIAGRAM_WIDTH,
  nodePorts,
  partAccessibleName,
  partCountText,
  partKey,
  rowAccessibleName,
  sideShowsBars,
  singleArrows,
  unitCount,
  unpairedLine,
  type ArrowEnd,
  type ArrowSpec,
  type Chain,
  type CombinedChain,
  type CombinedModel,
  type CombinedRow,
  type ContingencyModel,
  type ContingencyRow,
  type DiagramWording,
  type Highlight,
  type Hovered,
  type PathwayCoverage,
} from './diagram';
import { setFamilyFolded, useFoldedFamilies } from './foldedFamilies';
import './abcDiagram.css';

const FALLBACK_COLORS = ['#2f6db5', '#c2570c', '#2e8540', '#8a3ab9', '#b8326a'];
const SVG_NS = 'http://www.w3.org/2000/svg';

export interface AbcDiagramProps {
  /** A one-behaviour model, or the combined model of several. */
  model: ContingencyModel | CombinedModel;
  /** The colour of a behaviour, by the results screen's palette rule. */
  colorOf?: (behavior: string) => string;
  wording?: DiagramWording;
  /** The hover caption under the diagram (off in some embeddings). */
  caption?: boolean;
  framed?: boolean;
  /** Entries that named more than one behaviour, for the combined diagram's note. */
  multiBehaviorEntries?: number;
}

type Side = 'antecedent' | 'consequence';
type AnyRow = ContingencyRow | CombinedRow;

const isCombined = (model: ContingencyModel | CombinedModel): model is CombinedModel => 'totalEvents' in model;
const endKey = (end: ArrowEnd) => (end.kind === 'behavior' ? `b|${end.name}` : `${end.kind === 'antecedent' ? 'a' : 'c'}|${end.tag}`);
const stateClass = (on: boolean | undefined, lit: Highlight | null) => (lit === null ? '' : on ? ' is-on' : ' is-dim');

export function AbcDiagram({ model, colorOf, wording = defaultWording, caption = true, framed = false, multiBehaviorEntries = 0 }: AbcDiagramProps) {
  const combined = isCombined(model);
  const folded = useFoldedFamilies();
  const [hovered, setHovered] = useState<Hovered | null>(null);
  const [width, setWidth] = useState(0);
  const boxRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const names = combined ? model.behaviors.map((m) => m.behavior) : [model.behavior];
  const color = (name: string) => colorOf?.(name) ?? FALLBACK_COLORS[Math.max(0, names.indexOf(name)) % FALLBACK_COLORS.length];
  const antRows: AnyRow[] = combined ? model.antTags : model.antecedents;
  const conRows: AnyRow[] = combined ? model.conTags : model.consequences;
  const total = combined ? model.totalEvents : model.total;
  const narrow = !combined && width > 0 && width < NARROW_DIAGRAM_WIDTH;
  const { unit } = wording;

  // A hovered part of a folded family stands for its row.
  const effective: Hovered | null =
    hovered?.kind === 'part' && (antRows.concat(conRows).find((r) => r.tag === hovered.row)?.familyId ?? '') in folded
      ? { kind: 'row', side: hovered.side, tag: hovered.row }
      : hovered;
  const lit = highlightFor(effective, combined ? { kind: 'combined', model } : { kind: 'single', model });
  const arrows = combined ? combinedArrows(model, effective) : singleArrows(model, effective, narrow);

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    setWidth(box.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(box.clientWidth));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  // Where the rows sit changes with the data, the width and folding, never with hover:
  // measured once per layout, so a hover redraw forces no layout of its own.
  const anchorsRef = useRef<Map<string, Anchor> | null>(null);
  useLayoutEffect(() => {
    anchorsRef.current = null;
  }, [model, width, folded, narrow]);
  // The arrows live in one vector layer, cleared and drawn whole on every change.
  useLayoutEffect(() => {
    const box = boxRef.current;
    const svg = svgRef.current;
    if (!box || !svg) return;
    anchorsRef.current ??= measureAnchors(box, svg);
    drawArrows(svg, anchorsRef.current, arrows, combined ? color : () => color(names[0]));
  });

  const hoverProps = (next: Hovered) => ({
    onMouseEnter: () => setHovered(next),
    onMouseLeave: () => setHovered(null),
    onFocus: () => setHovered(next),
    onBlur: () => setHovered(null),
  });

  const renderSide = (side: Side, rows: AnyRow[]) => {
    const showBars = sideShowsBars(rows);
    const more = moreRowsLine(rows.length);
    const litSet = lit === null ? null : side === 'antecedent' ? lit.antecedents : lit.consequences;
    return (
      <div className={`cv-abc-diagram__side cv-abc-diagram__side--${side}`}>
        <h4 className="cv-abc-diagram__side-title">{side === 'antecedent' ? 'Antecedents' : 'Consequences'}</h4>
        <ul className="cv-abc-diagram__rows" aria-label={side === 'antecedent' ? 'Antecedents' : 'Consequences'}>
          {rows.slice(0, MAX_DIAGRAM_ROWS).map((row) => {
            const hasParts = (row.parts?.length ?? 0) > 0;
            const text = wording.rowText(row.tag, hasParts);
            const isFolded = hasParts && row.familyId !== undefined && row.familyId in folded;
            const label = rowAccessibleName(text, row.pct, unit);
            const body = (
              <>
                <span className="cv-abc-diagram__row-head">
                  <span className="cv-abc-diagram__row-text">
                    <TagText text={text} />
                  </span>
                  <span className="cv-abc-diagram__row-pct">{row.pct}%</span>
                </span>
                {showBars && <RowBar row={row} combined={combined} color={color} wording={wording} />}
              </>
            );
            const cls = `cv-abc-diagram__row${stateClass(litSet?.has(row.tag), lit)}`;
            return (
              <li key={row.tag} className="cv-abc-diagram__item">
                {hasParts ? (
                  <button
                    type="button"
                    className={cls}
                    data-end={`${side === 'antecedent' ? 'a' : 'c'}|${row.tag}`}
                    aria-label={label}
                    aria-expanded={!isFolded}
                    onClick={() => setFamilyFolded(row.familyId!, !isFolded)}
                    {...hoverProps({ kind: 'row', side, tag: row.tag })}
                  >
                    {body}
                  </button>
                ) : (
                  <div className={cls} tabIndex={0} role="note" data-end={`${side === 'antecedent' ? 'a' : 'c'}|${row.tag}`} aria-label={label} {...hoverProps({ kind: 'row', side, tag: row.tag })}>
                    {body}
                  </div>
                )}
                {hasParts && !isFolded && (
                  <ul className="cv-abc-diagram__parts">
                    {row.parts!.map((part) => {
                      const partText = wording.partText(row.tag, part.tag);
                      const key = partKey(side, row.tag, part.tag);
                      const on = lit?.parts.has(key);
                      return (
                        <li key={key}>
                          <button
                            type="button"
                            className={`cv-abc-diagram__part${lit === null ? '' : on ? ' is-on' : ' is-dim'}`}
                            aria-label={partAccessibleName(partText, part, row as ContingencyRow, side, (t) => wording.rowText(t, false))}
                            {...hoverProps({ kind: 'part', side, row: row.tag, part: part.tag })}
                          >
                            <span className="cv-abc-diagram__row-text">
                              <TagText text={partText} />
                            </span>
                            <span className="cv-abc-diagram__part-count">{partCountText(part, row)}</span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
        {more && <p className="cv-abc-diagram__more">{more}</p>}
      </div>
    );
  };

  const middle = combined ? (
    <div className="cv-abc-diagram__middle">
      {model.behaviors.map((m) => {
        const share = Math.round((m.total / (total || 1)) * 100);
        return (
          <div
            key={m.behavior}
            className={`cv-abc-diagram__node${stateClass(lit?.behaviors.has(m.behavior), lit)}`}
            tabIndex={0}
            role="note"
            data-end={`b|${m.behavior}`}
            style={{ '--cv-node-color': color(m.behavior) } as CSSProperties}
            aria-label={`${m.behavior}, ${unitCount(m.total, unit)}, ${share}% of all ${unit}s`}
            {...hoverProps({ kind: 'behavior', name: m.behavior })}
          >
            <span className="cv-abc-diagram__node-name">{m.behavior}</span>
            <span className="cv-abc-diagram__node-count">
              {m.total} · {share}%
            </span>
          </div>
        );
      })}
    </div>
  ) : narrow ? null : (
    <div className="cv-abc-diagram__middle">
      <div className="cv-abc-diagram__node cv-abc-diagram__node--plain" data-end={`b|${model.behavior}`} style={{ '--cv-node-color': color(model.behavior) } as CSSProperties}>
        <span className="cv-abc-diagram__node-name">{model.behavior}</span>
        <span className="cv-abc-diagram__node-count">{unitCount(model.total, unit)}</span>
      </div>
    </div>
  );

  const captionLine = caption
    ? captionFor(effective, combined, wording, { antecedents: antRows, consequences: conRows }, (name) => (combined ? model.behaviors.find((m) => m.behavior === name)?.total ?? 0 : 0))
    : null;

  return (
    <figure
      className={`cv-abc-diagram${framed ? ' cv-abc-diagram--framed' : ''}${narrow ? ' cv-abc-diagram--narrow' : ''}`}
      style={combined ? undefined : ({ '--cv-node-color': color(model.behavior) } as CSSProperties)}
    >
      <div ref={boxRef} className="cv-abc-diagram__box">
        <div className="cv-abc-diagram__grid">
          {renderSide('antecedent', antRows)}
          {middle}
          {renderSide('consequence', conRows)}
        </div>
        <svg ref={svgRef} className="cv-abc-diagram__arrows" aria-hidden="true" />
      </div>
      {combined && multiBehaviorEntries > 0 && (
        <p className="cv-abc-diagram__note">
          {multiBehaviorEntries} of {total} {unit}s included more than one behavior
        </p>
      )}
      {caption && (
        <figcaption className="cv-abc-diagram__caption" aria-live="polite">
          {captionLine && (
            <>
              {captionLine.lead}
              {captionLine.quoted !== null && (
                <>
                  {'\u201c'}
                  <strong>{captionLine.quoted}</strong>
                  {'\u201d'}
                  {captionLine.ending}
                </>
              )}
            </>
          )}
        </figcaption>
      )}
    </figure>
  );
}

/** Tag text that may wrap after a slash ("Transition/change in activity") rather than inside a word. */
function TagText({ text }: { text: string }) {
  const pieces = text.split('/');
  return (
    <>
      {pieces.map((piece, i) => (
        <span key={i}>
          {piece}
          {i < pieces.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </span>
      ))}
    </>
  );
}

function RowBar({ row, combined, color, wording }: { row: AnyRow; combined: boolean; color: (b: string) => string; wording: DiagramWording }) {
  const pieces: { key: string; count: number; fill: string; title: string }[] =
    combined && 'segments' in row
      ? row.segments.map((s) => ({ key: s.behavior, count: s.count, fill: color(s.behavior), title: `${s.behavior}: ${s.count}` }))
      : row.parts
        ? row.parts.map((p, i) => ({
            key: p.tag ?? '',
            count: p.count,
            fill: p.tag === null ? 'var(--cv-abc-border)' : `color-mix(in srgb, var(--cv-abc-row-color) ${100 - i * 22}%, white)`,
            title: `${wording.partText(row.tag, p.tag)}: ${p.count}`,
          }))
        : [{ key: row.tag, count: row.count, fill: 'var(--cv-abc-row-color)', title: '' }];
  const sum = pieces.reduce((n, p) => n + p.count, 0) || 1;
  return (
    <span className="cv-abc-diagram__bar" aria-hidden="true">
      <span className="cv-abc-diagram__bar-fill" style={{ width: `${Math.min(row.pct, 100)}%` }}>
        {pieces.map((p) => (
          <span key={p.key} className="cv-abc-diagram__bar-piece" title={p.title || undefined} style={{ flexGrow: p.count / sum, background: p.fill }} />
        ))}
      </span>
    </span>
  );
}

interface Anchor {
  left: number;
  right: number;
  top: number;
  height: number;
}

/** Where every arrow end sits in the diagram's box, and the arrow layer sized to it. */
function measureAnchors(box: HTMLElement, svg: SVGSVGElement): Map<string, Anchor> {
  const origin = box.getBoundingClientRect();
  svg.setAttribute('width', String(box.clientWidth));
  svg.setAttribute('height', String(box.clientHeight));
  const anchors = new Map<string, Anchor>();
  for (const el of box.querySelectorAll<HTMLElement>('[data-end]')) {
    const r = el.getBoundingClientRect();
    anchors.set(el.dataset.end!, { left: r.left - origin.left, right: r.right - origin.left, top: r.top - origin.top, height: r.height });
  }
  return anchors;
}

/** Draws the whole arrow layer afresh. */
function drawArrows(svg: SVGSVGElement, anchors: ReadonlyMap<string, Anchor>, arrows: readonly ArrowSpec[], color: (behavior: string) => string) {
  svg.replaceChildren();
  // Inlets and outlets of a behaviour node are spread over its height, ordered by where the other end sits.
  const inlets = new Map<string, ArrowSpec[]>();
  const outlets = new Map<string, ArrowSpec[]>();
  for (const arrow of arrows) {
    if (arrow.to.kind === 'behavior') (inlets.get(endKey(arrow.to)) ?? inlets.set(endKey(arrow.to), []).get(endKey(arrow.to))!).push(arrow);
    if (arrow.from.kind === 'behavior') (outlets.get(endKey(arrow.from)) ?? outlets.set(endKey(arrow.from), []).get(endKey(arrow.from))!).push(arrow);
  }
  const portY = new Map<ArrowSpec, { from?: number; to?: number }>();
  const spread = (groups: Map<string, ArrowSpec[]>, which: 'from' | 'to') => {
    for (const [key, list] of groups) {
      const node = anchors.get(key);
      if (!node) continue;
      const otherY = (a: ArrowSpec) => {
        const other = anchors.get(endKey(which === 'to' ? a.from : a.to));
        return other ? other.top + other.height / 2 : 0;
      };
      const sorted = [...list].sort((x, y) => otherY(x) - otherY(y));
      const ys = nodePorts(sorted.length, node.top, node.height);
      sorted.forEach((a, i) => portY.set(a, { ...portY.get(a), [which]: ys[i] }));
    }
  };
  spread(inlets, 'to');
  spread(outlets, 'from');
  const labels: SVGTextElement[] = [];
  // Faint arrows first, so the strong ones sit on top.
  for (const arrow of [...arrows].sort((a, b) => a.opacity - b.opacity)) {
    const from = anchors.get(endKey(arrow.from));
    const to = anchors.get(endKey(arrow.to));
    if (!from || !to) continue;
    const start = { x: from.right, y: portY.get(arrow)?.from ?? from.top + from.height / 2 };
    const end = { x: to.left, y: portY.get(arrow)?.to ?? to.top + to.height / 2 };
    const shape = arrowShape(start, end, arrow.width, arrow.head);
    const behavior = arrow.from.kind === 'behavior' ? arrow.from.name : arrow.to.kind === 'behavior' ? arrow.to.name : '';
    const ink = color(behavior);
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', shape.path);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', ink);
    path.setAttribute('stroke-width', arrow.width.toFixed(2));
    path.setAttribute('stroke-opacity', arrow.opacity.toFixed(2));
    path.setAttribute('stroke-linecap', 'round');
    svg.appendChild(path);
    if (shape.head) {
      const head = document.createElementNS(SVG_NS, 'polygon');
      head.setAttribute('points', shape.head.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' '));
      head.setAttribute('fill', ink);
      head.setAttribute('fill-opacity', arrow.opacity.toFixed(2));
      svg.appendChild(head);
    }
    if (arrow.label !== null) {
      const text = document.createElementNS(SVG_NS, 'text');
      text.setAttribute('x', shape.labelAt.x.toFixed(1));
      text.setAttribute('y', shape.labelAt.y.toFixed(1));
      text.setAttribute('class', 'cv-abc-diagram__arrow-label');
      text.setAttribute('text-anchor', 'middle');
      text.setAttribute('dominant-baseline', 'central');
      text.textContent = arrow.label;
      labels.push(text);
    }
  }
  // Labels over every curve, so no later arrow crosses a count.
  for (const label of labels) svg.appendChild(label);
}

// Pathways

export interface PathwaysTableProps {
  chains: readonly (Chain | CombinedChain)[];
  /** The one behaviour of a single table; omitted for the all-behaviours table. */
  behavior?: string;
  total: number;
  coverage: PathwayCoverage;
  /** The rows the chains' tags come from, for their parts. */
  antecedents: readonly AnyRow[];
  consequences: readonly AnyRow[];
  wording?: DiagramWording;
  colorOf?: (behavior: string) => string;
}

export function PathwaysTable({ chains, behavior, total, coverage, antecedents, consequences, wording = defaultWording, colorOf }: PathwaysTableProps) {
  const [expanded, setExpanded] = useState(false);
  const folded = useFoldedFamilies();
  const all = behavior === undefined;
  const shownChains = expanded ? chains : chains.slice(0, 1);
  const countHeader = wording.unit === 'incident' ? 'Incidents' : 'Events';
  const unpaired = unpairedLine(coverage, wording.unit);
  const title = all ? 'Pathways, all behaviors' : `Pathways for ${behavior}`;
  if (chains.length === 0 && !unpaired) return null;
  const partLines = (chain: Chain) => {
    const lines: { key: string; text: string; events: number }[] = [];
    const add = (row: AnyRow | undefined, other: string) => {
      if (!row?.parts || (row.familyId !== undefined && row.familyId in folded)) return;
      for (const part of row.parts) {
        const n = part.eventsByOther.get(other) ?? 0;
        if (n > 0) lines.push({ key: `${row.tag}|${part.tag ?? ''}`, text: wording.partText(row.tag, part.tag), events: n });
      }
    };
    add(antecedents.find((r) => r.tag === chain.antecedent), chain.consequence);
    add(consequences.find((r) => r.tag === chain.consequence), chain.antecedent);
    return lines;
  };
  const columns = all ? 4 : 3;
  return (
    <div className="cv-abc-pathways">
      {chains.length > 0 && (
        <table className="cv-abc-pathways__table">
          <caption>{title}</caption>
          <thead>
            <tr>
              <th scope="col">{all ? 'Before' : `Before ${behavior}`}</th>
              {all && <th scope="col">Behavior</th>}
              <th scope="col">After</th>
              <th scope="col" className="cv-abc-pathways__num">
                {countHeader}
              </th>
            </tr>
          </thead>
          <tbody>
            {shownChains.map((chain, index) => (
              <PathwayRows key={`${'setKey' in chain ? chain.setKey : ''}|${chain.antecedent}|${chain.consequence}`} chain={chain} first={index === 0} all={all} total={total} wording={wording} colorOf={colorOf} lines={partLines(chain)} columns={columns} />
            ))}
          </tbody>
        </table>
      )}
      {chains.length > 1 && (
        <button type="button" className="cv-abc-pathways__more" onClick={() => setExpanded((v) => !v)}>
          {expanded ? 'Show less' : `Show ${chains.length - 1} more`}
        </button>
      )}
      {unpaired && <p className="cv-abc-pathways__unpaired">{unpaired}</p>}
    </div>
  );
}

function PathwayRows({
  chain,
  first,
  all,
  total,
  wording,
  colorOf,
  lines,
  columns,
}: {
  chain: Chain | CombinedChain;
  first: boolean;
  all: boolean;
  total: number;
  wording: DiagramWording;
  colorOf?: (behavior: string) => string;
  lines: { key: string; text: string; events: number }[];
  columns: number;
}) {
  const behaviors = 'behaviors' in chain ? chain.behaviors : [];
  return (
    <>
      <tr className={first ? 'cv-abc-pathways__row is-first' : 'cv-abc-pathways__row'}>
        <td>
          {wording.rowText(chain.antecedent, false)} <span aria-hidden="true">→</span>
        </td>
        {all && (
          <td>
            {behaviors.map((b, i) => (
              <span key={b}>
                {i > 0 && ' + '}
                <span className="cv-abc-pathways__behavior" style={{ color: colorOf?.(b) }}>
                  {b}
                </span>
              </span>
            ))}{' '}
            <span aria-hidden="true">→</span>
          </td>
        )}
        <td>{wording.rowText(chain.consequence, false)}</td>
        <td className="cv-abc-pathways__num">
          {chain.events} of {total}
        </td>
      </tr>
      {lines.map((line) => (
        <tr key={line.key} className="cv-abc-pathways__part">
          <td colSpan={columns - 1}>{line.text}</td>
          <td className="cv-abc-pathways__num">
            {line.events} of {chain.events}
          </td>
        </tr>
      ))}
    </>
  );
}

/** A diagram with its pathways table under it, or the empty-model line when nothing was tagged. */
export function AbcDiagramPanel(props: AbcDiagramProps) {
  const { model, wording = defaultWording, colorOf } = props;
  const combined = isCombined(model);
  const antecedents = combined ? model.antTags : model.antecedents;
  const consequences = combined ? model.conTags : model.consequences;
  const empty = antecedents.length === 0 && consequences.length === 0;
  return (
    <div className="cv-abc-diagram-panel">
      {empty ? <p className="cv-abc-diagram__empty">{emptyModelLine(wording.unit)}</p> : <AbcDiagram {...props} />}
      <PathwaysTable
        chains={model.chains}
        behavior={combined ? undefined : model.behavior}
        total={combined ? model.totalEvents : model.total}
        coverage={model.pathwayCoverage}
        antecedents={antecedents}
        consequences={consequences}
        wording={wording}
        colorOf={colorOf}
      />
    </div>
  );
}
