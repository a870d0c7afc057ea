// The one plain data structure every exported PDF and Word document is built
// as before a renderer lays it out. It says what the document holds, never
// how it looks: the PDF and DOCX renderers each decide the layout.
//
// Two styles share the frame, exhibits and appendices:
// - plain (write-ups): a body of blocks converted from the editor document;
// - evaluation (session reports): a fixed sequence of report nodes.
//
// Types only (plus two tiny guards); the functions that build models live in
// ./model and ./evaluation.
import type { TextRun as CellRun, ExhibitText, NotePiece, FigureExhibit as RegistryFigureExhibit, TableExhibit as RegistryTableExhibit, RowStyle, Surface, TableCell } from '../exhibits';

export type { CellRun, ExhibitText, NotePiece, Surface, TableCell };

// ---------------------------------------------------------------------------
// Frame: everything around the text (title block, identity table, running
// head, signature, footer).

/** One row of the identity table; rows with an empty value are never present. */
export interface IdentityRow {
  label: string;
  /** Trimmed, never empty. */
  value: string;
}

/** One piece of the footer line: literal text, or a field the renderer fills per page. */
export type FooterPiece = { kind: 'text'; text: string } | { kind: 'field'; field: 'pageNumber' | 'pageCount' };

export interface DocumentFrame {
  /** The district, trimmed; absent when empty. */
  letterhead?: string;
  title: string;
  /** Always "Confidential". */
  mark: string;
  identity: {
    /** "Student", "Grade", "School", "Teacher" — those with a value. */
    left: IdentityRow[];
    /** "Report date", the caller's extra rows, then the observer row. */
    right: IdentityRow[];
  };
  /** Printed at the top of every page after the first. */
  runningHead: { left: string; right: string };
  /** The observer's signature line; null when there is no observer. */
  signature: { name: string; role?: string } | null;
  /** "Page ", pageNumber, " of ", pageCount. */
  footer: { pageNumber: FooterPiece[] };
}

// ---------------------------------------------------------------------------
// Body: the write-up text converted from the rich-text editor.

/** A run of text; flags are present only when true. */
export interface BodyTextRun {
  kind: 'text';
  text: string;
  bold?: true;
  italic?: true;
  underline?: true;
  strike?: true;
  /** Only http:, https:, mailto: and tel: targets survive conversion. */
  href?: string;
}

/** A line break inside a paragraph. */
export interface BreakRun {
  kind: 'break';
}

export type BodyRun = BodyTextRun | BreakRun;

export interface ParagraphBlock {
  kind: 'paragraph';
  runs: BodyRun[];
  /** True when this paragraph is the caption of the table that follows it. */
  caption?: true;
}

export interface HeadingBlock {
  kind: 'heading';
  level: 2 | 3;
  runs: BodyRun[];
}

/** Marker styles of an ordered list other than decimal. */
export type ListNumbering = 'lower-alpha' | 'upper-alpha' | 'lower-roman' | 'upper-roman';

export interface ListItem {
  blocks: BodyBlock[];
}

export interface ListBlock {
  kind: 'list';
  ordered: boolean;
  /** The first number; present only when not 1. */
  start?: number;
  /** Absent for decimal (and for unordered lists). */
  numbering?: ListNumbering;
  items: ListItem[];
}

export type CellAlign = 'left' | 'center' | 'right';

export interface GridCell {
  /** Index of the first column the cell covers. */
  column: number;
  colspan: number;
  rowspan: number;
  header: boolean;
  align?: CellAlign;
  blocks: BodyBlock[];
}

export interface GridRow {
  /** Marks the first row of a new day in a schedule-like table. */
  dayStart?: true;
  cells: GridCell[];
}

export interface TableGrid {
  /** Fractions of the available width, summing to 1 (empty with no columns). */
  columnWidths: number[];
  /** Leading rows repeated as the header on every page. */
  headerRowCount: number;
  rows: GridRow[];
}

export interface TableBlock {
  kind: 'table';
  grid: TableGrid;
}

export type BodyBlock = ParagraphBlock | HeadingBlock | ListBlock | TableBlock;

// ---------------------------------------------------------------------------
// Exhibits: numbered figures and tables. The registry of exhibits drawn from
// one session (features/exhibits/registry.ts) builds them; these types accept
// what it builds and what the evaluation report adds.

/**
 * Row styling of a table exhibit. `section`: the row is one full-width cell
 * holding the first value, bold unless `bold` is false. `level`: indent of the
 * first cell, 12 points per level.
 */
export interface ExhibitRowStyle extends Omit<RowStyle, 'level'> {
  level?: number;
  bold?: boolean;
}

/**
 * A chart. `svg` is sized in points by its viewBox "0 0 W H"; `printParts`,
 * when present, are printed as consecutive figures in its place.
 */
export type FigureExhibit = RegistryFigureExhibit;

/**
 * A table. A header "name\nunit" prints the unit on a second, smaller line;
 * `numericColumns` are centred; `rowGroups` are counts of consecutive rows
 * whose first cell is printed once, at the top of the group.
 */
