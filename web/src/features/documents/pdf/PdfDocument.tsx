// One or more document models as one PDF document tree: each model on pages
// of its own, with the title block, running head, footer and signature around
// its text, exhibits and appendices. Page numbers count through the whole
// file. For the preview, evaluation reports carry outline entries ("cv:…")
// that tell the viewer where each section begins.
import { Document, Image, Page, Text, View, type DocumentProps } from '@react-pdf/renderer';
import { cloneElement, isValidElement, type ReactElement } from 'react';
import type {
  Appendix,
  AppendixTable,
  BodyRun,
  DocumentFrame,
  EvalBlock,
  EvalDocumentModel,
  IntervalMatrix,
  PlainDocumentModel,
  RasterDocumentModel,
  RasterExhibit,
} from '../documentModel';
import { registerDocumentFonts } from '../fonts/documentFonts';
import { bodyBlocks, textBlock, topLevel } from './pdfBlocks';
import { exhibitBlock, exhibitTable, intervalMatrix } from './pdfExhibits';
import {
  APPENDIX_TABLE_AFTER,
  appendixStyles,
  blockStyles,
  DEFINITION_BULLET_WIDTH,
  exhibitStyles,
  frameStyles,
  pageStyles,
  HEADING_KEEP,
  PAGE,
  PART_HEADING_KEEP,
  signatureStyles,
  TEXT_WIDTH,
} from './pdfStyles';
import type { Style } from '@react-pdf/types';

export interface PdfDocumentOptions {
  /** Marks where the sections of evaluation reports begin, for the preview's "cv:…" outline entries. */
  previewOutline?: boolean;
  /** Given the laid-out pages once the file is written. */
  onLaidOut?: (layout: unknown) => void;
}

/** The outline entry a preview looks for: "cv:" and the section's key. */
export const outlineTitle = (key: string) => `cv:${key}`;

/** The property that carries a section's outline key on the element where the section begins. */
export const OUTLINE_KEY_PROP = 'cvOutlineKey';

/** The file's Creator and Producer. */
export const PDF_CREATOR = 'Corvane';

/**
 * Marks the element where a section begins with the section's outline key.
 * The key changes nothing on the page: the layout is the same with or
 * without it, and the preview's outline entries are placed from where the
 * marked elements were laid out (see pdfFiles.ts), so the preview shows the
 * very pages the export writes.
 */
function marked(key: string | null, elements: ReactElement[]): ReactElement[] {
  if (key === null || elements.length === 0) return elements;
  const [first, ...rest] = elements;
  return [cloneElement(first as ReactElement<Record<string, unknown>>, { [OUTLINE_KEY_PROP]: key }), ...rest];
}

// The frame

function frameBlock(frame: DocumentFrame): ReactElement {
  const column = (rows: DocumentFrame['identity']['left'], key: string) => (
    <View key={key} style={frameStyles.identityColumn}>
      {rows.map((row, i) => (
        <View key={i} style={frameStyles.identityRow}>
          <Text style={frameStyles.identityLabel}>{`${row.label}:`}</Text>
          <Text style={frameStyles.identityValue}>{row.value}</Text>
        </View>
      ))}
    </View>
  );
  return (
    <View key="frame">
      {frame.letterhead ? <Text style={frameStyles.letterhead}>{frame.letterhead}</Text> : null}
      <Text style={frameStyles.title}>{frame.title}</Text>
      <Text style={frameStyles.mark}>{frame.mark}</Text>
      <View style={frameStyles.identity}>
        {column(frame.identity.left, 'left')}
        {column(frame.identity.right, 'right')}
      </View>
    </View>
  );
}

function runningHead(frame: DocumentFrame): ReactElement {
  return (
    <View
      key="running-head"
      fixed
      style={pageStyles.runningHead}
      render={({ pageNumber }) =>
        // The file's first page opens with the title block; every later page says whose report it is.
        pageNumber === 1 ? null : (
          <>
            <Text>{frame.runningHead.left}</Text>
            <Text>{frame.runningHead.right}</Text>
          </>
        )
      }
    />
  );
}

function footer(frame: DocumentFrame): ReactElement {
  return (
    <Text
      key="footer"
      fixed
      style={pageStyles.footer}
      render={({ pageNumber, totalPages }) =>
        frame.footer.pageNumber.map((piece) => (piece.kind === 'text' ? piece.text : String(piece.field === 'pageNumber' ? pageNumber : totalPages))).join('')
      }
    />
  );
}

