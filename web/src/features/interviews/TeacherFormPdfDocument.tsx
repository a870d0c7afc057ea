// The printed teacher form as a PDF document tree: the reference sheet, the
// example row and the log pages with two incident rows each. Built from plain
// functions rather than nested components so that the whole tree exists as
// soon as the document element is made (the tests walk it without rendering).
import { Document, Font, Page, Polyline, Svg, Text, View, type DocumentProps } from '@react-pdf/renderer';
import type { ReactElement, ReactNode } from 'react';
import { wholeWords } from '../documents';
import {
  definitionSizes,
  documentTitle,
  EXAMPLE_BLOCK_PROP,
  exampleRow,
  FORM_COLORS,
  FORM_SIZES,
  FORM_TEXTS,
  formDatesText,
  footerReturnBy,
  HIGHLIGHTED_COLUMN,
  instructionTexts,
  LOG_ROW_HEIGHT,
  LOG_ROW_PROP,
  LOG_ROW_RULE,
  logColumns,
  META_FIELD_WIDTHS,
  MIN_WRITING_LINES,
  PAGE_MARGINS,
  PAGE_SIZE,
  pageNumberText,
  PREVIEW_HIGHLIGHT_BORDER,
  previewPartPages,
  PREVIEW_HIGHLIGHT_FILL,
  returnByText,
  ROW_CELL_PROP,
  ROW_REST_PROP,
  teacherFormPages,
  TICK_POINTS,
  TICK_SIZE,
  type ColumnKey,
  type FormPage,
  type FormSize,
  type SizeMeasures,
  type TeacherFormDocumentInput,
} from './teacherFormDocument';
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';

// A teacher reads whole words; a hyphenated option reads like two. The same
// rule as every exported document, as both may be laid out on one thread.
Font.registerHyphenationCallback(wholeWords);

type Style = Record<string, string | number>;
const C = FORM_COLORS;
const BOLD = 'Helvetica-Bold';
const OBLIQUE = 'Helvetica-Oblique';
const CELL_SIDE_PADDING = 3;

const pageStyle: Style = {
  fontFamily: 'Helvetica',
  fontSize: 9,
  color: C.ink,
  paddingTop: PAGE_MARGINS.top,
  paddingBottom: PAGE_MARGINS.bottom,
  paddingLeft: PAGE_MARGINS.left,
  paddingRight: PAGE_MARGINS.right,
};

const caption = (text: string, gap: number, key?: string) => (
  <Text key={key} style={{ fontSize: 8, color: C.secondary, marginTop: gap }}>
    {text}
  </Text>
);

function tickBox(side: number, ticked: boolean): ReactElement {
  // A tick is drawn larger than its box, as a pen's tick overshoots it.
  const offset = (side - TICK_SIZE) / 2;
  return (
    <View style={{ width: side, height: side, borderWidth: 0.6, borderColor: C.box, borderRadius: 1, backgroundColor: '#FFFFFF', marginRight: 3 }}>
      {ticked && (
        <Svg viewBox="0 0 12 12" style={{ position: 'absolute', left: offset, top: offset - 1, width: TICK_SIZE, height: TICK_SIZE }}>
          <Polyline points={TICK_POINTS} stroke={C.handwriting} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" fill="none" />
        </Svg>
      )}
    </View>
  );
}

function option(label: string, ticked: boolean, size: SizeMeasures, key: string): ReactElement {
  return (
    <View key={key} style={{ flexDirection: 'row', alignItems: 'flex-start', marginBottom: size.optionGap }}>
      {tickBox(size.tickBox, ticked)}
      <Text style={{ flex: 1, fontSize: size.optionLabel, lineHeight: 1.15 }}>{label}</Text>
    </View>
  );
}

function numberCircle(number: number, diameter: number, fontSize: number): ReactElement {
  return (
    <View
      style={{
        width: diameter,
        height: diameter,
        borderRadius: diameter / 2,
        borderWidth: 0.75,
        borderColor: C.circle,
        alignItems: 'center',
        justifyContent: 'center',
        marginRight: 3,
      }}
    >
      <Text style={{ fontFamily: BOLD, fontSize, lineHeight: 1 }}>{String(number)}</Text>
    </View>
  );
}

