// Small document models for the PDF renderer's tests: a one-page write-up, an
// evaluation report with every node, and tables long enough to cross pages.
import type {
  BodyBlock,
  BodyRun,
  DocumentModel,
  EvalDocumentModel,
  FigureExhibit,
  GridCell,
  GridRow,
  PlainDocumentModel,
  TableExhibit,
  TableGrid,
} from '../documentModel';
import { buildDocumentFrame, numberExhibits, type FrameContext } from '../model';

export const frameContext = (studentName: string): FrameContext => ({
  studentName,
  studentGrade: '4',
  studentSchool: 'Lincoln Elementary',
  studentTeacher: 'Ms. Rivera',
  district: 'Maple Valley School District',
  observerName: 'Dana Whitfield',
  observerCredentials: 'M.A., NCSP',
  observerRole: 'School Psychologist',
  reportDate: 'March 4, 2025',
});

export const text = (value: string, flags: Partial<Record<'bold' | 'italic' | 'underline' | 'strike', true>> & { href?: string } = {}): BodyRun => ({
  kind: 'text',
  text: value,
  ...flags,
});
export const paragraph = (...runs: BodyRun[]): BodyBlock => ({ kind: 'paragraph', runs });
export const heading = (level: 2 | 3, value: string): BodyBlock => ({ kind: 'heading', level, runs: [text(value)] });

const cell = (column: number, value: string, header = false, extra: Partial<GridCell> = {}): GridCell => ({
  column,
  colspan: 1,
  rowspan: 1,
  header,
  blocks: [paragraph(text(value))],
  ...extra,
});

/** A grid of `bodyRows` rows under `headerRows` header rows, three columns. */
export function grid(bodyRows: number, headerRows = 1, headerText = 'Activity'): TableGrid {
  const rows: GridRow[] = [];
  for (let h = 0; h < headerRows; h++) {
    rows.push({ cells: [cell(0, h === 0 ? headerText : `Header row ${h + 1}`, true), cell(1, 'Minutes', true), cell(2, 'Notes', true)] });
  }
  for (let r = 0; r < bodyRows; r++) {
    rows.push({
      dayStart: r > 0 && r % 7 === 0 ? true : undefined,
      cells: [cell(0, `Row ${r + 1}`), cell(1, String((r * 7) % 45), false, { align: 'right' }), cell(2, r % 3 === 0 ? 'Worked with a peer at the carpet.' : 'On task.')],
    });
  }
  for (const row of rows) if (row.dayStart === undefined) delete row.dayStart;
  return { columnWidths: [0.4, 0.2, 0.4], headerRowCount: headerRows, rows };
}

export const tableBlock = (g: TableGrid): BodyBlock => ({ kind: 'table', grid: g });

function writeUpBody(): BodyBlock[] {
  return [
    heading(2, 'Reason for referral'),
    paragraph(
      text('Jordan was referred by the classroom teacher for '),
      text('frequent calling out', { bold: true }),
      text(' during whole-group lessons and for leaving the seat during '),
      text('independent work', { italic: true }),
      text('. See the '),
      text('district guidance', { href: 'https://example.org/guidance' }),
      text('.'),
    ),
    heading(3, 'Sources of information'),
    {
      kind: 'list',
      ordered: true,
      items: [
        { blocks: [paragraph(text('Teacher interview'))] },
        { blocks: [paragraph(text('Direct observation on three days'))] },
        { blocks: [paragraph(text('Review of records'))] },
      ],
    },
    paragraph(text('Minutes observed per activity', { bold: true })),
    tableBlock(grid(3)),
    paragraph(text('Observations were made in the regular classroom.'), { kind: 'break' }, text('No changes to the schedule were reported.')),
  ];
}

/** A one-page write-up with a small table exhibit and the observer's signature. */
export function onePageModel(studentName = 'Jordan Avery'): PlainDocumentModel {
  const exhibits: TableExhibit[] = [
    {
      kind: 'table',
      sourceId: 'session-measures',
      number: 0,
      label: '',
      noteLabel: '',
      title: 'Session Measures',
      note: 'Counts are per 30-minute observation.',
      columns: ['Behavior', 'Count', 'Rate\nper min'],
      rows: [
        ['Calling out', '14', '0.47'],
        ['Out of seat', '6', '0.20'],
      ],
      numericColumns: [1, 2],
    },
  ];
  return {
    frame: buildDocumentFrame({ title: 'Functional Behavior Assessment', right: [{ label: 'Sessions', value: 'Mar 3, 2025' }] }, frameContext(studentName)),
    body: writeUpBody(),
    exhibits: numberExhibits(exhibits),
    appendix: [],
  };
}

