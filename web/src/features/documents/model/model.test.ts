// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { durationSession, frequencySession, resultsOf } from '../../exhibits/exhibitSessions.fixture';
import { exhibitRegistry } from '../../exhibits/registry';
import type { DocumentModel, EvalDocumentModel, EvalNodes, Exhibit, FigureExhibit, RasterFigure, RasterizeSvg, TableExhibit } from '../documentModel';
import { clockColumnsOf, layoutColumnWidths, narrowColumnsOf } from './columns';
import { buildExhibits, numberExhibits } from './exhibits';
import { buildDocumentFrame } from './frame';
import { resolveRasterFigures } from './raster';
import { composeWriteUpDocument, writeUpBodyOf } from './writeUp';

afterEach(() => vi.restoreAllMocks());

const context = {
  studentName: ' Ana Lee ',
  studentGrade: '4',
  studentSchool: '',
  studentTeacher: 'Ms. Ortiz',
  district: '  ',
  observerName: 'Jo Park',
  observerCredentials: 'NCSP',
  observerRole: '',
  reportDate: 'March 4, 2025',
};

describe('buildDocumentFrame', () => {
  it('builds the identity table, running head, signature and footer', () => {
    const frame = buildDocumentFrame({ title: 'Functional Behavior Assessment', right: [{ label: 'Sessions', value: ' Mar 1 ' }, { label: 'Empty', value: ' ' }] }, context);
    expect(frame).toEqual({
      title: 'Functional Behavior Assessment',
      mark: 'Confidential',
      identity: {
        left: [{ label: 'Student', value: 'Ana Lee' }, { label: 'Grade', value: '4' }, { label: 'Teacher', value: 'Ms. Ortiz' }],
        right: [{ label: 'Report date', value: 'March 4, 2025' }, { label: 'Sessions', value: 'Mar 1' }, { label: 'Observer', value: 'Jo Park, NCSP' }],
      },
      runningHead: { left: 'Ana Lee', right: 'Confidential' },
      signature: { name: 'Jo Park, NCSP' },
      footer: { pageNumber: [{ kind: 'text', text: 'Page ' }, { kind: 'field', field: 'pageNumber' }, { kind: 'text', text: ' of ' }, { kind: 'field', field: 'pageCount' }] },
    });
  });

  it.each([
    ['a role and a district', { observerRole: ' School psychologist ', district: ' North District ' }, { name: 'Jo Park, NCSP', role: 'School psychologist' }, 'North District', 'Evaluator'],
    ['credentials without a name', { observerName: ' ', observerCredentials: 'NCSP' }, null, undefined, undefined],
  ])('signs with %s', (_, changes, signature, letterhead, observerLabel) => {
    const frame = buildDocumentFrame({ title: 'T', observerLabel }, { ...context, ...changes });
    expect(frame.signature).toEqual(signature);
    expect(frame.letterhead).toBe(letterhead);
    expect(frame.identity.right.at(-1)?.label).toBe(signature ? (observerLabel ?? 'Observer') : 'Report date');
  });
});

describe('layoutColumnWidths', () => {
  const metrics = { containerWidth: 468, numericWidth: 60, labelWidthTarget: 120 };
  it.each([
    ['labels share the rest', 3, [1, 2], metrics, [], [], [348, 60, 60]],
    ['two labels split it', 4, [2, 3], metrics, [], [], [174, 174, 60, 60]],
    ['narrow and clock widths override numeric', 4, [1, 2, 3], { ...metrics, narrowWidth: 30, clockWidth: 50 }, [1, 2], [2], [328, 30, 50, 60]],
    ['narrow and clock default to the numeric width', 3, [], metrics, [0], [1], [60, 60, 348]],
    ['no flexible column', 2, [0, 1], metrics, [], [], [60, 60]],
    // 8 × 60 + 120 = 600 > 468: all scaled by 468 / 600.
    ['too wide for the page is scaled down', 9, [1, 2, 3, 4, 5, 6, 7, 8], metrics, [], [], [93.6, ...new Array(8).fill(46.8)]],
    // Minimums each column already meets change nothing.
    ['minimums met', 3, [1, 2], { ...metrics, minimums: [100, 50, 50] }, [], [], [348, 60, 60]],
    // The third column needs 90: the other two share the remaining 378 in proportion to their widths (348 : 60).
    ['a column short of its widest word takes it from the others', 3, [1, 2], { ...metrics, minimums: [100, 50, 90] }, [], [], [322.411765, 55.588235, 90]],
    // Two columns need 52 of the scaled 46.8: the other seven share the remaining 364 in proportion (93.6 : 46.8 …), none below its own minimum.
    ['minimums over the scaled widths', 9, [1, 2, 3, 4, 5, 6, 7, 8], { ...metrics, minimums: [80, 52, 52, 40, 40, 40, 40, 40, 40] }, [], [], [91, 52, 52, ...new Array(6).fill(45.5)]],
    // The label column's own minimum stops what it gives: it is held at 330, the second column takes the remaining 28.
    ['a column that would give too much is held at its minimum', 3, [1, 2], { ...metrics, minimums: [330, 20, 110] }, [], [], [330, 28, 110]],
    // More than the page holds: shares of the page in proportion to the minimums.
    ['minimums over the page', 2, [1], { ...metrics, minimums: [400, 200] }, [], [], [312, 156]],
  ])('%s', (_, count, numeric, m, narrow, clock, widths) => {
    const out = layoutColumnWidths(count, numeric, m, narrow, clock);
    expect(out.map((w) => Number(w.toFixed(6)))).toEqual(widths);
  });

  it('finds narrow and clock columns by their header', () => {
    const columns = ['#', 'Time', 'Time of day\nclock', ' Interval ', 'Timeline', 'Note', [{ kind: 'text' as const, text: 'Time', italic: false }]];
    expect(narrowColumnsOf(columns)).toEqual([0, 1, 2, 3, 6]);
    expect(clockColumnsOf(columns)).toEqual([1, 6]);
  });
});