/** A writing line, with what the example's teacher wrote on it. */
function writingLine(height: number, written: string | null, size: SizeMeasures, key: string): ReactElement {
  return (
    <View key={key} style={{ height, borderBottomWidth: 0.5, borderBottomColor: C.box, justifyContent: 'flex-end' }}>
      {written !== null && <Text style={{ fontFamily: OBLIQUE, fontSize: size.handwriting, color: C.handwriting, paddingLeft: 2, lineHeight: 1.1 }}>{written}</Text>}
    </View>
  );
}

/** A block of writing lines: on a log row it fills the rest of the cell (lines past its end are cut off); in the example it holds what was written. */
function writingBlock(size: FormSize, written: readonly string[] | null): ReactElement {
  const m = FORM_SIZES[size];
  if (size === 'log' && written === null) {
    return (
      <View style={{ flexGrow: 1, flexShrink: 1, flexBasis: 0, overflow: 'hidden' }}>
        {Array.from({ length: MIN_WRITING_LINES }, (_, i) => writingLine(m.writingLine, null, m, `line-${i}`))}
      </View>
    );
  }
  const lines = written ?? [];
  return <View>{Array.from({ length: Math.max(2, lines.length) }, (_, i) => writingLine(m.writingLine, lines[i] ?? null, m, `line-${i}`))}</View>;
}

/** A row's writing lines: on a log row they take the rest of the cell. */
function linesIn(size: FormSize, written: readonly string[] | null, key: string): ReactElement {
  if (size === 'example') return <View key={key}>{writingBlock(size, written)}</View>;
  return (
    <View key={key} style={{ flexGrow: 1, flexBasis: 0 }}>
      {writingBlock(size, written)}
    </View>
  );
}

// The log table

interface RowContent {
  number: number;
  date: string | null;
  time: string | null;
  setting: { label: string; ticked: boolean }[];
  subject: string | null;
  antecedents: { label: string; ticked: boolean }[];
  antecedentWriting: string[] | null;
  /** null: the form asks about one behaviour, so there is nothing to tick. */
  behaviors: { number: number; name: string; ticked: boolean }[] | null;
  behaviorWriting: string[] | null;
  consequences: { label: string; ticked: boolean }[];
  consequenceWriting: string[] | null;
}

function columnStyle(width: number | null, first: boolean): Style {
  const style: Style = width === null ? { flexGrow: 1, flexBasis: 0 } : { width };
  style.paddingLeft = CELL_SIDE_PADDING;
  style.paddingRight = CELL_SIDE_PADDING;
  if (!first) {
    style.borderLeftWidth = 0.5;
    style.borderLeftColor = C.hairline;
  }
  return style;
}

function headerRow(size: FormSize, manyBehaviors: boolean, highlight: ColumnKey | null): ReactElement {
  const m = FORM_SIZES[size];
  return (
    <View style={{ flexDirection: 'row', borderBottomWidth: 1, borderBottomColor: C.headerRule }}>
      {logColumns(manyBehaviors).map((column, index) => {
        const lit = column.key === highlight;
        const style: Style = { ...columnStyle(column.width, index === 0), paddingTop: m.headerPadding, paddingBottom: m.headerPadding };
        if (lit) Object.assign(style, { backgroundColor: PREVIEW_HIGHLIGHT_FILL, borderTopWidth: 2, borderTopColor: PREVIEW_HIGHLIGHT_BORDER });
        return (
          <View key={column.key} style={style}>
            <Text style={{ fontFamily: BOLD, fontSize: m.columnTitle, textAlign: column.key === 'number' ? 'center' : 'left' }}>{column.title}</Text>
            {column.hint !== null && <Text style={{ fontSize: 8, color: C.secondary, marginTop: 1 }}>{column.hint}</Text>}
          </View>
        );
      })}
    </View>
  );
}

/**
 * One incident row. With `restStandIn` only its number cell is laid out, and
 * an empty block of the same room takes the place of its other cells.
 */