export interface TableExhibit extends Omit<RegistryTableExhibit, 'rowStyles'> {
  rowStyles?: ExhibitRowStyle[];
}

/**
 * `number`, `label` ("Figure N" / "Table N") and `noteLabel` ("Note.") are 0
 * and empty until numbered. `id` is the key evaluation figureRef blocks use;
 * exhibits without one are printed at the freeExhibits node.
 */
export type Exhibit = FigureExhibit | TableExhibit;

/** One rasterised picture of a figure, sized in points. */
export interface RasterPart {
  png: Uint8Array;
  width: number;
  height: number;
  /** Only on a stand-in picture of the size the drawing will have: the key the drawing is asked for by. */
  pictureKey?: string;
}

/** A figure after rasterising: the first part's picture, and the rest as `continued`. */
export interface RasterFigure extends RasterPart {
  kind: 'figure';
  number: number;
  label: string;
  noteLabel: string;
  title: ExhibitText;
  note: ExhibitText;
  continued?: RasterPart[];
  id?: string;
}

/** What the renderers receive once figures have been rasterised (tables unchanged). */
export type RasterExhibit = RasterFigure | TableExhibit;

// ---------------------------------------------------------------------------
// Appendices: the raw records, each appendix on a new page.

export interface AppendixTable {
  columns: TableCell[];
  rows: TableCell[][];
}

/** Interval-by-interval record: one row per behaviour (and subject), cut into bands. */
export interface IntervalMatrix {
  /** Number of intervals per band. */
  bandSize: number;
  /** Interval ranges (numbers as the matrix counts them) with their captions. */
  bands: { start: number; end: number; caption: string }[];
  rows: { label: string; group?: string; cells: (boolean | null)[] }[];
  legend: { cell: boolean | null; label: string }[];
}

export interface AppendixSubsection {
  heading: string;
  prose?: string;
  tables: AppendixTable[];
  matrices?: IntervalMatrix[];
}

export interface Appendix {
  /** "Appendix N". */
  label: string;
  heading: string;
  prose?: string;
  tables: AppendixTable[];
  matrices?: IntervalMatrix[];
  subsections?: AppendixSubsection[];
}

// ---------------------------------------------------------------------------
// Evaluation style: the fixed report nodes.

export interface ProseBlock {
  kind: 'prose';
  text: string;
}

export interface EvalTableBlock {
  kind: 'table';
  columns: TableCell[];
  rows: TableCell[][];
  numericColumns: number[];
}

/** Write-up text carried inside an evaluation section. */
export interface EvalBodyBlock {
  kind: 'body';
  blocks: BodyBlock[];
}

/** Prints the exhibit whose `id` is `exhibitId` here; it always names an exhibit of the model. */
export interface FigureRefBlock {
  kind: 'figureRef';
  exhibitId: string;
}

export type EvalBlock = ProseBlock | EvalTableBlock | EvalBodyBlock | FigureRefBlock;

/**
 * The cross-session summary. Its blocks are prose and, for the document-wide
 * exhibits ("eval-summary-table", "sessions-chart"), figureRef blocks.
 */
export interface SummaryNode {
  kind: 'summary';
  heading: string;
  blocks: EvalBlock[];
}

/** Stands for the exhibits without an `id`. */
export interface FreeExhibitsNode {
  kind: 'freeExhibits';
}

export interface OpeningNode {
  kind: 'opening';
  blocks: EvalBlock[];
}

export interface DefinitionItem {
  /** "{behaviour}: ", or empty without a behaviour name. */
  lead: string;
  definition: string;
}

export interface DefinitionsNode {
  kind: 'definitions';
  heading: string;
  items: DefinitionItem[];
}

export interface ObservationSection {
  heading: string;
  blocks: EvalBlock[];
}

export interface ObservationsNode {
  kind: 'observations';
  /** Null in a one-observation document. */
  heading: string | null;
  sections: ObservationSection[];
}

/** Always these five, in this order. */
export type EvalNodes = [SummaryNode, FreeExhibitsNode, OpeningNode, DefinitionsNode, ObservationsNode];

export type EvalNode = EvalNodes[number];

// ---------------------------------------------------------------------------
// The model.

export interface PlainDocumentModel<E = Exhibit> {
  style?: undefined;
  frame: DocumentFrame;
  body: BodyBlock[];
  exhibits: E[];
  appendix: Appendix[];
}

export interface EvalDocumentModel<E = Exhibit> {
  style: 'eval';
  frame: DocumentFrame;
  nodes: EvalNodes;
  exhibits: E[];
  appendix: Appendix[];
}

export type DocumentModel<E = Exhibit> = PlainDocumentModel<E> | EvalDocumentModel<E>;

/** A model whose figures are PNG pictures, as the renderers take it. */
export type RasterDocumentModel = DocumentModel<RasterExhibit>;

export const isEvalModel = <E>(model: DocumentModel<E>): model is EvalDocumentModel<E> => model.style === 'eval';

/** Turns an SVG into PNG bytes at the given size (points) and scale. */
export type RasterizeSvg = (svg: string, options: { width: number; height: number; scale: number; background: string }) => Promise<Uint8Array>;
