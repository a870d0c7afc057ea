// Numbered exhibits as PDF boxes: the caption kept with what follows, a
// figure's pictures with their continued parts, a table with its repeated
// header, row styles and row groups, and the note. Also the appendices'
// plain tables and the interval-by-interval matrices.
import { Image, Text, View } from '@react-pdf/renderer';
import type { ReactElement, ReactNode } from 'react';
import type { CellRun, ExhibitText, IntervalMatrix, RasterExhibit, RasterFigure, RasterPart, TableCell, TableExhibit } from '../documentModel';
import { clockColumnsOf, columnMinimums, layoutColumnWidths, narrowColumnsOf } from '../model';
import type { Style } from '@react-pdf/types';
import { COLORS, EXHIBIT, exhibitStyles, MATRIX, matrixStyles, TABLE } from './pdfStyles';
import { PICTURE_KEY_PROP } from './firstPages';

/** Text or italic-marked pieces, as nested text. */
export function pieces(text: ExhibitText | TableCell): ReactNode {
  if (typeof text === 'string') return text;
  return (text as (CellRun | { text: string; italic: boolean })[]).map((piece, i) =>
    piece.italic ? (
      <Text key={i} style={{ fontStyle: 'italic' }}>
        {piece.text}
      </Text>
    ) : (
      piece.text
    ),
  );
}

const isBlank = (text: ExhibitText | TableCell | undefined) =>
  text === undefined || (typeof text === 'string' ? text.trim() === '' : text.every((p) => p.text.trim() === ''));

// Captions and notes

function caption(exhibit: { label: string; title: ExhibitText }): ReactElement {
  return (
    <View key="caption" minPresenceAhead={EXHIBIT.captionKeep}>
      <Text style={exhibitStyles.number}>{exhibit.label}</Text>
      {!isBlank(exhibit.title) && <Text style={exhibitStyles.title}>{pieces(exhibit.title)}</Text>}
    </View>
  );
}

function note(exhibit: { noteLabel: string; note: ExhibitText }): ReactElement | null {
  if (isBlank(exhibit.note)) return null;
  return (
    <Text key="note" style={exhibitStyles.note}>
      {exhibit.noteLabel ? <Text style={{ fontStyle: 'italic' }}>{`${exhibit.noteLabel} `}</Text> : null}
      {pieces(exhibit.note)}
    </Text>
  );
}

// Figures

function picture(part: RasterPart): ReactElement {
  // A Blob is read the same way in the page, in a worker and under Node.
  const source = new Blob([part.png as Uint8Array<ArrayBuffer>], { type: 'image/png' });
  // A stand-in picture carries the key its drawing is given under, once the layout says it is needed.
  const standIn = part.pictureKey === undefined ? {} : { [PICTURE_KEY_PROP]: part.pictureKey };
  return <Image src={source as never} style={{ ...exhibitStyles.image, width: part.width, height: part.height }} {...standIn} />;
}

function figure(exhibit: RasterFigure, key: string): ReactElement {
  const continued = exhibit.continued ?? [];
  return (
    <View key={key} style={exhibitStyles.block}>
      <View wrap={false}>
        {caption(exhibit)}
        {picture(exhibit)}
        {continued.length === 0 && note(exhibit)}
      </View>
      {continued.map((part, i) => (
        <View key={`part-${i}`} wrap={false}>
          <Text style={exhibitStyles.continued}>{`${exhibit.label} (continued)`}</Text>
          {picture(part)}
          {i === continued.length - 1 && note(exhibit)}
        </View>
      ))}
    </View>
  );
}

// Tables

interface TableShape {
  columns: TableCell[];
  rows: TableCell[][];
  numericColumns: number[];
  rowStyles?: TableExhibit['rowStyles'];
  rowGroups?: number[];
}

/** How the PDF prints a table's text; a point more than the words for the rounding of the layout. */
const TABLE_TEXT = {
  headerSize: TABLE.fontSize,
  unitSize: EXHIBIT.headerUnitSize,
  bodySize: TABLE.fontSize,
  padding: TABLE.cellPaddingRight + 1,
  levelIndent: EXHIBIT.levelIndent,
};

/** Absolute column widths of an exhibit table across the text width, none narrower than its widest word. */
export function exhibitColumnWidths(shape: Pick<TableShape, 'columns' | 'numericColumns'> & Partial<TableShape>, width: number = EXHIBIT.width): number[] {
  return layoutColumnWidths(
    shape.columns.length,
    shape.numericColumns,
    {
      containerWidth: width,
      numericWidth: EXHIBIT.numericWidth,
      labelWidthTarget: EXHIBIT.labelWidthTarget,
      narrowWidth: EXHIBIT.narrowWidth,
      clockWidth: EXHIBIT.clockWidth,
      minimums: columnMinimums({ columns: shape.columns, rows: shape.rows ?? [], rowStyles: shape.rowStyles, rowGroups: shape.rowGroups }, TABLE_TEXT),
    },
    narrowColumnsOf(shape.columns),
    clockColumnsOf(shape.columns),
  );
}