function incidentRow(size: FormSize, row: RowContent, highlight: ColumnKey | null, key: string, restStandIn = false): ReactElement {
  const m = FORM_SIZES[size];
  const many = row.behaviors !== null;
  const cell = (column: ColumnKey, children: ReactNode): ReactElement => {
    const spec = logColumns(many).find((c) => c.key === column)!;
    const style: Style = { ...columnStyle(spec.width, column === 'number'), paddingTop: m.cellPaddingTop, paddingBottom: m.cellPaddingBottom };
    if (column === highlight) style.backgroundColor = PREVIEW_HIGHLIGHT_FILL;
    return (
      <View key={column} {...{ [ROW_CELL_PROP]: column }} style={style}>
        {children}
      </View>
    );
  };
  const rowStyle: Style = { flexDirection: 'row' };
  if (size === 'log') Object.assign(rowStyle, { height: LOG_ROW_HEIGHT, borderBottomWidth: LOG_ROW_RULE, borderBottomColor: C.rule });
  const numberCell = cell('number', <Text style={{ fontFamily: BOLD, fontSize: 10, color: C.secondary, textAlign: 'center' }}>{String(row.number)}</Text>);
  if (restStandIn) {
    return (
      <View key={key} {...{ [LOG_ROW_PROP]: row.number }} style={rowStyle} wrap={false}>
        {numberCell}
        <View {...{ [ROW_REST_PROP]: true }} style={{ flexGrow: 1, flexBasis: 0 }} />
      </View>
    );
  }
  return (
    <View key={key} {...{ [LOG_ROW_PROP]: row.number }} style={rowStyle} wrap={false}>
      {numberCell}
      {cell('when', [
        caption(FORM_TEXTS.date, 0, 'date-caption'),
        writingLine(m.whenLine, row.date, m, 'date'),
        caption(FORM_TEXTS.time, m.captionGap, 'time-caption'),
        writingLine(m.whenLine, row.time, m, 'time'),
      ])}
      {cell('setting', [
        ...row.setting.map((o, i) => option(o.label, o.ticked, m, `setting-${i}`)),
        caption(FORM_TEXTS.subjectOrWhere, m.captionGap, 'subject-caption'),
        writingLine(m.writingLine, row.subject, m, 'subject'),
      ])}
      {cell('antecedents', [
        ...row.antecedents.map((o, i) => option(o.label, o.ticked, m, `antecedent-${i}`)),
        caption(FORM_TEXTS.whatWasSaid, m.captionGap, 'antecedent-caption'),
        linesIn(size, row.antecedentWriting, 'antecedent-lines'),
      ])}
      {cell('behavior', [
        ...(row.behaviors === null
          ? []
          : [
              caption(FORM_TEXTS.whichBehavior, 0, 'which-caption'),
              ...row.behaviors.map((b) => (
                <View key={`behavior-${b.number}`} style={{ flexDirection: 'row', alignItems: 'center', marginBottom: m.behaviorGap, marginTop: 1 }}>
                  {tickBox(m.tickBox, b.ticked)}
                  {numberCircle(b.number, m.behaviorCircle, m.optionLabel - 1)}
                  <Text style={{ flex: 1, fontSize: m.optionLabel }}>{b.name}</Text>
                </View>
              )),
            ]),
        caption(FORM_TEXTS.whatDidItLookLike, row.behaviors === null ? 0 : m.captionGap, 'look-caption'),
        linesIn(size, row.behaviorWriting, 'behavior-lines'),
      ])}
      {cell('consequences', [
        ...row.consequences.map((o, i) => option(o.label, o.ticked, m, `consequence-${i}`)),
        caption(FORM_TEXTS.whatDidOthersDo, m.captionGap, 'consequence-caption'),
        linesIn(size, row.consequenceWriting, 'consequence-lines'),
      ])}
    </View>
  );
}

function emptyRow(snapshot: TeacherFormSnapshot, number: number): RowContent {
  const unticked = (items: { label: string }[]) => items.map((i) => ({ label: i.label, ticked: false }));
  return {
    number,
    date: null,
    time: null,
    setting: unticked(snapshot.setting),
    subject: null,
    antecedents: unticked(snapshot.antecedents),
    antecedentWriting: null,
    behaviors: snapshot.behaviors.length > 1 ? snapshot.behaviors.map((b) => ({ number: b.number, name: b.name, ticked: false })) : null,
    behaviorWriting: null,
    consequences: unticked(snapshot.consequences),
    consequenceWriting: null,
  };
}

/** What a log row's cells other than its number are drawn from: rows with the same key differ in their number alone. */
export function logRowCellsKey(snapshot: TeacherFormSnapshot): string {
  return JSON.stringify({ ...emptyRow(snapshot, 0), number: null });
}

