// @vitest-environment node
// The teacher form's document tree: its pages, what each page says and the
// saved file's name, read from the tree without rendering it.
import { Page, Text, View } from '@react-pdf/renderer';
import { isValidElement, type ReactElement, type ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { TeacherFormPdfDocument } from './TeacherFormPdfDocument';
import { formSnapshotFixture } from './teacherFormFixtures';
import { formDatesText, formatFormDate, LOG_ROW_HEIGHT, PREVIEW_HIGHLIGHT_FILL, teacherFormFileName, type TeacherFormDocumentInput } from './teacherFormDocument';

type Props = { children?: ReactNode; style?: Record<string, unknown>; render?: (p: { pageNumber: number; totalPages: number }) => ReactNode };

function children(node: ReactNode, page = { pageNumber: 2, totalPages: 9 }): ReactElement<Props>[] {
  if (Array.isArray(node)) return node.flatMap((n) => children(n, page));
  if (!isValidElement<Props>(node)) return [];
  return [node];
}

/** Every text of a subtree in reading order; `render` props are asked as on the page given. */
function texts(node: ReactNode, page = { pageNumber: 2, totalPages: 9 }): string[] {
  if (typeof node === 'string' || typeof node === 'number') return [String(node)];
  if (Array.isArray(node)) return node.flatMap((n) => texts(n, page));
  if (!isValidElement<Props>(node)) return [];
  const own = node.props.render ? texts(node.props.render(page), page) : [];
  return [...own, ...texts(node.props.children, page)];
}

function find(node: ReactNode, match: (e: ReactElement<Props>) => boolean): ReactElement<Props>[] {
  if (Array.isArray(node)) return node.flatMap((n) => find(n, match));
  if (!isValidElement<Props>(node)) return [];
  return [...(match(node) ? [node] : []), ...find(node.props.children, match)];
}

const pagesOf = (input: TeacherFormDocumentInput) => children((TeacherFormPdfDocument({ data: input }).props as { children?: ReactNode }).children).filter((e) => e.type === Page);
const pageTexts = (input: TeacherFormDocumentInput) => pagesOf(input).map((page, i) => texts(page, { pageNumber: i + 1, totalPages: 99 }));
const pageElements = (input: TeacherFormDocumentInput) => pagesOf(input);
/** The numbers of the incident rows of a page: the first text of each fixed-height row. */
const rowNumbersOf = (page: ReactElement<Props>) =>
  find(page, (e) => e.type === View && e.props.style?.height === LOG_ROW_HEIGHT).map((row) => texts(row)[0]);

describe('pages of the teacher form', () => {
  it.each([
    { rowCount: 8, behaviors: 2, pages: 5, example: 'on the sheet' },
    { rowCount: 3, behaviors: 2, pages: 3, example: 'on the sheet' },
    { rowCount: 1, behaviors: 1, pages: 2, example: 'on the sheet' },
    { rowCount: 0, behaviors: 3, pages: 1, example: 'on the sheet' },
    { rowCount: 16, behaviors: 3, pages: 9, example: 'on the sheet' },
    { rowCount: 8, behaviors: 4, pages: 6, example: 'on its own page' },
    { rowCount: 5, behaviors: 5, pages: 5, example: 'on its own page' },
  ])('$rowCount rows, $behaviors behaviours: $pages pages, the example $example', ({ rowCount, behaviors, pages, example }) => {
    const all = pageTexts({ snapshot: formSnapshotFixture({ rowCount, behaviors }) });
    expect(all).toHaveLength(pages);
    expect(all[0]).toContain('Reference sheet: keep this with the log');
    const exampleAt = all.findIndex((p) => p.includes('Example from a different student: how a filled-in row looks'));
    expect(exampleAt).toBe(example === 'on the sheet' ? 0 : 1);
    const logPages = pageElements({ snapshot: formSnapshotFixture({ rowCount, behaviors }) }).filter((p) => texts(p)[2] === 'Log');
    expect(logPages).toHaveLength(Math.ceil(rowCount / 2));
    // Two rows to a page, numbered on from page to page, none past the row count.
    expect(logPages.flatMap(rowNumbersOf)).toEqual(Array.from({ length: rowCount }, (_, i) => String(i + 1)));
  });

  it('puts row 3 alone on the second log page of a three-row form', () => {
    const logPages = pageElements({ snapshot: formSnapshotFixture({ rowCount: 3 }) }).slice(1);
    expect(logPages.map(rowNumbersOf)).toEqual([['1', '2'], ['3']]);
  });
});

describe('what the form says', () => {
  it('names the student, the teacher, the dates and the behaviours with their definitions on the reference sheet', () => {
    const [sheet] = pageTexts({ snapshot: formSnapshotFixture({ behaviors: 2 }) });
    for (const text of [
      'Corvane',
      'Behavior incident log',
      'Jordan Avery',
      'Ms. Rivera',
      '3',
      'Lincoln Elementary',
      'Mon, Oct 20 to Fri, Oct 24',
      'Mon, Oct 27',
      'I saw none of these behaviors during these dates',
      'Behaviors to log',
      'Calling out',
      'Leaves the assigned seat without permission for more than 3 seconds.',
      'How to use the log',
      'Tick every behavior that was part of the incident, using its number on this sheet. Then write a few words on what it looked like.',
      'Write what you saw and heard, not why you think it happened. If you are unsure, write your best observation and "unsure".',
      'Teacher observation log. Not a formal assessment instrument. Confidential educational record.',
      'Page 1 of 99',
    ]) {
      expect(sheet).toContain(text);
    }
    expect(sheet).not.toContain('Return by Mon, Oct 27');
  });

  it('prints a log page with the form’s own options, nothing ticked, and the return date in the footer', () => {
    const snapshot = formSnapshotFixture({ rowCount: 2, behaviors: 2 });
    const document = TeacherFormPdfDocument({ data: { snapshot } });
    const logPage = pagesOf({ snapshot })[1];
    const words = texts(logPage);
    expect(words.slice(0, 3)).toEqual(['Corvane', 'Behavior incident log', 'Log']);
    for (const item of [...snapshot.setting, ...snapshot.antecedents, ...snapshot.consequences]) expect(words.filter((w) => w === item.label)).toHaveLength(2);
    expect(words.filter((w) => w === 'Which behavior?')).toHaveLength(2);
    expect(words).toContain('Tick every behavior that was part of it');
    expect(words).toContain('Return by Mon, Oct 27');
    expect(find(logPage, (e) => e.type === 'POLYLINE')).toHaveLength(0);
    expect(document.props.title).toBe('Behavior incident log - Jordan Avery');
  });

  it('leaves out the behaviour list when the form asks about one behaviour, and the example still shows two', () => {
    const [sheet, log] = pageTexts({ snapshot: formSnapshotFixture({ rowCount: 2, behaviors: 1 }) });
    expect(log).not.toContain('Which behavior?');
    expect(log).toContain('Describe what you saw');
    expect(log).not.toContain('Tick every behavior that was part of it');
    expect(sheet).toContain('Write a few words on what the behavior looked like.');
    // The example's own header keeps the many-behaviour hint and both behaviours.
    expect(sheet).toContain('Tick every behavior that was part of it');
    expect(sheet).toContain('Out of seat');
    expect(sheet).toContain('Called out "I know this!"');
  });

  it('fills the example in the same way whatever the form’s own lists are', () => {
    const [sheet] = pageTexts({ snapshot: formSnapshotFixture({ setting: [{ id: 'pe', label: 'PE' }], antecedents: [], consequences: [] }) });
    for (const text of ['Tue 10/21', '9:40', 'Whole group', 'Math', 'Given a task, direction or question', 'Asked the class a question', 'about the math page.', 'I said "Hands up, please."', 'Two students laughed.', 'No one responded to it']) {
      expect(sheet).toContain(text);
    }
    expect(sheet).not.toContain('PE');
    const ticks = find(pagesOf({ snapshot: formSnapshotFixture() })[0], (e) => e.type === 'POLYLINE');
    // Whole group, the task given, calling out, the correction and the peers' reaction.
    expect(ticks).toHaveLength(5);
  });

  it.each([
    { from: null, to: null, dates: '' },
    { from: '2025-10-21', to: null, dates: 'Tue, Oct 21 to ________' },
    { from: null, to: '2025-10-24', dates: '________ to Fri, Oct 24' },
    { from: '2025-10-21', to: '2025-10-24', dates: 'Tue, Oct 21 to Fri, Oct 24' },
    { from: 'next week', to: null, dates: 'next week to ________' },
  ])('words the dates $from to $to as "$dates"', ({ from, to, dates }) => {
    expect(formDatesText(from, to)).toBe(dates);
    const log = pageTexts({ snapshot: formSnapshotFixture({ dateFrom: from, dateTo: to, rowCount: 2 }) })[1];
    if (dates) expect(log).toContain(dates);
    else expect(log.filter((t) => t.includes('________') || /^\w{3}, \w{3} \d+ to /.test(t))).toEqual([]);
  });

  it('fills the highlighted column of a preview and nothing in a printed form', () => {
    const fills = (input: TeacherFormDocumentInput) =>
      find(pagesOf(input)[1], (e) => e.type === View && e.props.style?.backgroundColor === PREVIEW_HIGHLIGHT_FILL).map((e) => texts(e)[0]);
    const snapshot = formSnapshotFixture({ rowCount: 2 });
    expect(fills({ snapshot })).toEqual([]);
    // The header cell and the cell of each of the two rows.
    expect(fills({ snapshot, preview: { highlightColumn: 'consequences' } })).toEqual(['What did you or others do?', snapshot.consequences[0].label, snapshot.consequences[0].label]);
    expect(fills({ snapshot, preview: { highlightColumn: 'antecedents' } })[0]).toBe('Just before');
    expect(fills({ snapshot, preview: { highlightColumn: 'setting' } })[0]).toBe('Setting');
  });

  it('prints the page numbers the renderer gives', () => {
    const footer = find(pagesOf({ snapshot: formSnapshotFixture() })[0], (e) => e.type === Text && typeof e.props.render === 'function');
    expect(footer.map((e) => e.props.render!({ pageNumber: 3, totalPages: 5 }))).toEqual(['Page 3 of 5']);
    // A preview built with one log page of a longer form counts the whole form's pages.
    const preview = find(pagesOf({ snapshot: formSnapshotFixture({ rowCount: 2 }), preview: { pageTotal: 5 } })[1], (e) => e.type === Text && typeof e.props.render === 'function');
    expect(preview.map((e) => e.props.render!({ pageNumber: 2, totalPages: 2 }))).toEqual(['Page 2 of 5']);
  });
});

describe('dates and the file name', () => {
  it.each([
    ['2025-10-21', 'Tue, Oct 21'],
    ['2026-01-05', 'Mon, Jan 5'],
    ['Oct 21', 'Oct 21'],
    ['2025-02-30', '2025-02-30'],
  ])('prints %s as %s', (value, printed) => expect(formatFormDate(value)).toBe(printed));

  it.each([
    ['A/B: Test', 'Teacher Form - A B Test - 2025-10-06.pdf'],
    ['Jordan Avery', 'Teacher Form - Jordan Avery - 2025-10-06.pdf'],
    ['  Ana\t"Bea" <C>|D?*  ', 'Teacher Form - Ana Bea C D - 2025-10-06.pdf'],
    ['\\\u0007/', 'Teacher Form - student - 2025-10-06.pdf'],
  ])('names the file of %j %s', (name, file) => expect(teacherFormFileName(name, new Date(2025, 9, 6, 15, 30))).toBe(file));
});
