// The Word export of one or more document models: figures drawn as pictures
// first (two pixels per point, at most 864 points high), then every model
// written into one document on Letter pages, the first page without the
// running head, every page with "Page N of M". The Word writer is a large
// library: callers load this module with the screens that export, never
// with the first paint.
import {
  AlignmentType,
  Document,
  Footer,
  Header,
  Packer,
  PageNumber,
  Paragraph,
  StringValueElement,
  Tab,
  Table,
  TableCell,
  TableLayoutType,
  TableRow,
  TabStopType,
  TextRun,
  WidthType,
} from 'docx';
import type {
  Appendix,
  AppendixTable,
  DocumentFrame,
  DocumentModel,
  EvalBlock,
  EvalDocumentModel,
  IntervalMatrix,
  PlainDocumentModel,
  RasterDocumentModel,
  RasterExhibit,
  RasterizeSvg,
} from '../documentModel';
import { rasterizeSvgToPng, resolveRasterFigures } from '../model';
import { bodyBlocks, type DocxContext, headingOf, INK, lineSpacing, NO_BORDER, rule, SIZE, TEXT_WIDTH, topPlace } from './docxBlocks';
import { exhibitBlocks, exhibitTable, intervalMatrix } from './docxExhibits';
import { embedFontFamily, fetchFontFile, type LoadFontFile, MATRIX_FONT_FACES, sfntFromWoff } from './docxFonts';

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

/** Pixels per point of a figure's picture in the Word document. */
export const DOCX_FIGURE_SCALE = 2;
/** The tallest a figure prints in the Word document, in points. */
export const DOCX_FIGURE_MAX_HEIGHT = 864;

type Block = Paragraph | Table;

const FONT = 'Times New Roman';
const FOOTER_STYLE = 'Footer';

// The frame

const IDENTITY_WIDTHS = [1600, 3080, 1600, 3080];

function identityCell(children: TextRun[], width: number): TableCell {
  return new TableCell({ children: [new Paragraph({ children, spacing: { ...lineSpacing(240), after: 0 } })], width: { size: width, type: WidthType.DXA } });
}

function frameBlocks(frame: DocumentFrame): Block[] {
  const out: Block[] = [];
  if (frame.letterhead) out.push(new Paragraph({ children: [new TextRun(frame.letterhead)], alignment: AlignmentType.CENTER, spacing: { after: 160 } }));
  out.push(new Paragraph({ children: [new TextRun(frame.title)], style: 'Title' }));
  out.push(new Paragraph({ children: [new TextRun({ text: frame.mark, italics: true })], alignment: AlignmentType.CENTER, spacing: { before: 40, after: 240 } }));
  const { left, right } = frame.identity;
  const count = Math.max(left.length, right.length);
  if (count > 0) {
    const pair = (row: { label: string; value: string } | undefined, at: number) => [
      identityCell(row ? [new TextRun({ text: `${row.label}:`, bold: true })] : [], IDENTITY_WIDTHS[at]),
      identityCell(row ? [new TextRun(row.value)] : [], IDENTITY_WIDTHS[at + 1]),
    ];
    const rows = Array.from({ length: count }, (_, i) => new TableRow({ cantSplit: true, children: [...pair(left[i], 0), ...pair(right[i], 2)] }));
    out.push(
      new Table({
        rows,
        columnWidths: IDENTITY_WIDTHS,
        width: { size: TEXT_WIDTH, type: WidthType.DXA },
        layout: TableLayoutType.FIXED,
        margins: { top: 20, bottom: 20, left: 0, right: 120 },
        borders: { top: NO_BORDER, bottom: NO_BORDER, left: NO_BORDER, right: NO_BORDER, insideHorizontal: NO_BORDER, insideVertical: NO_BORDER },
      }),
    );
  }
  out.push(new Paragraph({ border: { bottom: { ...rule(6), space: 4 } }, spacing: { after: 240 } }));
  return out;
}