function exampleContent(): RowContent {
  const example = exampleRow();
  return {
    number: 1,
    date: example.date,
    time: example.time,
    setting: example.setting,
    subject: example.subject,
    antecedents: example.antecedents,
    antecedentWriting: example.antecedentWriting,
    behaviors: example.behaviors,
    behaviorWriting: example.behaviorWriting,
    consequences: example.consequences,
    consequenceWriting: example.consequenceWriting,
  };
}

function exampleBlock(size: FormSize): ReactElement {
  const content = exampleContent();
  return (
    <View
      key="example"
      {...{ [EXAMPLE_BLOCK_PROP]: size }}
      wrap={false}
      style={{ borderWidth: 0.5, borderColor: C.rule, backgroundColor: C.exampleBackground, padding: 6 }}
    >
      <Text style={{ fontFamily: BOLD, fontSize: 10, marginBottom: 4 }}>{FORM_TEXTS.exampleCaption}</Text>
      {headerRow(size, true, null)}
      {incidentRow(size, content, null, 'example-row')}
    </View>
  );
}

// Page furniture

function logPageHeader(snapshot: TeacherFormSnapshot, subtitle: string): ReactElement {
  const dates = formDatesText(snapshot.dateFrom, snapshot.dateTo);
  const right: ReactElement[] = [
    <Text key="student" style={{ fontFamily: BOLD, fontSize: 9.5 }}>
      {snapshot.studentName}
    </Text>,
    <Text key="teacher" style={{ fontSize: 9.5 }}>
      {snapshot.teacherName}
    </Text>,
  ];
  if (dates) right.push(<Text key="dates" style={{ fontSize: 9.5 }}>{dates}</Text>);
  return (
    <View style={{ flexDirection: 'row', alignItems: 'flex-end', justifyContent: 'space-between', borderBottomWidth: 0.75, borderBottomColor: C.rule, paddingBottom: 4, marginBottom: 6 }}>
      <View style={{ flexDirection: 'row', alignItems: 'flex-end' }}>
        <Text style={{ fontFamily: BOLD, fontSize: 9, color: C.secondary, marginRight: 8 }}>{FORM_TEXTS.brand}</Text>
        <Text style={{ fontFamily: BOLD, fontSize: 12.5, marginRight: 8 }}>{FORM_TEXTS.title}</Text>
        <Text style={{ fontSize: 10, color: C.secondary }}>{subtitle}</Text>
      </View>
      <View style={{ flexDirection: 'row', alignItems: 'center' }}>
        {right.flatMap((item, i) => (i === 0 ? [item] : [<View key={`sep-${i}`} style={{ width: 0.5, height: 10, backgroundColor: C.hairline, marginLeft: 7, marginRight: 7 }} />, item]))}
      </View>
    </View>
  );
}

function footer(snapshot: TeacherFormSnapshot, logPage: boolean, pageTotal: number | undefined, firstPageNumber: number, fixedNumbers: boolean): ReactElement {
  const returnBy = logPage && snapshot.returnBy ? footerReturnBy(returnByText(snapshot.returnBy)) : null;
  return (
    <View
      fixed
      style={{
        position: 'absolute',
        left: 32,
        right: 32,
        bottom: 22,
        borderTopWidth: 0.5,
        borderTopColor: C.hairline,
        paddingTop: 4,
        flexDirection: 'row',
        fontSize: 8,
        color: C.secondary,
      }}
    >
      <Text style={{ flex: 1 }}>{FORM_TEXTS.footer}</Text>
      {returnBy !== null && <Text style={{ marginRight: 14 }}>{returnBy}</Text>}
      {fixedNumbers && pageTotal !== undefined ? (
        <Text>{pageNumberText(firstPageNumber, pageTotal)}</Text>
      ) : (
        <Text render={({ pageNumber, totalPages }) => pageNumberText(pageNumber + firstPageNumber - 1, pageTotal ?? totalPages)} />
      )}
    </View>
  );
}

