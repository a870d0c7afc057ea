// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { BodyBlock, ListBlock, TableBlock } from '../documentModel';
import { columnShares, docToBody, listMarker, orderedMarker } from './docToBody';

type N = Record<string, unknown>;
const doc = (...content: N[]) => ({ type: 'doc', content });
const text = (t: string, ...marks: N[]): N => (marks.length ? { type: 'text', text: t, marks } : { type: 'text', text: t });
const p = (...content: N[]): N => ({ type: 'paragraph', content });
const h = (level: number, ...content: N[]): N => ({ type: 'heading', attrs: { level }, content });
const cell = (type: 'tableCell' | 'tableHeader', attrs: N = {}, ...content: N[]): N => ({ type, attrs, content: content.length ? content : [p(text('x'))] });
const row = (...cells: N[]): N => ({ type: 'tableRow', content: cells });
const table = (...rows: N[]): N => ({ type: 'table', content: rows });
const run = (t: string, flags: N = {}) => ({ kind: 'text' as const, text: t, ...flags });

describe('docToBody', () => {
  it.each<[string, N, BodyBlock[]]>([
    ['two empty paragraphs around a level-1 heading', doc(p(), h(1, text('Results')), p(text('  '))), [{ kind: 'heading', level: 2, runs: [run('Results')] }]],
    ['a level-4 heading', doc(h(4, text('Detail'))), [{ kind: 'heading', level: 3, runs: [run('Detail')] }]],
    ['a level-3 heading', doc(h(3, text('Detail'))), [{ kind: 'heading', level: 3, runs: [run('Detail')] }]],
    [
      'an empty heading inside the text',
      doc(p(text('a')), h(2), p(text('b'))),
      [{ kind: 'paragraph', runs: [run('a')] }, { kind: 'paragraph', runs: [] }, { kind: 'paragraph', runs: [run('b')] }],
    ],
    ['an empty heading at the end', doc(p(text('a')), h(2, text(' '))), [{ kind: 'paragraph', runs: [run('a')] }]],
    [
      'marks as flags, citations ignored',
      doc(p(text('b', { type: 'bold' }, { type: 'citation', attrs: {} }), text('iu', { type: 'italic' }, { type: 'underline' }), text('s', { type: 'strike' }, { type: 'trackedInsertMark' }))),
      [{ kind: 'paragraph', runs: [run('b', { bold: true }), run('iu', { italic: true, underline: true }), run('s', { strike: true })] }],
    ],
    [
      'hard breaks and line breaks inside text',
      doc(p(text('one'), { type: 'hardBreak' }, text('two\n\nthree'), text(''))),
      [{ kind: 'paragraph', runs: [run('one'), { kind: 'break' }, run('two'), { kind: 'break' }, { kind: 'break' }, run('three')] }],
    ],
    [
      'links: a file target dropped, a phone target kept',
      doc(p(text('file', { type: 'link', attrs: { href: 'file:///tmp/x' } }), text('call', { type: 'link', attrs: { href: ' TEL:5550100 ' } }))),
      [{ kind: 'paragraph', runs: [run('file'), run('call', { href: 'TEL:5550100' })] }],
    ],
    [
      'javascript and https links',
      doc(p(text('x', { type: 'link', attrs: { href: 'javascript:alert(1)' } }), text('y', { type: 'link', attrs: { href: 'https://example.org' } }))),
      [{ kind: 'paragraph', runs: [run('x'), run('y', { href: 'https://example.org' })] }],
    ],
  ])('%s', (_, input, expected) => {
    expect(docToBody(input)).toEqual(expected);
  });

  it('makes a paragraph directly above a table its caption, and no other', () => {
    const blocks = docToBody(doc(p(text('Intro')), p(text('Table of times')), table(row(cell('tableCell'))), p(), table(row(cell('tableCell')))));
    expect(blocks.map((b) => [b.kind, b.kind === 'paragraph' ? (b.caption ?? false) : null])).toEqual([
      ['paragraph', false],
      ['paragraph', true],
      ['table', null],
      ['paragraph', false],
      ['table', null],
    ]);
  });

  it('converts lists with their start, numbering and nested items', () => {
    const item = (...content: N[]): N => ({ type: 'listItem', content });
    const blocks = docToBody(
      doc(
        { type: 'orderedList', attrs: { start: 4, type: 'I' }, content: [item(p(text('four'))), item(p(text('five')), { type: 'bulletList', content: [item(p(text('deep')))] })] },
        { type: 'orderedList', attrs: { start: 1, type: '1' }, content: [item(p(text('one')))] },
        { type: 'orderedList', attrs: { start: Number.NaN, type: 'q' }, content: [item(p(text('one')))] },
      ),
    );
    const [roman, decimal, odd] = blocks as ListBlock[];
    expect(roman).toMatchObject({ kind: 'list', ordered: true, start: 4, numbering: 'upper-roman' });
    expect(roman.items[1].blocks[1]).toEqual({ kind: 'list', ordered: false, items: [{ blocks: [{ kind: 'paragraph', runs: [run('deep')] }] }] });
    expect(roman.items.map((_, i) => listMarker(roman, i, 0)).concat(listMarker(roman, 2, 0))).toEqual(['IV.', 'V.', 'VI.']);
    for (const plain of [decimal, odd]) {
      expect(plain).toEqual({ kind: 'list', ordered: true, items: [{ blocks: [{ kind: 'paragraph', runs: [run('one')] }] }] });
    }
  });

  it.each([
    ['an image', doc({ type: 'image', attrs: { src: 'x.png' } }), 'docToBody: unmapped editor node "image"'],
    ['a list item outside a list', doc({ type: 'listItem', content: [] }), 'docToBody: unmapped editor node "listItem"'],
    ['an inline mention', doc(p({ type: 'mention', attrs: {} })), 'docToBody: unmapped editor node "mention"'],
    ['a highlight mark', doc(p(text('x', { type: 'highlight' }))), 'docToBody: unmapped mark "highlight"'],
    ['a node without a type', doc({ content: [] }), 'docToBody: unmapped editor node "undefined"'],
  ])('fails on %s', (_, input, message) => {
    expect(() => docToBody(input)).toThrow(message);
  });
});