function signatureBlocks(frame: DocumentFrame): Paragraph[] {
  if (!frame.signature) return [];
  const { name, role } = frame.signature;
  return [
    new Paragraph({ border: { bottom: { ...rule(6), space: 1 } }, spacing: { before: 600 }, indent: { right: TEXT_WIDTH - 3960 }, keepNext: true }),
    new Paragraph({ children: [new TextRun(name)], spacing: { before: 60 }, keepNext: role ? true : undefined, keepLines: true }),
    ...(role ? [new Paragraph({ children: [new TextRun(role)], spacing: { before: 60 }, keepLines: true })] : []),
  ];
}

// Appendices

function proseParagraphs(text: string): Paragraph[] {
  return text
    .split(/\n[ \t]*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .map((p) => new Paragraph({ children: p.split('\n').map((line, i) => new TextRun({ text: line, break: i > 0 ? 1 : undefined })) }));
}

function appendixContent(part: { prose?: string; tables: AppendixTable[]; matrices?: IntervalMatrix[] }): Block[] {
  return [
    ...(part.prose ? proseParagraphs(part.prose) : []),
    ...part.tables.map((t) => exhibitTable({ columns: t.columns, rows: t.rows, numericColumns: [] })),
    ...(part.matrices ?? []).flatMap(intervalMatrix),
  ];
}

function appendixBlocks(list: readonly Appendix[]): Block[] {
  return list.flatMap((appendix) => [
    new Paragraph({ children: [new TextRun({ text: appendix.label, bold: true })], alignment: AlignmentType.CENTER, spacing: { after: 120 }, pageBreakBefore: true }),
    new Paragraph({ children: [new TextRun({ text: appendix.heading, bold: true })], alignment: AlignmentType.CENTER, spacing: { after: 120 } }),
    ...appendixContent(appendix),
    ...(appendix.subsections ?? []).flatMap((sub) => [
      new Paragraph({ children: [new TextRun({ text: sub.heading, bold: true })], spacing: { before: 360, after: 120 }, keepNext: true }),
      ...appendixContent(sub),
    ]),
  ]);
}

// The two styles

function plainBlocks(model: PlainDocumentModel<RasterExhibit>, context: DocxContext): Block[] {
  return [
    ...frameBlocks(model.frame),
    ...bodyBlocks(model.body, topPlace(), context),
    ...model.exhibits.flatMap(exhibitBlocks),
    ...signatureBlocks(model.frame),
    ...appendixBlocks(model.appendix),
  ];
}

function evalBlocks(blocks: readonly EvalBlock[], exhibits: ReadonlyMap<string, RasterExhibit>, headingDrop: number, context: DocxContext): Block[] {
  return blocks.flatMap((block): Block[] => {
    switch (block.kind) {
      case 'prose':
        return proseParagraphs(block.text);
      case 'table':
        return block.columns.length > 0 ? [exhibitTable(block)] : [];
      case 'body':
        return bodyBlocks(block.blocks, topPlace(headingDrop), context);
      case 'figureRef': {
        const exhibit = exhibits.get(block.exhibitId);
        return exhibit ? exhibitBlocks(exhibit) : [];
      }
    }
  });
}

const heading = (text: string, level: number) => new Paragraph({ heading: headingOf(level), keepNext: true, children: [new TextRun(text)] });

function evaluationBlocks(model: EvalDocumentModel<RasterExhibit>, context: DocxContext): Block[] {
  const exhibits = new Map<string, RasterExhibit>();
  for (const e of model.exhibits) if (e.id !== undefined) exhibits.set(e.id, e);
  const out: Block[] = [...frameBlocks(model.frame)];
  for (const node of model.nodes) {
    switch (node.kind) {
      case 'summary': {
        const blocks = evalBlocks(node.blocks, exhibits, 0, context);
        if (blocks.length > 0) out.push(heading(node.heading, 2), ...blocks);
        break;
      }
      case 'freeExhibits':
        out.push(...model.exhibits.filter((e) => e.id === undefined).flatMap(exhibitBlocks));
        break;
      case 'opening':
        out.push(...evalBlocks(node.blocks, exhibits, 0, context));
        break;
      case 'definitions':
        if (node.items.length > 0) {
          out.push(heading(node.heading, 2));
          for (const item of node.items) {
            out.push(new Paragraph({ bullet: { level: 0 }, children: [new TextRun({ text: item.lead, bold: true }), new TextRun(item.definition)] }));
          }
        }
        break;
      case 'observations': {
        const drop = node.heading ? 2 : 1;
        const sections = node.sections.map((section) => ({ section, blocks: evalBlocks(section.blocks, exhibits, drop, context) })).filter((s) => s.blocks.length > 0);
        if (sections.length === 0) break;
        if (node.heading) out.push(heading(node.heading, 2));
        for (const { section, blocks } of sections) out.push(heading(section.heading, node.heading ? 3 : 2), ...blocks);
        break;
      }
    }
  }
  return [...out, ...signatureBlocks(model.frame), ...appendixBlocks(model.appendix)];
}

/** Word merges two tables that touch; an empty paragraph keeps them apart. */
function apart(blocks: readonly Block[]): Block[] {
  const out: Block[] = [];
  for (const block of blocks) {
    if (block instanceof Table && out[out.length - 1] instanceof Table) out.push(new Paragraph({ spacing: { after: 0 } }));
    out.push(block);
  }
  return out;
}

/** Heading 4 and 5 are styled only in documents whose observation sections carry write-up text. */
const holdsSectionBodies = (models: readonly RasterDocumentModel[]) =>
  models.some((m) => m.style === 'eval' && m.nodes.some((n) => n.kind === 'observations' && n.sections.some((s) => s.blocks.some((b) => b.kind === 'body' && b.blocks.length > 0))));

function styles(models: readonly RasterDocumentModel[]) {
  const run = (size: number, extra: { bold?: boolean; italics?: boolean } = {}) => ({ font: FONT, size, color: INK, ...extra });
  const sectionHeadings = holdsSectionBodies(models);
  return {
    default: {
      document: { run: run(SIZE.body), paragraph: { spacing: { ...lineSpacing(276), after: 160 } } },
      title: { run: run(28, { bold: true }), paragraph: { alignment: AlignmentType.CENTER, spacing: { before: 0, after: 0 } } },
      heading1: { run: run(24, { bold: true, italics: false }), paragraph: { spacing: { before: 320, after: 120 } } },
      heading2: { run: run(24, { bold: true, italics: false }), paragraph: { spacing: { before: 320, after: 120 } } },
      heading3: { run: run(SIZE.body, { bold: true, italics: false }), paragraph: { spacing: { before: 240, after: 80 } } },
      ...(sectionHeadings
        ? {
            heading4: { run: run(SIZE.body, { bold: true, italics: false }) },
            heading5: { run: run(SIZE.body, { italics: true, bold: false }) },
          }
        : {}),
    },
    paragraphStyles: [
      { id: 'Normal', name: 'Normal', run: run(SIZE.body), paragraph: { spacing: { ...lineSpacing(276), after: 160 } } },
      // The page fields' numbers take the size of their paragraph's style in LibreOffice, not of their run.
      { id: FOOTER_STYLE, name: 'footer', basedOn: 'Normal', run: run(SIZE.small), paragraph: { spacing: { after: 0 } } },
    ],
  };
}

function headerOf(frame: DocumentFrame): Header {
  return new Header({
    children: [
      new Paragraph({
        tabStops: [{ type: TabStopType.RIGHT, position: TEXT_WIDTH }],
        spacing: { after: 0 },
        children: [new TextRun({ text: frame.runningHead.left, size: SIZE.small }), new TextRun({ children: [new Tab(), frame.runningHead.right], size: SIZE.small })],
      }),
    ],
  });
}

function footerOf(frame: DocumentFrame): Footer {
  // Each piece its own run, so a field's number takes the footer's size as well.
  const runs = frame.footer.pageNumber.map((piece) =>
    piece.kind === 'text'
      ? new TextRun({ text: piece.text, size: SIZE.small })
      : new TextRun({ children: [piece.field === 'pageNumber' ? PageNumber.CURRENT : PageNumber.TOTAL_PAGES], size: SIZE.small }),
  );
  return new Footer({ children: [new Paragraph({ style: FOOTER_STYLE, alignment: AlignmentType.CENTER, spacing: { after: 0 }, run: { size: SIZE.small }, children: runs })] });
}

/** Names each list's numbering definition in the file by its reference, so a reader of the package can find it. */
function nameListDefinitions(document: Document, references: readonly string[]): void {
  const numbering = (document as unknown as { numbering?: { abstractNumberingMap?: Map<string, { root: unknown[] }> } }).numbering;
  const map = numbering?.abstractNumberingMap;
  if (!map) return;
  for (const reference of references) {
    const definition = map.get(reference);
    // After the attributes and the multi-level type, where a definition's name belongs.
    definition?.root.splice(2, 0, new StringValueElement('w:name', reference));
  }
}

/** The models as one Word document, each model after the first on a new page. */
export function buildDocxDocument(models: readonly RasterDocumentModel[], fileStem = 'corvane-document'): Document {
  const context: DocxContext = { lists: [] };
  const children: Block[] = [];
  models.forEach((model, i) => {
    if (i > 0) children.push(new Paragraph({ pageBreakBefore: true }));
    children.push(...(model.style === 'eval' ? evaluationBlocks(model, context) : plainBlocks(model, context)));
  });
  const frame = models[0]?.frame;
  const document = new Document({
    title: frame?.title ?? fileStem,
    creator: 'Corvane',
    styles: styles(models),
    numbering: { config: context.lists.map((list) => ({ reference: list.reference, levels: list.levels })) },
    sections: [
      {
        properties: {
          titlePage: true,
          page: { size: { width: 12240, height: 15840 }, margin: { top: 1440, right: 1440, bottom: 1440, left: 1440 } },
        },
        headers: frame ? { default: headerOf(frame), first: new Header({ children: [new Paragraph({})] }) } : undefined,
        footers: frame ? { default: footerOf(frame), first: footerOf(frame) } : undefined,
        children: apart(children),
      },
    ],
  });
  nameListDefinitions(document, context.lists.map((list) => list.reference));
  return document;
}

export interface DocxBuildOptions {
  /** Draws a figure's SVG as PNG bytes; the page's canvas by default. */
  rasterize?: RasterizeSvg;
  /** Reads a typeface file of the bundle; `fetch` by default. */
  loadFont?: LoadFontFile;
}

const holdsMatrices = (models: readonly { appendix: readonly Appendix[] }[]) =>
  models.some((m) => m.appendix.some((a) => (a.matrices?.length ?? 0) > 0 || (a.subsections ?? []).some((s) => (s.matrices?.length ?? 0) > 0)));

/**
 * The package with the matrices' typeface inside it. A face that cannot be
 * read leaves the file as it is: Word then draws the matrices in a sans-serif
 * face of its own, which is still the whole document.
 */
async function withMatrixFont(docx: Uint8Array, loadFont: LoadFontFile): Promise<Uint8Array> {
  let faces: [Uint8Array, Uint8Array];
  try {
    faces = await Promise.all([loadFont(MATRIX_FONT_FACES.regular), loadFont(MATRIX_FONT_FACES.bold)]).then(([r, b]) => [sfntFromWoff(r), sfntFromWoff(b)]);
  } catch (error) {
    console.warn('[export] the matrix typeface could not be embedded in the Word document:', error);
    return docx;
  }
  return embedFontFamily(docx, { family: MATRIX_FONT_FACES.family, regular: faces[0], bold: faces[1] });
}

/**
 * The models as one Word file, and how many figures could not be drawn and
 * were left out (over all models). Failures of the writer are not caught:
 * the caller reports them.
 */
export async function buildDocxBlobFromModels(
  models: readonly DocumentModel[],
  fileStem = 'corvane-document',
  { rasterize = rasterizeSvgToPng, loadFont = fetchFontFile }: DocxBuildOptions = {},
): Promise<{ blob: Blob; figuresOmitted: number }> {
  const resolved: RasterDocumentModel[] = [];
  let figuresOmitted = 0;
  for (const model of models) {
    const raster = await resolveRasterFigures(model, rasterize, DOCX_FIGURE_SCALE, DOCX_FIGURE_MAX_HEIGHT);
    resolved.push(raster.model);
    figuresOmitted += raster.figuresOmitted;
  }
  let bytes: Uint8Array = new Uint8Array(await Packer.toArrayBuffer(buildDocxDocument(resolved, fileStem)));
  if (holdsMatrices(resolved)) bytes = await withMatrixFont(bytes, loadFont);
  return { blob: new Blob([bytes as BlobPart], { type: DOCX_MIME }), figuresOmitted };
}