function headerField(label: string, value: string, key: string, grow: number): ReactElement {
  return (
    <View key={key} style={{ flexGrow: grow, flexShrink: 1, flexBasis: 0, marginRight: 12 }}>
      <Text style={{ fontSize: 8, color: C.secondary }}>{label}</Text>
      <View style={{ minHeight: 15, borderBottomWidth: 0.5, borderBottomColor: C.hairline, justifyContent: 'flex-end', paddingBottom: 1 }}>
        <Text style={{ fontFamily: BOLD, fontSize: 10 }}>{value}</Text>
      </View>
    </View>
  );
}

function referenceHeader(snapshot: TeacherFormSnapshot): ReactElement {
  return (
    <View style={{ flexDirection: 'row', marginBottom: 14, paddingBottom: 8, borderBottomWidth: 0.75, borderBottomColor: C.rule }}>
      <View style={{ width: 210, marginRight: 22 }}>
        <Text style={{ fontFamily: BOLD, fontSize: 9, color: C.secondary }}>{FORM_TEXTS.brand}</Text>
        <Text style={{ fontFamily: BOLD, fontSize: 15, marginTop: 2 }}>{FORM_TEXTS.title}</Text>
        <Text style={{ fontSize: 10, color: C.secondary, marginTop: 2 }}>{FORM_TEXTS.referenceSubtitle}</Text>
      </View>
      <View style={{ flex: 1 }}>
        <View style={{ flexDirection: 'row' }}>
          {headerField(FORM_TEXTS.student, snapshot.studentName, 'student', META_FIELD_WIDTHS[0])}
          {headerField(FORM_TEXTS.teacher, snapshot.teacherName, 'teacher', META_FIELD_WIDTHS[1])}
          {headerField(FORM_TEXTS.gradeRoom, snapshot.gradeRoom, 'grade', META_FIELD_WIDTHS[2])}
        </View>
        <View style={{ flexDirection: 'row', marginTop: 5 }}>
          {headerField(FORM_TEXTS.school, snapshot.school, 'school', META_FIELD_WIDTHS[0])}
          {headerField(FORM_TEXTS.dates, formDatesText(snapshot.dateFrom, snapshot.dateTo), 'dates', META_FIELD_WIDTHS[1])}
          {headerField(FORM_TEXTS.returnBy, returnByText(snapshot.returnBy), 'return', META_FIELD_WIDTHS[2])}
        </View>
        <View style={{ flexDirection: 'row', marginTop: 6 }}>
          <View style={{ flexGrow: META_FIELD_WIDTHS[0], flexBasis: 0, marginRight: 12 }} />
          <View style={{ flexGrow: META_FIELD_WIDTHS[1] + META_FIELD_WIDTHS[2], flexBasis: 0, flexDirection: 'row', alignItems: 'center' }}>
            {tickBox(10, false)}
            <Text style={{ fontSize: 9, marginLeft: 2 }}>{FORM_TEXTS.noIncidents}</Text>
          </View>
        </View>
      </View>
    </View>
  );
}

function definitions(snapshot: TeacherFormSnapshot): ReactElement {
  const sizes = definitionSizes(snapshot.behaviors.length);
  return (
    <View style={{ flex: 1, marginRight: 26 }}>
      <Text style={{ fontFamily: BOLD, fontSize: 8.5, color: C.secondary, borderBottomWidth: 0.5, borderBottomColor: C.rule, paddingBottom: 3 }}>
        {FORM_TEXTS.definitionsHeading}
      </Text>
      {snapshot.behaviors.map((b) => (
        <View key={`definition-${b.number}`} wrap={false} style={{ flexDirection: 'row', paddingTop: sizes.padding, paddingBottom: sizes.padding, borderBottomWidth: 0.5, borderBottomColor: C.hairline }}>
          <View style={{ marginRight: 6 }}>{numberCircle(b.number, 17, 10)}</View>
          <View style={{ flex: 1 }}>
            <Text style={{ fontFamily: BOLD, fontSize: sizes.name }}>{b.name}</Text>
            {b.definition ? <Text style={{ fontSize: sizes.text, marginTop: 2, lineHeight: 1.36 }}>{b.definition}</Text> : null}
          </View>
        </View>
      ))}
    </View>
  );
}