const svg = (w: number, h: number) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}"><rect width="1" height="1"/></svg>`;
const figure = (id: string, parts: string[] | null, main = svg(720, 360)): FigureExhibit => ({
  kind: 'figure', sourceId: 'event-record', id, number: 0, label: '', noteLabel: '', title: [{ text: id, italic: false }], note: 'n', svg: main, ...(parts ? { printParts: parts } : {}),
});
const tableExhibit = (): TableExhibit => ({ kind: 'table', sourceId: 't', number: 0, label: '', noteLabel: '', title: 'T', note: '', columns: ['A'], rows: [['1']], numericColumns: [] });
const fakeRasterize = () => vi.fn<RasterizeSvg>(async (s, o) => new TextEncoder().encode(`${o.width}x${o.height}@${o.scale}${o.background}:${s.length}`));

describe('resolveRasterFigures', () => {
  it.each([
    ['720 × 360', 720, 360, 560, [468, 234]],
    ['400 × 800 in the PDF', 400, 800, 560, [280, 560]],
    ['400 × 800 in the Word document', 400, 800, 864, [432, 864]],
  ])('sizes a figure of %s', async (_, w, h, maxHeight, size) => {
    const rasterize = fakeRasterize();
    const model: DocumentModel = { frame: buildDocumentFrame({ title: 'T' }, context), body: [], exhibits: numberExhibits([figure('a', null, svg(w, h))]), appendix: [] };
    const { model: out, figuresOmitted } = await resolveRasterFigures(model, rasterize, 4, maxHeight);
    expect(figuresOmitted).toBe(0);
    const pic = out.exhibits[0] as RasterFigure;
    expect([pic.width, pic.height]).toEqual(size);
    expect(rasterize).toHaveBeenCalledWith(svg(w, h), { width: size[0], height: size[1], scale: 4, background: '#ffffff' });
  });

  it('prints print parts in place of the svg, the later ones as continued', async () => {
    const model: DocumentModel = { frame: buildDocumentFrame({ title: 'T' }, context), body: [], exhibits: numberExhibits([figure('a', [svg(720, 360), svg(720, 720)])]), appendix: [] };
    const { model: out } = await resolveRasterFigures(model, fakeRasterize());
    const pic = out.exhibits[0] as RasterFigure;
    expect([pic.width, pic.height, pic.id, pic.label]).toEqual([468, 234, 'a', 'Figure 1']);
    expect(pic.continued?.map((c) => [c.width, c.height])).toEqual([[468, 468]]);
    expect(new TextDecoder().decode(pic.png)).toMatch(/^468x234@2#ffffff:/);
  });

  it('leaves out unusable and failing figures, renumbers the rest and drops references to them', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = figure('broken', null, '<svg viewBox="0 0 0 10"></svg>');
    const failing = figure('failing', null, svg(10, 10));
    const kept = figure('kept', null);
    const exhibits = numberExhibits<Exhibit>([broken, tableExhibit(), failing, kept]);
    const nodes: EvalNodes = [
      { kind: 'summary', heading: 'S', blocks: [{ kind: 'figureRef', exhibitId: 'broken' }] },
      { kind: 'freeExhibits' },
      { kind: 'opening', blocks: [] },
      { kind: 'definitions', heading: 'D', items: [] },
      { kind: 'observations', heading: null, sections: [{ heading: 'O', blocks: [{ kind: 'figureRef', exhibitId: 'failing' }, { kind: 'figureRef', exhibitId: 'kept' }] }] },
    ];
    const model: EvalDocumentModel = { style: 'eval', frame: buildDocumentFrame({ title: 'T' }, context), nodes, exhibits, appendix: [] };
    const rasterize = vi.fn<RasterizeSvg>(async (s) => {
      if (s === failing.svg) throw new Error('boom');
      return new Uint8Array([1]);
    });
    const result = await resolveRasterFigures(model, rasterize, 2, 864);
    expect(result.figuresOmitted).toBe(2);
    expect(result.model.exhibits.map((e) => e.label)).toEqual(['Table 1', 'Figure 1']);
    expect(exhibits.map((e) => e.label)).toEqual(['Figure 1', 'Table 1', 'Figure 2', 'Figure 3']);
    const out = result.model as EvalDocumentModel<unknown>;
    expect(out.nodes[0].blocks).toEqual([]);
    expect(out.nodes[4].sections[0].blocks).toEqual([{ kind: 'figureRef', exhibitId: 'kept' }]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[docx] figure 1 "broken" has no usable svg, omitting', '[docx] figure 2 "failing" failed to rasterize, omitting:']);
  });
});

describe('exhibits', () => {
  it('leaves out a chart that fails to build, and the next figure takes its number', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const entry = exhibitRegistry.find((e) => e.id === 'duration-timeline');
    if (!entry || entry.kind !== 'chart') throw new Error('registry changed');
    vi.spyOn(entry, 'render').mockImplementation(() => {
      throw new Error('no room');
    });
    const session = resultsOf(durationSession());
    const exhibits = numberExhibits(buildExhibits(session, { figures: ['duration-timeline', 'activity-breakdown', 'session-measures'] }, 'single'));
    expect(exhibits.map((e) => [e.sourceId, e.label, e.noteLabel])).toEqual([['session-measures', 'Table 1', 'Note.']]);
    expect(error).toHaveBeenCalledWith('[document] exhibit "duration-timeline" failed, omitting:', expect.any(Error));
    const freq = resultsOf(frequencySession());
    const both = numberExhibits([...buildExhibits(session, { figures: ['duration-timeline'] }, 'session'), ...buildExhibits(freq, { figures: ['event-record', 'session-measures'] }, 'single')]);
    expect(both.map((e) => e.label)).toEqual(['Figure 1', 'Table 1']);
  });
});

