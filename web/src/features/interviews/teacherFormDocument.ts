// What the printed teacher form says and how its pages are laid out, apart
// from the PDF renderer: texts, colours, sizes, the page sequence, the example
// row, date wording and the saved file's name. The renderer's component reads
// everything from here, so the tests can check the form without rendering it.
import { TEACHER_FORM_SET } from '../../domain/abc/catalogue';
import { DEFAULT_FORM_SETTINGS, PAPER_WORDING, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';

export type HighlightColumn = 'setting' | 'antecedents' | 'consequences';

export interface TeacherFormDocumentInput {
  snapshot: TeacherFormSnapshot;
  /**
   * A preview's highlighted column, and the whole form's page count when the
   * preview is built with fewer log pages than the form has. A preview may
   * also be built of one part only: the reference sheet, or the first log
   * page numbered as it stands in the whole form (`firstPageNumber`). A part
   * whose first page alone is shown (`firstPageOnly`) leaves out the header
   * that only a sheet's further pages carry, and with `pageTotal` writes its
   * page number out: its first page is the same, and it is laid out sooner.
   */
  preview?: {
    highlightColumn?: HighlightColumn;
    pageTotal?: number;
    part?: PreviewPart;
    firstPageNumber?: number;
    firstPageOnly?: boolean;
    /**
     * The size the example block takes on the reference sheet: a drawn preview
     * that has the example laid out already lays the sheet out with an empty
     * block of that size in its place, and puts the laid-out example there.
     */
    exampleStandIn?: { width: number; height: number };
    /**
     * Log rows laid out with their number cell only and an empty block for
     * the rest of the row: a drawn preview that has a row's other cells laid
     * out already puts them there, as every row's cells but the number are
     * the same.
     */
    rowStandIns?: boolean;
    /**
     * The part laid out as one page that is never broken, as a drawn preview
     * of its first page asks when it checks for itself whether the part runs
     * over.
     */
    singlePage?: boolean;
  };
}

/** Marks the example block on the reference sheet (or what stands in for it), for a preview to find it in the layout. */
export const EXAMPLE_BLOCK_PROP = 'cvExampleBlock';
/** Marks a log row with its number, and each of its cells with its column, for a preview to find them in the layout. */
export const LOG_ROW_PROP = 'cvLogRow';
export const ROW_CELL_PROP = 'cvRowCell';
/** Marks the empty block that stands in a log row for the cells after its number. */
export const ROW_REST_PROP = 'cvRowRest';

/** US Letter, landscape. */
export const PAGE_SIZE = { width: 792, height: 612 } as const;
export const PAGE_MARGINS = { top: 29, bottom: 43, left: 32, right: 32 } as const;

export const FORM_COLORS = {
  ink: '#1D1D1D',
  secondary: '#5A5A5A',
  rule: '#8C8C8C',
  hairline: '#A8A8A8',
  box: '#6B6B6B',
  exampleBackground: '#F4F4F3',
  headerRule: '#555555',
  circle: '#444444',
  handwriting: '#000000',
} as const;
export const PREVIEW_HIGHLIGHT_FILL = '#E8F2F1';
export const PREVIEW_HIGHLIGHT_BORDER = '#006E68';

export const FORM_TEXTS = {
  brand: 'Corvane',
  title: 'Behavior incident log',
  referenceSubtitle: 'Reference sheet: keep this with the log',
  logSubtitle: 'Log',
  student: 'Student',
  teacher: 'Teacher',
  gradeRoom: 'Grade / room',
  school: 'School',
  dates: 'Dates',
  returnBy: 'Please return by',
  noIncidents: 'I saw none of these behaviors during these dates',
  definitionsHeading: 'Behaviors to log',
  instructionsHeading: 'How to use the log',
  instruction1: 'Fill in one row within 15 minutes of the incident. Do not fill in rows from memory at the end of the day.',
  instruction2: 'Write the date and time, and tick the setting.',
  instruction3: 'Tick what happened just before, then describe it.',
  instruction4Many: 'Tick every behavior that was part of the incident, using its number on this sheet. Then write a few words on what it looked like.',
  instruction4One: 'Write a few words on what the behavior looked like.',
  instruction5: 'Tick what you or others did right after, then describe it.',
  instructionsNote: 'Write what you saw and heard, not why you think it happened. If you are unsure, write your best observation and "unsure".',
  exampleCaption: 'Example from a different student: how a filled-in row looks',
  footer: 'Teacher observation log. Not a formal assessment instrument. Confidential educational record.',
  date: 'Date',
  time: 'Time',
  subjectOrWhere: 'Subject or where',
  whatWasSaid: 'What was said or done?',
  whichBehavior: 'Which behavior?',
  whatDidItLookLike: 'What did it look like?',
  whatDidOthersDo: 'What did you or others do or say?',
} as const;

export const footerReturnBy = (date: string) => `Return by ${date}`;
export const pageNumberText = (n: number, total: number) => `Page ${n} of ${total}`;
export const documentTitle = (studentName: string) => `Behavior incident log - ${studentName}`;

export type ColumnKey = 'number' | 'when' | 'setting' | 'antecedents' | 'behavior' | 'consequences';
export interface LogColumn {
  key: ColumnKey;
  /** null: the rest of the width. */
  width: number | null;
  title: string;
  hint: string | null;
}

/** The log table's columns, left to right; the behaviour hint depends on how many behaviours the form asks about. */
export function logColumns(manyBehaviors: boolean): LogColumn[] {
  return [
    { key: 'number', width: 14, title: '#', hint: null },
    { key: 'when', width: 58, title: 'Date / time', hint: null },
    { key: 'setting', width: 98, title: 'Setting', hint: 'Tick one' },
    { key: 'antecedents', width: 196, title: 'Just before', hint: 'Tick any you saw, then describe' },
    { key: 'behavior', width: 154, title: 'What happened', hint: manyBehaviors ? 'Tick every behavior that was part of it' : 'Describe what you saw' },
    { key: 'consequences', width: null, title: 'What did you or others do?', hint: 'Tick what happened right after' },
  ];
}

/** The column a preview highlights for the list being edited. */
export const HIGHLIGHTED_COLUMN: Readonly<Record<HighlightColumn, ColumnKey>> = {
  setting: 'setting',
  antecedents: 'antecedents',
  consequences: 'consequences',
};

export type FormSize = 'log' | 'example';
export interface SizeMeasures {
  columnTitle: number;
  headerPadding: number;
  cellPaddingTop: number;
  cellPaddingBottom: number;
  optionLabel: number;
  optionGap: number;
  tickBox: number;
  behaviorGap: number;
  behaviorCircle: number;
  captionGap: number;
  whenLine: number;
  writingLine: number;
  handwriting: number;
}

export const FORM_SIZES: Readonly<Record<FormSize, SizeMeasures>> = {
  log: {
    columnTitle: 9.5,
    headerPadding: 4,
    cellPaddingTop: 5,
    cellPaddingBottom: 4,
    optionLabel: 8.5,
    optionGap: 3,
    tickBox: 9,
    behaviorGap: 3.5,
    behaviorCircle: 11.5,
    captionGap: 4,
    whenLine: 17,
    writingLine: 18,
    handwriting: 10,
  },
  example: {
    columnTitle: 9,
    headerPadding: 2,
    cellPaddingTop: 3,
    cellPaddingBottom: 2,
    optionLabel: 8,
    optionGap: 1.5,
    tickBox: 8.5,
    behaviorGap: 1.5,
    behaviorCircle: 11,
    captionGap: 1,
    whenLine: 13,
    writingLine: 14,
    handwriting: 9,
  },
};

export const LOG_ROW_HEIGHT = 238;
export const LOG_ROW_RULE = 0.75;
/** Writing lines of a log row: at least this many, cut off where the cell ends. */
export const MIN_WRITING_LINES = 14;
/** A tick drawn in a 12 × 12 box. */
export const TICK_POINTS = '1.6,6.6 4.6,9.6 10.8,1.6';
/** How wide a tick is drawn, in points: wider than its box. */
export const TICK_SIZE = 12.5;
/** Relative widths of the reference sheet's meta fields in each row: "Student" / "School", "Teacher" / "Dates", "Grade / room" / "Please return by". */
export const META_FIELD_WIDTHS = [1, 1.15, 1.05] as const;

/** Definition sizes on the reference sheet by the number of behaviours. */
export function definitionSizes(behaviors: number): { name: number; text: number; padding: number } {
  if (behaviors <= 2) return { name: 11.5, text: 10.5, padding: 12 };
  if (behaviors <= 4) return { name: 10.5, text: 10, padding: 9 };
  return { name: 10.5, text: 9.5, padding: 6 };
}

export function instructionTexts(manyBehaviors: boolean): string[] {
  return [FORM_TEXTS.instruction1, FORM_TEXTS.instruction2, FORM_TEXTS.instruction3, manyBehaviors ? FORM_TEXTS.instruction4Many : FORM_TEXTS.instruction4One, FORM_TEXTS.instruction5];
}

// Pages

/** The parts of the form a preview can be built of on its own. */
export type PreviewPart = 'reference' | 'log';

export type FormPage = { kind: 'reference'; withExample: boolean } | { kind: 'example' } | { kind: 'log'; rows: number[] };

/** With this many behaviours or more the example moves off the reference sheet onto a page of its own. */
export const EXAMPLE_OWN_PAGE_FROM = 4;

/** The pages the form is made of: the reference sheet, perhaps the example's own page, then two rows per log page. */
export function teacherFormPages(snapshot: Pick<TeacherFormSnapshot, 'behaviors' | 'rowCount'>): FormPage[] {
  const exampleOwnPage = snapshot.behaviors.length >= EXAMPLE_OWN_PAGE_FROM;
  const pages: FormPage[] = [{ kind: 'reference', withExample: !exampleOwnPage }];
  if (exampleOwnPage) pages.push({ kind: 'example' });
  const rowCount = Math.max(0, Math.floor(snapshot.rowCount));
  for (let first = 1; first <= rowCount; first += 2) {
    pages.push({ kind: 'log', rows: first + 1 <= rowCount ? [first, first + 1] : [first] });
  }
  return pages;
}

/** The pages a preview of one part holds: the reference sheet alone, or the first log page alone. */
export function previewPartPages(pages: FormPage[], part: PreviewPart | undefined): FormPage[] {
  if (part === 'reference') return pages.filter((p) => p.kind === 'reference');
  if (part === 'log') return pages.filter((p) => p.kind === 'log').slice(0, 1);
  return pages;
}

// The example row

export interface ExampleOption {
  label: string;
  ticked: boolean;
}

export interface ExampleRow {
  date: string;
  time: string;
  setting: ExampleOption[];
  subject: string;
  antecedents: ExampleOption[];
  antecedentWriting: string[];
  behaviors: { number: number; name: string; ticked: boolean }[];
  behaviorWriting: string[];
  consequences: ExampleOption[];
  consequenceWriting: string[];
}

const printed = (id: string) => PAPER_WORDING[id] ?? id;

/** The filled-in row of the example, the same on every form whatever its own options and behaviours. */
export function exampleRow(): ExampleRow {
  const antecedentTicks = new Set(['task-direction-given']);
  const consequenceTicks = new Set(['corrective-attention', 'peer-attention-reaction']);
  return {
    date: 'Tue 10/21',
    time: '9:40',
    setting: DEFAULT_FORM_SETTINGS.map((s) => ({ label: s.label, ticked: s.id === 'whole-group' })),
    subject: 'Math',
    antecedents: TEACHER_FORM_SET.antecedents.map((id) => ({ label: printed(id), ticked: antecedentTicks.has(id) })),
    antecedentWriting: ['Asked the class a question', 'about the math page.'],
    behaviors: [
      { number: 1, name: 'Calling out', ticked: true },
      { number: 2, name: 'Out of seat', ticked: false },
    ],
    behaviorWriting: ['Called out "I know this!"', 'twice during my lesson.'],
    consequences: TEACHER_FORM_SET.consequences.map((id) => ({ label: printed(id), ticked: consequenceTicks.has(id) })),
    consequenceWriting: ['I said "Hands up, please."', 'Two students laughed.'],
  };
}

// Dates and names

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
// Made once: every layout of the form words its dates several times, and making the wording is the costly part.
let formDateWording: Intl.DateTimeFormat | null = null;

/** "Tue, Oct 21" for a "YYYY-MM-DD" day; any other text as it is. */
export function formatFormDate(value: string): string {
  const day = DAY.exec(value);
  if (!day) return value;
  const date = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  if (Number.isNaN(date.getTime()) || date.getMonth() !== Number(day[2]) - 1) return value;
  formDateWording ??= new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
  return formDateWording.format(date);
}

const MISSING_DATE = '________';

/** The "Dates" field: "{from} to {to}", a missing side as a blank to write on, empty when both are missing. */
export function formDatesText(from: string | null | undefined, to: string | null | undefined): string {
  if (!from && !to) return '';
  return `${from ? formatFormDate(from) : MISSING_DATE} to ${to ? formatFormDate(to) : MISSING_DATE}`;
}

export const returnByText = (returnBy: string | null | undefined) => (returnBy ? formatFormDate(returnBy) : '');

/** A local day as "YYYY-MM-DD". */
export function localDay(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Characters no file system takes in a name, and control characters.
const UNSAFE_IN_NAME = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

/** "Teacher Form - {student name} - {YYYY-MM-DD}.pdf", the name made safe for any folder. */
export function teacherFormFileName(studentName: string, today: Date = new Date()): string {
  const name = studentName.replace(UNSAFE_IN_NAME, ' ').replace(/\s+/g, ' ').trim() || 'student';
  return `Teacher Form - ${name} - ${localDay(today)}.pdf`;
}
