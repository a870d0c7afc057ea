// The printed look of an exported report: page geometry, colours and the
// typographic scale, in points. The renderer reads every measure from here,
// so a change of look is a change of this table alone.
import type { Style } from '@react-pdf/types';
import { MATRIX_FAMILY, TEXT_FAMILY } from '../fonts/documentFonts';

/** A named set of styles, checked against what the renderer accepts. */
const styles = <T extends Record<string, Style>>(set: T): T => set;

/** US Letter, portrait. */
export const PAGE = {
  width: 612,
  height: 792,
  marginTop: 72,
  marginBottom: 56,
  marginLeft: 72,
  marginRight: 72,
} as const;

/** The width text runs in: the page less its side margins. */
export const TEXT_WIDTH = PAGE.width - PAGE.marginLeft - PAGE.marginRight;

export const COLORS = {
  ink: '#000000',
  headerRule: '#d8d4cd',
  bodyHairline: '#ECEAE6',
  dayRule: '#b9b4ac',
  matrixOutline: '#B8B4AD',
  legendOutline: '#F0EEEA',
} as const;

const BOLD = 700;

export const pageStyles = styles({
  page: {
    fontFamily: TEXT_FAMILY,
    fontSize: 11,
    color: COLORS.ink,
    paddingTop: PAGE.marginTop,
    paddingBottom: PAGE.marginBottom,
    paddingLeft: PAGE.marginLeft,
    paddingRight: PAGE.marginRight,
  },
  runningHead: {
    position: 'absolute',
    top: 40,
    left: PAGE.marginLeft,
    right: PAGE.marginRight,
    flexDirection: 'row',
    justifyContent: 'space-between',
    fontSize: 9,
  },
  footer: {
    position: 'absolute',
    bottom: 28,
    left: PAGE.marginLeft,
    right: PAGE.marginRight,
    fontSize: 9,
    textAlign: 'center',
  },
});

export const frameStyles = styles({
  letterhead: { fontSize: 11, textAlign: 'center', marginBottom: 8 },
  title: { fontSize: 14, fontWeight: BOLD, textAlign: 'center' },
  mark: { fontSize: 11, fontStyle: 'italic', textAlign: 'center', marginTop: 2, marginBottom: 12 },
  identity: { flexDirection: 'row', borderBottomWidth: 0.75, borderBottomColor: COLORS.ink, paddingBottom: 9, marginBottom: 12 },
  identityColumn: { width: '50%', paddingRight: 12 },
  identityRow: { flexDirection: 'row', marginBottom: 2 },
  identityLabel: { width: 80, fontWeight: BOLD },
  identityValue: { flex: 1 },
});

export const blockStyles = styles({
  paragraph: { marginBottom: 8 },
  compactParagraph: { marginBottom: 2 },
  heading2: { fontSize: 12, fontWeight: BOLD, marginTop: 16, marginBottom: 6 },
  heading3: { fontSize: 11, fontWeight: BOLD, marginTop: 12, marginBottom: 4 },
  caption: { fontSize: 10, fontWeight: BOLD, marginTop: 10, marginBottom: 3 },
  // Write-up text quoted inside an evaluation section sits a step below the section's own heading.
  evalBodyHeading2: { fontSize: 11, fontWeight: BOLD, marginTop: 10, marginBottom: 3 },
  evalBodyHeading3: { fontSize: 11, fontStyle: 'italic', marginTop: 8, marginBottom: 2 },
  partHeading: { fontSize: 12, fontWeight: BOLD, marginTop: 16, marginBottom: 6 },
  sectionHeading: { fontSize: 12, fontWeight: BOLD, marginTop: 16, marginBottom: 6 },
  observationHeading: { fontSize: 11, fontWeight: BOLD, marginTop: 12, marginBottom: 4 },
  bold: { fontWeight: BOLD },
  italic: { fontStyle: 'italic' },
});