describe('list markers', () => {
  it.each([
    [1, 'lower-alpha', 'a.'],
    [26, 'lower-alpha', 'z.'],
    [27, 'lower-alpha', 'aa.'],
    [28, 'upper-alpha', 'AB.'],
    [702, 'lower-alpha', 'zz.'],
    [703, 'lower-alpha', 'aaa.'],
    [1994, 'lower-roman', 'mcmxciv.'],
    [49, 'upper-roman', 'XLIX.'],
    [7, undefined, '7.'],
    [0, 'upper-roman', '0.'],
  ] as const)('%i in %s reads %s', (n, numbering, marker) => {
    expect(orderedMarker(n, numbering)).toBe(marker);
  });

  it('cycles the bullets by depth', () => {
    expect([0, 1, 2, 3].map((d) => listMarker({ ordered: false }, 0, d))).toEqual(['•', '◦', '▪', '•']);
  });
});

describe('table grid', () => {
  const gridOf = (t: N) => (docToBody(doc(t))[0] as TableBlock).grid;

  it('places cells around row spans and reads spans, header flags, alignment and day starts', () => {
    const grid = gridOf(
      table(
        row(cell('tableHeader', { rowspan: 2 }), cell('tableHeader', { colspan: 2, textAlign: 'center' })),
        { type: 'tableRow', attrs: { dayStart: true }, content: [cell('tableCell', { align: 'right' }), cell('tableCell', { textAlign: 'justify' })] },
        row(cell('tableCell', { rowspan: 9, colspan: 0 }), cell('tableCell'), cell('tableCell')),
      ),
    );
    expect(grid.rows.map((r) => r.cells.map((c) => [c.column, c.colspan, c.rowspan, c.header, c.align ?? '-']))).toEqual([
      [[0, 1, 2, true, '-'], [1, 2, 1, true, 'center']],
      [[1, 1, 1, false, 'right'], [2, 1, 1, false, '-']],
      [[0, 1, 1, false, '-'], [1, 1, 1, false, '-'], [2, 1, 1, false, '-']],
    ]);
    expect(grid.rows.map((r) => r.dayStart ?? false)).toEqual([false, true, false]);
    // The header cell spanning into row 2 reaches past the single all-header row.
    expect(grid.headerRowCount).toBe(0);
    expect(grid.columnWidths).toHaveLength(3);
  });

  it.each([
    ['two leading header rows', [['tableHeader', 'tableHeader'], ['tableHeader', 'tableHeader'], ['tableCell', 'tableCell']], 2],
    ['a mixed first row', [['tableHeader', 'tableCell'], ['tableCell', 'tableCell']], 0],
    ['header rows only', [['tableHeader']], 1],
  ])('counts %s', (_, kinds, count) => {
    expect(gridOf(table(...kinds.map((k) => row(...k.map((type) => cell(type as 'tableCell')))))).headerRowCount).toBe(count);
  });

  it('drops the header count when a header cell spans three rows of a four-row table', () => {
    const grid = gridOf(
      table(row(cell('tableHeader', { rowspan: 3 }), cell('tableHeader')), row(cell('tableCell')), row(cell('tableCell')), row(cell('tableCell'), cell('tableCell'))),
    );
    expect(grid.headerRowCount).toBe(0);
  });

  it('reads column widths from colwidth, by position inside a spanning cell', () => {
    const grid = gridOf(table(row(cell('tableCell', { colspan: 2, colwidth: [400, 0] }), cell('tableCell', { colwidth: [20] })), row(cell('tableCell'), cell('tableCell', { colwidth: [20] }), cell('tableCell'))));
    expect(grid.columnWidths.map((w) => Number(w.toFixed(4)))).toEqual([0.88, 0.06, 0.06]);
  });

  it.each([
    ['17 columns get equal shares', new Array(17).fill(100).map((w, i) => (i === 0 ? 1000 : w)), new Array(17).fill(1 / 17)],
    ['widths 400, 20, 20 pin the narrow two', [400, 20, 20], [0.88, 0.06, 0.06]],
    ['no known widths share equally', [null, null, null, null], [0.25, 0.25, 0.25, 0.25]],
    ['a missing width takes the mean of the known', [100, null, 300], [1 / 6, 1 / 3, 0.5]],
    ['pinning cascades', [1000, 60, 30, 10], [0.82, 0.06, 0.06, 0.06]],
    ['no columns', [], []],
  ])('%s', (_, widths, shares) => {
    const out = columnShares(widths);
    expect(out.map((w) => Number(w.toFixed(6)))).toEqual(shares.map((w) => Number(w.toFixed(6))));
    if (out.length > 0) expect(out.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
  });
});