function instructions(manyBehaviors: boolean): ReactElement {
  return (
    <View style={{ width: 214, marginTop: 14, borderLeftWidth: 0.5, borderLeftColor: C.hairline, paddingLeft: 12, fontSize: 9.5, lineHeight: 1.35 }}>
      <Text style={{ fontFamily: BOLD, fontSize: 10.5, marginBottom: 4 }}>{FORM_TEXTS.instructionsHeading}</Text>
      {instructionTexts(manyBehaviors).map((text, i) => (
        <View key={`instruction-${i + 1}`} style={{ flexDirection: 'row', marginBottom: 3 }}>
          <Text style={{ width: 14 }}>{`${i + 1}.`}</Text>
          <Text style={{ flex: 1 }}>{text}</Text>
        </View>
      ))}
      <Text style={{ color: C.secondary, marginTop: 4 }}>{FORM_TEXTS.instructionsNote}</Text>
    </View>
  );
}

function pageElement(
  snapshot: TeacherFormSnapshot,
  page: FormPage,
  index: number,
  highlight: ColumnKey | null,
  pageTotal?: number,
  firstPageNumber = 1,
  firstPageOnly = false,
  standIn?: { width: number; height: number },
  rowStandIns = false,
  singlePage = false,
): ReactElement {
  // Shown as its first page alone, a part carries no content that depends on
  // the page it lands on, and is laid out without a second pass for it.
  const fixedNumbers = firstPageOnly && pageTotal !== undefined;
  const many = snapshot.behaviors.length > 1;
  // Never broken, the page is laid out once, at the height of what it holds: at least the paper's, as a broken page's first is.
  const unbroken = singlePage ? { wrap: false, style: { ...pageStyle, minHeight: PAGE_SIZE.height } } : {};
  if (page.kind === 'reference') {
    return (
      <Page key={`page-${index}`} size="LETTER" orientation="landscape" style={pageStyle} {...unbroken}>
        {/* A sheet that runs over carries the log-page header on each further page. */}
        {!firstPageOnly && <View fixed render={({ pageNumber }) => (pageNumber > 1 ? logPageHeader(snapshot, FORM_TEXTS.referenceSubtitle) : null)} />}
        {referenceHeader(snapshot)}
        <View style={{ flexDirection: 'row' }}>
          {definitions(snapshot)}
          {instructions(many)}
        </View>
        {page.withExample && <View style={{ flexGrow: 1, minHeight: 10 }} />}
        {page.withExample && (standIn ? <View key="example" {...{ [EXAMPLE_BLOCK_PROP]: 'stand-in' }} wrap={false} style={{ width: standIn.width, height: standIn.height }} /> : exampleBlock('example'))}
        {footer(snapshot, false, pageTotal, firstPageNumber, fixedNumbers)}
      </Page>
    );
  }
  if (page.kind === 'example') {
    return (
      <Page key={`page-${index}`} size="LETTER" orientation="landscape" style={pageStyle} {...unbroken}>
        {logPageHeader(snapshot, FORM_TEXTS.referenceSubtitle)}
        {exampleBlock('log')}
        {footer(snapshot, false, pageTotal, firstPageNumber, fixedNumbers)}
      </Page>
    );
  }
  return (
    <Page key={`page-${index}`} size="LETTER" orientation="landscape" style={pageStyle} {...unbroken}>
      {logPageHeader(snapshot, FORM_TEXTS.logSubtitle)}
      {headerRow('log', many, highlight)}
      {page.rows.map((n) => incidentRow('log', emptyRow(snapshot, n), highlight, `row-${n}`, rowStandIns))}
      {footer(snapshot, true, pageTotal, firstPageNumber, fixedNumbers)}
    </Page>
  );
}

/** The teacher form of one snapshot; with a preview's highlighted column it serves as the screen's live preview. */
export function TeacherFormPdfDocument({ data }: { data: TeacherFormDocumentInput }): ReactElement<DocumentProps> {
  const { snapshot, preview } = data;
  const highlight = preview?.highlightColumn ? HIGHLIGHTED_COLUMN[preview.highlightColumn] : null;
  return (
    <Document title={documentTitle(snapshot.studentName)} creator="Corvane" producer="Corvane">
      {previewPartPages(teacherFormPages(snapshot), preview?.part).map((page, index) => pageElement(snapshot, page, index, highlight, preview?.pageTotal, preview?.firstPageNumber, preview?.firstPageOnly, preview?.exampleStandIn, preview?.rowStandIns, preview?.singlePage))}
    </Document>
  );
}

export default TeacherFormPdfDocument;