const cellBox = (width: number, numeric: boolean): Style => ({
  width,
  paddingTop: TABLE.cellPaddingTop,
  paddingBottom: TABLE.cellPaddingBottom,
  paddingRight: TABLE.cellPaddingRight,
  textAlign: numeric ? 'center' : 'left',
});

/** A header "name\nunit" prints the unit on a second, smaller line. */
function headerCell(cell: TableCell, width: number, numeric: boolean, key: string): ReactElement {
  const [name, ...unit] = typeof cell === 'string' ? cell.split('\n') : [cell];
  return (
    <View key={key} style={cellBox(width, numeric)}>
      <Text style={{ fontWeight: 700 }}>{pieces(name)}</Text>
      {unit.length > 0 && <Text style={{ fontWeight: 400, fontSize: EXHIBIT.headerUnitSize }}>{unit.join(' ')}</Text>}
    </View>
  );
}

interface RowPlace {
  /** Column indices of the cells shown (a grouped row leaves out its first). */
  columns: number[];
  widths: number[];
  numeric: Set<number>;
  first: boolean;
  last: boolean;
}

function bodyRow(shape: TableShape, index: number, place: RowPlace, keep: number | undefined, key: string): ReactElement {
  const style = shape.rowStyles?.[index];
  const cells = shape.rows[index] ?? [];
  const rowStyle: Style = { flexDirection: 'row' };
  if (place.first) rowStyle.paddingTop = EXHIBIT.rowPadding;
  if (place.last) Object.assign(rowStyle, { paddingBottom: EXHIBIT.rowPadding });
  const text: Style = {};
  if (style?.section) {
    const sectionText: Style = { fontWeight: style.bold === false ? 400 : 700 };
    if (style.italic) sectionText.fontStyle = 'italic';
    const width = place.widths.reduce((a, b) => a + b, 0);
    return (
      <View key={key} wrap={false} minPresenceAhead={keep} style={rowStyle}>
        <View style={{ ...cellBox(width, false), paddingTop: TABLE.cellPaddingTop + EXHIBIT.rowPadding, paddingBottom: TABLE.cellPaddingBottom + EXHIBIT.rowPadding }}>
          <Text style={sectionText}>{pieces(cells[place.columns[0]] ?? '')}</Text>
        </View>
      </View>
    );
  }
  if (style?.bold) text.fontWeight = 700;
  if (style?.italic) text.fontStyle = 'italic';
  return (
    <View key={key} wrap={false} minPresenceAhead={keep} style={rowStyle}>
      {place.columns.map((column, i) => {
        const box = cellBox(place.widths[i], place.numeric.has(column));
        if (i === 0 && style?.level) box.paddingLeft = EXHIBIT.levelIndent * style.level;
        return (
          <View key={column} style={box}>
            <Text style={text}>{pieces(cells[column] ?? '')}</Text>
          </View>
        );
      })}
    </View>
  );
}

/** A table laid out as an exhibit: repeated header, styled rows, row groups, closing rule. */
export function exhibitTable(shape: TableShape, key: string, after = 0): ReactElement {
  const widths = exhibitColumnWidths(shape);
  const numeric = new Set(shape.numericColumns);
  const all = shape.columns.map((_, i) => i);
  const count = shape.rows.length;
  const groups = shape.rowGroups && shape.rowGroups.length > 0 && shape.columns.length > 1 ? shape.rowGroups : null;
  const body: ReactElement[] = [];
  if (groups) {
    let start = 0;
    groups.forEach((size, g) => {
      const end = Math.min(count, start + Math.max(0, size));
      if (end <= start) return;
      const rest = all.slice(1);
      const restPlace = (r: number): RowPlace => ({ columns: rest, widths: rest.map((c) => widths[c]), numeric, first: r === 0, last: r === count - 1 });
      // The group's rows stand in a column indented by the label's width, and
      // the label sits over that indent: a column of rows splits cleanly
      // across pages, where a row of columns would be squeezed.
      body.push(
        <View key={`group-${g}`} style={{ paddingLeft: widths[0], minHeight: EXHIBIT.groupLabelMinHeight, marginTop: g === 0 ? 0 : EXHIBIT.groupGap }}>
          <View
            wrap={false}
            style={{ ...cellBox(widths[0], false), position: 'absolute', left: 0, top: 0, paddingTop: start === 0 ? TABLE.cellPaddingTop + EXHIBIT.rowPadding : TABLE.cellPaddingTop }}
          >
            <Text style={{ fontWeight: 700 }}>{pieces(shape.rows[start]?.[0] ?? '')}</Text>
          </View>
          {Array.from({ length: end - start }, (_, k) => {
            const r = start + k;
            const keep = k > 0 && shape.rowStyles?.[r]?.section ? EXHIBIT.groupSectionKeep : undefined;
            return bodyRow(shape, r, restPlace(r), keep, `row-${r}`);
          })}
        </View>,
      );
      start = end;
    });
    // Rows beyond the groups print as plain rows.
    for (let r = start; r < count; r++) body.push(bodyRow(shape, r, { columns: all, widths, numeric, first: r === 0, last: r === count - 1 }, undefined, `row-${r}`));
  } else {
    for (let r = 0; r < count; r++) body.push(bodyRow(shape, r, { columns: all, widths, numeric, first: r === 0, last: r === count - 1 }, undefined, `row-${r}`));
  }
  return (
    <View key={key} style={{ width: EXHIBIT.width, marginBottom: after }}>
      <View
        fixed
        style={{
          flexDirection: 'row',
          borderTopWidth: TABLE.outerRule,
          borderTopColor: COLORS.ink,
          borderBottomWidth: TABLE.headerRule,
          borderBottomColor: COLORS.headerRule,
          paddingBottom: EXHIBIT.headerPaddingBottom,
          fontSize: TABLE.fontSize,
          lineHeight: TABLE.lineHeight,
        }}
      >
        {shape.columns.map((column, i) => headerCell(column, widths[i], numeric.has(i), `h${i}`))}
      </View>
      <View style={{ fontSize: TABLE.fontSize, lineHeight: TABLE.lineHeight }}>{body}</View>
      <View style={{ borderTopWidth: TABLE.outerRule, borderTopColor: COLORS.ink }} />
    </View>
  );
}