function signature(frame: DocumentFrame): ReactElement | null {
  if (!frame.signature) return null;
  return (
    <View key="signature" wrap={false} style={signatureStyles.block}>
      <View style={signatureStyles.rule} />
      <Text>{frame.signature.name}</Text>
      {frame.signature.role ? <Text>{frame.signature.role}</Text> : null}
    </View>
  );
}

// Appendices

/** Prose: paragraphs at blank lines, a single line break within one. */
function proseParagraphs(text: string, key: string, style: Style = blockStyles.paragraph): ReactElement[] {
  return text
    .split(/\n[ \t]*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .map((p, i) =>
      textBlock(
        p.split('\n').flatMap((line, j): BodyRun[] => (j === 0 ? [{ kind: 'text', text: line }] : [{ kind: 'break' }, { kind: 'text', text: line }])),
        style,
        `${key}-${i}`,
      ),
    );
}

function appendixContent(part: { prose?: string; tables: AppendixTable[]; matrices?: IntervalMatrix[] }, key: string): ReactElement[] {
  return [
    ...(part.prose ? proseParagraphs(part.prose, `${key}-prose`, appendixStyles.prose) : []),
    ...part.tables.map((t, i) => exhibitTable({ columns: t.columns, rows: t.rows, numericColumns: [] }, `${key}-table-${i}`, APPENDIX_TABLE_AFTER)),
    ...(part.matrices ?? []).map((m, i) => intervalMatrix(m, `${key}-matrix-${i}`)),
  ];
}

function appendices(list: readonly Appendix[], outline: boolean): ReactElement[] {
  return list.map((appendix, i) => (
    <View key={`appendix-${i}`}>
      {marked(outline && i === 0 ? 'appendix' : null, [
        <Text key="label" style={appendixStyles.label}>
          {appendix.label}
        </Text>,
      ])}
      <Text style={appendixStyles.heading}>{appendix.heading}</Text>
      {appendixContent(appendix, `a${i}`)}
      {(appendix.subsections ?? []).map((sub, s) => (
        <View key={`sub-${s}`}>
          <Text style={appendixStyles.subsectionHeading} minPresenceAhead={PART_HEADING_KEEP}>
            {sub.heading}
          </Text>
          {appendixContent(sub, `a${i}-s${s}`)}
        </View>
      ))}
    </View>
  ));
}

// Plain style

// Blocks stand side by side in the text area, never inside wrappers of their
// own: a heading's keep-with-next rule can only move it to the next page when
// something before it in the same box stays behind.

function plainContent(model: PlainDocumentModel<RasterExhibit>): ReactElement[] {
  return [
    frameBlock(model.frame),
    ...bodyBlocks(model.body, topLevel(TEXT_WIDTH)),
    ...model.exhibits.map((e, i) => exhibitBlock(e, `exhibit-${i}`)),
    ...present(signature(model.frame)),
  ];
}

const present = (...elements: (ReactElement | null)[]): ReactElement[] => elements.filter((e): e is ReactElement => e !== null);

// Evaluation style

/** Whether a section block prints anything (a reference to an exhibit left out prints nothing). */
function printable(block: EvalBlock, exhibits: ReadonlyMap<string, RasterExhibit>): boolean {
  switch (block.kind) {
    case 'prose':
      return block.text.trim() !== '';
    case 'table':
      return block.columns.length > 0;
    case 'body':
      return block.blocks.length > 0;
    case 'figureRef':
      return exhibits.has(block.exhibitId);
  }
}

function evalBlocks(blocks: readonly EvalBlock[], exhibits: ReadonlyMap<string, RasterExhibit>, key: string): ReactElement[] {
  return blocks
    .filter((b) => printable(b, exhibits))
    .flatMap((block, i): ReactElement[] => {
      const k = `${key}-${i}`;
      switch (block.kind) {
        case 'prose':
          return proseParagraphs(block.text, k);
        case 'table':
          return [
            <View key={k} style={exhibitStyles.block}>
              {exhibitTable(block, 'table')}
            </View>,
          ];
        case 'body':
          return bodyBlocks(block.blocks, topLevel(TEXT_WIDTH, true)).map((element, j) => <View key={`${k}-${j}`}>{element}</View>);
        case 'figureRef':
          return [exhibitBlock(exhibits.get(block.exhibitId)!, k)];
      }
    });
}

function partHeading(text: string, key: string, style: Style = blockStyles.partHeading): ReactElement {
  return (
    <Text key={key} style={style} minPresenceAhead={PART_HEADING_KEEP}>
      {text}
    </Text>
  );
}

function evalContent(model: EvalDocumentModel<RasterExhibit>, outline: boolean): ReactElement[] {
  const exhibits = new Map<string, RasterExhibit>();
  for (const e of model.exhibits) if (e.id !== undefined) exhibits.set(e.id, e);
  const mark = (key: string, elements: ReactElement[]) => marked(outline ? key : null, elements);
  const out: ReactElement[] = [frameBlock(model.frame)];
  const node = <K extends EvalDocumentModel['nodes'][number]['kind']>(kind: K) =>
    model.nodes.find((n) => n.kind === kind) as Extract<EvalDocumentModel['nodes'][number], { kind: K }> | undefined;

  const summary = node('summary');
  const summaryBlocks = summary ? evalBlocks(summary.blocks, exhibits, 'summary') : [];
  if (summary && summaryBlocks.length > 0) {
    out.push(...mark('summary', [partHeading(summary.heading, 'summary-heading')]), ...summaryBlocks);
  }

  model.exhibits
    .filter((e) => e.id === undefined)
    .forEach((e, i) => out.push(...mark(`exhibit:${e.id ?? `${e.kind}-${e.number}`}`, [exhibitBlock(e, `free-${i}`)])));

  const opening = node('opening');
  const openingBlocks = opening ? evalBlocks(opening.blocks, exhibits, 'opening') : [];
  out.push(...mark('opening', openingBlocks));

  const definitions = node('definitions');
  if (definitions && definitions.items.length > 0) {
    out.push(...mark('definitions', [partHeading(definitions.heading, 'definitions-heading', blockStyles.sectionHeading)]));
    definitions.items.forEach((item, i) =>
      out.push(
        <View key={`definition-${i}`} wrap={false} style={[{ flexDirection: 'row' }, blockStyles.paragraph]}>
          <Text style={{ width: DEFINITION_BULLET_WIDTH }}>•</Text>
          <Text style={{ flex: 1 }}>
            <Text style={blockStyles.bold}>{item.lead}</Text>
            {item.definition}
          </Text>
        </View>,
      ),
    );
  }

  const observations = node('observations');
  const sections = (observations?.sections ?? [])
    .map((section, index) => ({ section, index, blocks: evalBlocks(section.blocks, exhibits, `session-${index}`) }))
    .filter((s) => s.blocks.length > 0);
  if (observations && sections.length > 0) {
    if (observations.heading) out.push(partHeading(observations.heading, 'observations-heading'));
    const headingStyle = observations.heading ? blockStyles.observationHeading : blockStyles.sectionHeading;
    for (const { section, index, blocks } of sections) {
      out.push(
        ...mark(`session:${index}`, [
          <View key={`session-${index}-heading`} wrap={false} minPresenceAhead={HEADING_KEEP}>
            <Text style={headingStyle}>{section.heading}</Text>
          </View>,
        ]),
        ...blocks,
      );
    }
  }

  out.push(...present(signature(model.frame)));
  return out;
}

// How much text the head laid out ahead of the rest holds: enough, by a rough
// measure, to run onto a third page, so that one layout fixes the first two. The measure needs only to be about right: a head that falls short is
// laid out again with twice the blocks, and one that runs long costs a little
// more layout, never a different page.

/** The height of the text area of a page, in points. */
const TEXT_HEIGHT = PAGE.height - PAGE.marginTop - PAGE.marginBottom;
/** How many pages of text the head aims at. */
const HEAD_PAGES = 2.2;
/** Characters of 11-point text on a line of the text width, and the height of a line. */
const LINE_CHARS = TEXT_WIDTH / 5.2;
const LINE_HEIGHT = 15;

type Sized = { props?: { children?: unknown; style?: unknown; render?: unknown } };

const flatStyle = (style: unknown): Record<string, unknown> =>
  Array.isArray(style) ? Object.assign({}, ...style.map(flatStyle)) : style && typeof style === 'object' ? (style as Record<string, unknown>) : {};

const textOf = (node: unknown): string =>
  typeof node === 'string' || typeof node === 'number' ? String(node) : Array.isArray(node) ? node.map(textOf).join('') : isValidElement(node) ? textOf((node as Sized).props?.children) : '';

/** A rough height of a block as the layout will print it: lines of text, pictures at their size, rows side by side. */
export function estimatedHeight(node: unknown): number {
  if (Array.isArray(node)) return node.reduce((sum: number, child) => sum + estimatedHeight(child), 0);
  if (!isValidElement(node)) return typeof node === 'string' ? Math.ceil(node.length / LINE_CHARS) * LINE_HEIGHT : 0;
  const { children, style } = (node as Sized).props ?? {};
  const flat = flatStyle(style);
  const margins = (Number(flat.marginTop) || 0) + (Number(flat.marginBottom) || 0) + (Number(flat.paddingTop) || 0) + (Number(flat.paddingBottom) || 0);
  if (typeof flat.height === 'number' && node.type === Image) return flat.height + margins;
  if (node.type === Text) return Math.max(1, Math.ceil(textOf(children).length / LINE_CHARS)) * LINE_HEIGHT + margins;
  const kids = Array.isArray(children) ? children.flat(Infinity as 1) : [children];
  if (flat.flexDirection === 'row') return Math.max(0, ...kids.map(estimatedHeight)) + margins;
  return kids.reduce((sum: number, child) => sum + estimatedHeight(child), 0) + margins;
}

/** How many of the blocks make up the head: the fewest whose rough height reaches the pages it aims at. */
function headCount(content: readonly ReactElement[]): number {
  let height = 0;
  for (let i = 0; i < content.length; i++) {
    height += estimatedHeight(content[i]);
    if (height >= HEAD_PAGES * TEXT_HEIGHT) return i + 1;
  }
  return content.length;
}

/**
 * The head of the first model's text on pages of their own, without the
 * footer (whose total only the whole layout knows) and without what follows
 * the text: the preview lays this out first, to show the first pages while
 * the rest is laid out. The head is `count` blocks, by default as many as
 * run by a rough measure onto a third page. `complete` says whether the
 * blocks were all of the text; `count` is how many were taken.
 */
export function headDocument(
  model: RasterDocumentModel,
  onLaidOut: (layout: unknown) => void,
  count?: number,
): { tree: ReactElement<DocumentProps>; complete: boolean; count: number } {
  registerDocumentFonts();
  const content = model.style === 'eval' ? evalContent(model, false) : plainContent(model);
  const taken = Math.min(content.length, count ?? headCount(content));
  const onRender = (rendered: object) => onLaidOut((rendered as { _INTERNAL__LAYOUT__DATA_?: unknown })._INTERNAL__LAYOUT__DATA_);
  const tree = (
    <Document title={model.frame.title} creator={PDF_CREATOR} producer={PDF_CREATOR} onRender={onRender}>
      <Page size="LETTER" style={pageStyles.page}>
        {runningHead(model.frame)}
        <View>{content.slice(0, taken)}</View>
      </Page>
    </Document>
  );
  return { tree, complete: taken >= content.length, count: taken };
}

/**
 * The document tree of the models, each beginning on a new page; page
 * numbers count through them all. The file's title is the first model's.
 */
export function buildPdfDocument(models: readonly RasterDocumentModel[], { previewOutline = false, onLaidOut }: PdfDocumentOptions = {}): ReactElement<DocumentProps> {
  registerDocumentFonts();
  // The library hands the laid-out pages to its render callback beside the file.
  const onRender = onLaidOut && ((rendered: object) => onLaidOut((rendered as { _INTERNAL__LAYOUT__DATA_?: unknown })._INTERNAL__LAYOUT__DATA_));
  return (
    <Document title={models[0]?.frame.title ?? ''} creator={PDF_CREATOR} producer={PDF_CREATOR} onRender={onRender}>
      {models.flatMap((model, i) => [
        <Page key={`model-${i}`} size="LETTER" style={pageStyles.page}>
          {runningHead(model.frame)}
          {/* One box holds the text, so an outline entry's height is measured from the top of the text area, as the preview reads it. */}
          <View>{model.style === 'eval' ? evalContent(model, previewOutline) : plainContent(model)}</View>
          {footer(model.frame)}
        </Page>,
        // Each appendix begins a new page, so each is laid out as a page run of its own: the layout
        // engine re-measures everything left in a run at every page break, which made long
        // appendices cost far more than their length.
        ...appendices(model.appendix, previewOutline && model.style === 'eval').map((appendix, j) => (
          <Page key={`model-${i}-appendix-${j}`} size="LETTER" style={pageStyles.page}>
            {runningHead(model.frame)}
            {appendix}
            {footer(model.frame)}
          </Page>
        )),
      ])}
    </Document>
  );
}