/** A blank paragraph's height, in running text and in a table cell. */
export const EMPTY_PARAGRAPH_HEIGHT = 13;
export const EMPTY_CELL_PARAGRAPH_HEIGHT = 12;

/** Content a part heading keeps after it on its page. */
export const PART_HEADING_KEEP = 40;
/** Content any other heading keeps after it: a heading never ends a page on its own. */
export const HEADING_KEEP = 24;

export const LIST = {
  /** The smallest marker column. */
  minMarkerWidth: 18,
  /** Space between the widest marker and the item's text. */
  markerGap: 4,
  /** Content a caption row of a list keeps after it. */
  captionKeep: 48,
  /** Space after the outermost list. */
  after: 8,
} as const;

export const TABLE = {
  fontSize: 10,
  lineHeight: 1.2,
  cellPaddingTop: 2.5,
  cellPaddingBottom: 2.5,
  cellPaddingRight: 6,
  outerRule: 1.5,
  after: 10,
  headerRule: 0.5,
  dayRule: 0.75,
  dayPadding: 2,
  hairline: 0.25,
  /** Header rows are repeated only up to this estimated height. */
  maxRepeatedHeader: 144,
} as const;

export const exhibitStyles = styles({
  block: { marginTop: 12, marginBottom: 4 },
  number: { fontWeight: BOLD, marginBottom: 1 },
  title: { fontStyle: 'italic', marginBottom: 6 },
  note: { fontSize: 9, lineHeight: 1.3, marginTop: 4 },
  image: { marginTop: 4, marginBottom: 4 },
  continued: { fontWeight: BOLD, marginBottom: 6 },
});

export const EXHIBIT = {
  /** Content an exhibit's caption keeps after it. */
  captionKeep: 60,
  width: TEXT_WIDTH,
  numericWidth: 85,
  labelWidthTarget: 108,
  narrowWidth: 55,
  clockWidth: 85,
  headerUnitSize: 8.5,
  headerPaddingBottom: 1.5,
  rowPadding: 3,
  levelIndent: 12,
  groupLabelMinHeight: 35,
  groupGap: 4,
  /** Content a section row inside a row group keeps after it. */
  groupSectionKeep: 17,
} as const;

export const signatureStyles = styles({
  block: { marginTop: 30 },
  rule: { width: 198, borderBottomWidth: 0.75, borderBottomColor: COLORS.ink, marginBottom: 4 },
});

export const appendixStyles = styles({
  label: { fontWeight: BOLD, textAlign: 'center', marginBottom: 6 },
  heading: { fontWeight: BOLD, textAlign: 'center', marginBottom: 8 },
  subsectionHeading: { fontWeight: BOLD, marginTop: 18, marginBottom: 8 },
  prose: { marginBottom: 8 },
});
export const APPENDIX_TABLE_AFTER = 14;

/** The bullet column of the operational definitions. */
export const DEFINITION_BULLET_WIDTH = 12;

export const matrixStyles = styles({
  caption: { fontFamily: MATRIX_FAMILY, fontWeight: 600, fontSize: 8, letterSpacing: 0.2, marginBottom: 7 },
  group: { fontFamily: MATRIX_FAMILY, fontWeight: 600, fontSize: 8.5, marginBottom: 4 },
  rowLabel: { fontFamily: MATRIX_FAMILY, fontWeight: 500, fontSize: 8.5, width: 82, textAlign: 'right', paddingRight: 10 },
  legendLabel: { fontFamily: MATRIX_FAMILY, fontWeight: 400, fontSize: 7.5 },
});

export const MATRIX = {
  bandAfter: 12,
  groupGapAbove: 4,
  cell: 9,
  cellRadius: 2,
  cellGap: 2,
  /** Extra space after every fifth cell. */
  fifthGap: 3.5,
  outline: 0.5,
  legendIndent: 82,
  legendAbove: 2,
  legendSwatchGap: 5,
  legendEntryGap: 16,
} as const;