function tableExhibit(exhibit: TableExhibit, key: string): ReactElement {
  return (
    <View key={key} style={exhibitStyles.block}>
      {caption(exhibit)}
      {exhibitTable(exhibit, 'table')}
      {note(exhibit)}
    </View>
  );
}

/** One exhibit, figure or table, with its caption and note. */
export function exhibitBlock(exhibit: RasterExhibit, key: string): ReactElement {
  return exhibit.kind === 'figure' ? figure(exhibit, key) : tableExhibit(exhibit, key);
}

// Interval matrices

/** A true cell is filled, a false one outlined; an empty one is blank, but for the legend's faint swatch. */
function square(cell: boolean | null, key: string, gapAfter: number, emptyOutline?: string): ReactElement {
  const style: Style = { width: MATRIX.cell, height: MATRIX.cell, borderRadius: MATRIX.cellRadius, marginRight: gapAfter };
  if (cell === true) style.backgroundColor = COLORS.ink;
  else if (cell === false) Object.assign(style, { borderWidth: MATRIX.outline, borderColor: COLORS.matrixOutline });
  else if (emptyOutline) Object.assign(style, { borderWidth: MATRIX.outline, borderColor: emptyOutline });
  return <View key={key} style={style} />;
}

/** The interval-by-interval record: one unbreakable block per band, then the legend. */
export function intervalMatrix(matrix: IntervalMatrix, key: string): ReactElement {
  return (
    <View key={key}>
      {matrix.bands.map((band, b) => {
        let group: string | undefined;
        const lines: ReactElement[] = [];
        matrix.rows.forEach((row, r) => {
          if (row.group !== undefined && row.group !== group) {
            lines.push(
              <Text key={`group-${r}`} style={{ ...matrixStyles.group, marginTop: lines.length === 0 ? 0 : MATRIX.groupGapAbove }}>
                {row.group}
              </Text>,
            );
          }
          group = row.group;
          const cells = row.cells.slice(band.start, band.end);
          lines.push(
            <View key={`row-${r}`} style={{ flexDirection: 'row', alignItems: 'center', marginBottom: MATRIX.cellGap }}>
              <Text style={matrixStyles.rowLabel}>{row.label}</Text>
              {cells.map((cell, c) => {
                const fifth = (c + 1) % 5 === 0 && c < cells.length - 1;
                return square(cell, `c${c}`, MATRIX.cellGap + (fifth ? MATRIX.fifthGap : 0));
              })}
            </View>,
          );
        });
        return (
          <View key={`band-${b}`} wrap={false} style={{ marginBottom: MATRIX.bandAfter }}>
            <Text style={matrixStyles.caption}>{band.caption}</Text>
            {lines}
          </View>
        );
      })}
      {matrix.legend.length > 0 && (
        <View style={{ flexDirection: 'row', alignItems: 'center', marginLeft: MATRIX.legendIndent, marginTop: MATRIX.legendAbove, marginBottom: MATRIX.bandAfter }}>
          {matrix.legend.map((entry, i) => (
            <View key={`legend-${i}`} style={{ flexDirection: 'row', alignItems: 'center', marginRight: i === matrix.legend.length - 1 ? 0 : MATRIX.legendEntryGap }}>
              {square(entry.cell, 'swatch', MATRIX.legendSwatchGap, COLORS.legendOutline)}
              <Text style={matrixStyles.legendLabel}>{entry.label}</Text>
            </View>
          ))}
        </View>
      )}
    </View>
  );
}