describe('writeUpBodyOf', () => {
  const draft = JSON.stringify({ type: 'doc', content: [{ type: 'paragraph' }, { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'Summary' }] }, { type: 'bulletList', content: [{ type: 'listItem', content: [{ type: 'paragraph' }] }] }] });
  it.each([
    ['a draft as JSON text, empty blocks removed', { writeUpDraft: draft, writeUpPlainText: 'ignored' }, [{ kind: 'heading', level: 2, runs: [{ kind: 'text', text: 'Summary' }] }]],
    ['the nested write-up object', { writeUp: { writeUpDraft: JSON.parse(draft) }, writeUpPlainText: 'ignored' }, [{ kind: 'heading', level: 2, runs: [{ kind: 'text', text: 'Summary' }] }]],
    [
      'plain text when the draft does not parse',
      { writeUpDraft: '{broken', writeUpPlainText: 'First line\nsecond line\n\n \n\nNext' },
      [
        { kind: 'paragraph', runs: [{ kind: 'text', text: 'First line' }, { kind: 'break' }, { kind: 'text', text: 'second line' }] },
        { kind: 'paragraph', runs: [{ kind: 'text', text: 'Next' }] },
      ],
    ],
    ['plain text when the draft is not an object', { writeUpDraft: '"text"', writeUpPlainText: 'Only' }, [{ kind: 'paragraph', runs: [{ kind: 'text', text: 'Only' }] }]],
    ['nothing for an empty draft', { writeUpDraft: JSON.stringify({ type: 'doc', content: [{ type: 'paragraph' }] }), writeUpPlainText: 'stale' }, null],
    ['nothing without either', { writeUpPlainText: ' \n ' }, null],
  ])('reads %s', (_, record, expected) => {
    expect(writeUpBodyOf(record)).toEqual(expected);
  });
});

describe('composeWriteUpDocument', () => {
  const doc = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Body' }] }] };
  it('composes the frame, body and the write-up default exhibits, numbered', () => {
    const model = composeWriteUpDocument({ ...context, title: 'Write-Up', doc, figureInput: resultsOf(frequencySession()) });
    expect(model.frame.title).toBe('Write-Up');
    expect(model.body).toEqual([{ kind: 'paragraph', runs: [{ kind: 'text', text: 'Body' }] }]);
    // The event record is offered on a write-up but not chosen by default.
    expect(model.exhibits).toEqual([]);
    expect(model.appendix).toEqual([]);
  });

  it('builds the chosen exhibits in the order given', () => {
    const model = composeWriteUpDocument({ ...context, title: 'Write-Up', doc, figureInput: resultsOf(frequencySession()), figures: ['event-record', 'session-measures'] });
    expect(model.exhibits.map((e) => [e.sourceId, e.label])).toEqual([['event-record', 'Figure 1']]);
  });
});