/** A table exhibit whose rows are grouped by behaviour, with section rows inside each group. */
export function groupedTableExhibit(): TableExhibit {
  const rows: string[][] = [];
  const rowStyles: NonNullable<TableExhibit['rowStyles']> = [];
  const groups: number[] = [];
  for (const behaviour of ['Calling out (n = 14)', 'Out of seat (n = 6)']) {
    const start = rows.length;
    for (const side of ['Antecedent', 'Consequence']) {
      rows.push([rows.length === start ? behaviour : '', side, '', '']);
      rowStyles.push({ level: 0, section: true, italic: true });
      for (const [tag, count] of [
        ['Task demand', '6'],
        ['Transition', '3'],
      ]) {
        rows.push(['', tag, count, `${Math.round((Number(count) / 14) * 100)}%`]);
        rowStyles.push({ level: 1 });
      }
    }
    groups.push(rows.length - start);
  }
  return {
    kind: 'table',
    sourceId: 'abc-contingency-table',
    id: 'abc-1',
    number: 0,
    label: '',
    noteLabel: '',
    title: 'Antecedents and Consequences of Calling Out and Out of Seat',
    note: [
      { text: 'n', italic: true },
      { text: ' is the number of a behavior’s recorded events carrying each tag.', italic: false },
    ],
    columns: ['Behavior', 'Condition', 'n', '%'],
    rows,
    numericColumns: [2, 3],
    rowStyles,
    rowGroups: groups,
  };
}

const svg = (w: number, h: number) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}"><rect width="${w}" height="${h}" fill="#ccc"/></svg>`;

/** An evaluation report of two observations, with a free chart, a referenced table, a two-part chart and an appendix. */
export function evaluationModel(studentName = 'Sam Ortiz'): EvalDocumentModel {
  const figure: FigureExhibit = {
    kind: 'figure',
    sourceId: 'sessions-chart',
    number: 0,
    label: '',
    noteLabel: '',
    title: 'Calling Out Across Observations',
    note: 'Each point is one observation.',
    svg: svg(720, 360),
  };
  const twoParts: FigureExhibit = {
    kind: 'figure',
    sourceId: 'event-record',
    id: 'event-record-2',
    number: 0,
    label: '',
    noteLabel: '',
    title: 'Event Record: Timing and Count',
    note: 'Each tick marks one recorded occurrence.',
    svg: svg(720, 300),
    printParts: [svg(720, 300), svg(720, 300)],
  };
  const exhibits = numberExhibits([figure, groupedTableExhibit(), twoParts]);
  return {
    style: 'eval',
    frame: buildDocumentFrame({ title: 'Observation Report' }, frameContext(studentName)),
    nodes: [
      { kind: 'summary', heading: 'Summary Across Observations', blocks: [{ kind: 'prose', text: 'Calling out was recorded in both observations, at a lower rate in the second.' }] },
      { kind: 'freeExhibits' },
      { kind: 'opening', blocks: [{ kind: 'prose', text: 'Sam was observed twice in the general education classroom.\n\nBoth observations took place during mathematics.' }] },
      {
        kind: 'definitions',
        heading: 'Operational Definitions',
        items: [
          { lead: 'Calling out: ', definition: 'Speaking to the teacher or class without being called on.' },
          { lead: 'Out of seat: ', definition: 'Any part of the body leaving the chair without permission.' },
        ],
      },
      {
        kind: 'observations',
        heading: 'Observation Results',
        sections: [
          {
            heading: 'Observation 1 · March 3, 2025',
            blocks: [
              { kind: 'prose', text: 'Calling out occurred 14 times in 30 minutes.' },
              { kind: 'table', columns: ['Behavior', 'Count'], rows: [['Calling out', '14']], numericColumns: [1] },
              { kind: 'figureRef', exhibitId: 'abc-1' },
            ],
          },
          {
            heading: 'Observation 2 · March 5, 2025',
            blocks: [
              { kind: 'body', blocks: [heading(2, 'Write-up'), paragraph(text('Fewer call-outs after the new seating.'))] },
              { kind: 'figureRef', exhibitId: 'event-record-2' },
            ],
          },
          // A section whose only content is a reference to a missing chart prints nothing.
          { heading: 'Observation 3 · March 7, 2025', blocks: [{ kind: 'figureRef', exhibitId: 'gone' }] },
        ],
      },
    ],
    exhibits,
    appendix: [
      {
        label: 'Appendix A',
        heading: 'Raw Records',
        prose: 'Interval-by-interval record of the first observation.',
        tables: [{ columns: ['Time', 'Event'], rows: [['9:40', 'Called out'], ['9:42', 'Left seat']] }],
        matrices: [
          {
            bandSize: 30,
            bands: [
              { start: 0, end: 30, caption: 'Intervals 1–30' },
              { start: 30, end: 40, caption: 'Intervals 31–40' },
            ],
            rows: [
              { label: 'Sam', group: 'Calling out', cells: Array.from({ length: 40 }, (_, i) => (i % 3 === 0 ? true : i % 7 === 0 ? null : false)) },
              { label: 'Peer', group: 'Calling out', cells: Array.from({ length: 40 }, (_, i) => i % 5 === 0) },
            ],
            legend: [
              { cell: true, label: 'Occurred' },
              { cell: false, label: 'Did not occur' },
              { cell: null, label: 'Not observed' },
            ],
          },
        ],
      },
    ],
  };
}

/** A write-up whose body is one long table under `headerRows` header rows. */
export function longTableModel(headerRows: number, bodyRows = 70, studentName = 'Jordan Avery'): DocumentModel {
  return {
    frame: buildDocumentFrame({ title: 'Classroom Schedule' }, frameContext(studentName)),
    body: [paragraph(text('The weekly schedule as reported by the teacher.')), tableBlock(grid(bodyRows, headerRows, 'Scheduled activity'))],
    exhibits: [],
    appendix: [],
  };
}
