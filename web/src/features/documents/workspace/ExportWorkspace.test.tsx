// The export workspace with its preview built by a stand-in: the rail's
// choices change the preview request, sections take their rows and options
// with them, the preview is built once per burst of changes, and the Export
// menu hands the request over and closes. PDF.js stands in with a viewer of
// one blank page and no outline.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  PDFWorker: class {
    port = null;
  },
  getDocument: () => ({
    promise: Promise.resolve({
      numPages: 1,
      getPage: async () => ({
        view: [0, 0, 612, 792],
        getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
        render: () => ({ promise: Promise.resolve(), cancel: () => {} }),
      }),
      getOutline: async () => [],
    }),
    destroy: async () => {},
  }),
}));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: 'worker.js' }));

import type { EvalDocumentModel } from '../documentModel';
import type { ExhibitOption, PreviewResult } from '../export/orchestration';
import { ExportWorkspace, type ExportWorkspaceProps } from './ExportWorkspace';
import type { EvalPreviewRequest, PreviewRequest } from './workspaceState';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const OPTIONS: ExhibitOption[] = [
  { id: 'eval-summary-table', title: 'Observation summary', defaultSelected: true, documentTypes: ['eval'], kind: 'table', ownerSection: 'summary', span: 'document' },
  { id: 'sessions-chart', title: 'Cross-session comparison', defaultSelected: true, documentTypes: ['eval'], kind: 'chart', ownerSection: 'summary', span: 'document' },
  { id: 'abc-contingency-table', title: 'ABC contingency table', defaultSelected: true, documentTypes: ['eval'], kind: 'table', count: 2 },
  { id: 'event-record', title: 'Event record', defaultSelected: false, documentTypes: ['eval'], kind: 'chart', count: 1 },
];
const OBSERVATIONS = [
  { id: 's1', date: 'Oct 1, 9:00 AM', setting: 'Math' },
  { id: 's2', date: 'Oct 8, 9:00 AM', setting: 'Reading' },
];

const MODEL = {
  style: 'eval',
  frame: {} as EvalDocumentModel['frame'],
  nodes: [
    { kind: 'summary', heading: 'Summary Across Observations', blocks: [{ kind: 'prose', text: 'Levels were similar.' }] },
    { kind: 'freeExhibits' },
    { kind: 'opening', blocks: [] },
    { kind: 'definitions', heading: 'Operational definitions', items: [] },
    { kind: 'observations', heading: 'Individual Observations', sections: [{ heading: 'Observation 1', blocks: [] }] },
  ],
  exhibits: [],
  appendix: [],
} as unknown as EvalDocumentModel;

function setup(overrides: Partial<ExportWorkspaceProps> = {}) {
  const requests: PreviewRequest[] = [];
  const buildPreview = vi.fn(async (request: PreviewRequest): Promise<PreviewResult> => {
    requests.push(request);
    return { blob: new Blob(['%PDF']), figuresOmitted: 0, model: MODEL };
  });
  const onExport = vi.fn();
  const onOpenChange = vi.fn();
  const onObservationsChange = vi.fn();
  const props: ExportWorkspaceProps = {
    open: true,
    onOpenChange,
    backLabel: 'Avery Lin',
    mode: 'session',
    scope: 'evaluation',
    observations: OBSERVATIONS,
    figureOptions: OPTIONS,
    buildPreview,
    onExport,
    onObservationsChange,
    contentRevision: 'a',
    ...overrides,
  };
  const view = render(<ExportWorkspace {...props} />);
  const last = () => requests.at(-1) as EvalPreviewRequest;
  return { view, props, requests, buildPreview, onExport, onOpenChange, onObservationsChange, last };
}

const rail = () => screen.getByRole('navigation', { name: 'Document contents' });
const box = (name: string | RegExp) => within(rail()).getByRole('checkbox', { name });

describe('ExportWorkspace', () => {
  test('opens on every section, the appendix and the default options, titled with the back label', async () => {
    const { last, buildPreview } = setup();
    expect(screen.getByRole('heading', { name: 'Export document · Avery Lin' })).toBeTruthy();
    await waitFor(() => expect(buildPreview).toHaveBeenCalledTimes(1));
    expect(last()).toEqual({
      documentType: 'eval',
      scope: 'evaluation',
      figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table'],
      includeAppendix: true,
      sections: { summary: true, methods: true, definitions: true, sessionResults: true },
      revision: 'a',
    });
    expect(box(/^Event record/).getAttribute('aria-checked') ?? (box(/^Event record/) as HTMLInputElement).checked).toBe(false);
  });

  test('a section turned off takes its own options with it and leaves the others alone', async () => {
    const { last, buildPreview } = setup();
    await waitFor(() => expect(buildPreview).toHaveBeenCalledTimes(1));
    // The user unchecks the chart, then turns the summary off: the chart goes back to its default.
    fireEvent.click(box(/^Cross-session comparison/));
    fireEvent.click(box(/^Cross-session summary/));
    expect(within(rail()).getAllByText('Turn on Cross-session summary to include it.')).toHaveLength(2);
    await waitFor(() => expect(buildPreview).toHaveBeenCalledTimes(2));
    expect(last().sections.summary).toBe(false);
    expect(last().figures).toEqual(['abc-contingency-table']);
    fireEvent.click(box(/^Cross-session summary/));
    await waitFor(() => expect(last().figures).toEqual(['eval-summary-table', 'sessions-chart', 'abc-contingency-table']));
  });

  test('unchecking Session results removes its observation rows and keeps the other exhibits', async () => {
    const { last, buildPreview } = setup();
    await waitFor(() => expect(buildPreview).toHaveBeenCalled());
    expect(within(rail()).getByText('Observation 1 · Oct 1, 9:00 AM')).toBeTruthy();
    expect(within(rail()).getByText('Observation 2 · Oct 8, 9:00 AM')).toBeTruthy();
    fireEvent.click(box(/^Session results/));
    expect(within(rail()).queryByText(/^Observation 1 ·/)).toBeNull();
    await waitFor(() => expect(last().sections.sessionResults).toBe(false));
    expect(last().figures).toEqual(['eval-summary-table', 'sessions-chart', 'abc-contingency-table']);
    expect((box(/^ABC contingency table/) as HTMLInputElement).checked).toBe(true);
  });

  test('the last checked observation cannot be unchecked, and a one-observation document says what it lacks', async () => {
    const { onObservationsChange } = setup();
    fireEvent.click(box(/^Oct 8, 9:00 AM/));
    expect(onObservationsChange).toHaveBeenLastCalledWith(['s1']);
    const lastOne = box(/^Oct 1, 9:00 AM/) as HTMLInputElement;
    expect(lastOne.disabled).toBe(true);
    expect(within(rail()).getByText('An export needs at least one observation.')).toBeTruthy();
    fireEvent.click(lastOne);
    expect(onObservationsChange).toHaveBeenCalledTimes(1);
    // Summary, methods and the document-wide exhibits are not in a one-observation document.
    expect(within(rail()).getAllByText('Not available in a one-observation document.')).toHaveLength(4);
    expect((box(/^Cross-session summary/) as HTMLInputElement).disabled).toBe(true);
  });

  test('changes within 300 ms build one preview, and a new revision of the content builds again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const { buildPreview, last, view, props } = setup();
    await act(async () => vi.advanceTimersByTime(300));
    expect(buildPreview).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1000));
    fireEvent.click(box(/^Appendix/));
    await act(async () => vi.advanceTimersByTime(150));
    fireEvent.click(box(/^Operational definitions/));
    await act(async () => vi.advanceTimersByTime(299));
    expect(buildPreview).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(buildPreview).toHaveBeenCalledTimes(2);
    expect(last()).toMatchObject({ includeAppendix: false, sections: { definitions: false } });
    await act(async () => vi.advanceTimersByTime(1000));
    view.rerender(<ExportWorkspace {...props} contentRevision="b" />);
    await act(async () => vi.advanceTimersByTime(300));
    expect(buildPreview).toHaveBeenCalledTimes(3);
    expect(last().revision).toBe('b');
  });

  test('opening builds at once, and once the options are read, with their defaults', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const { buildPreview, requests, view, props } = setup({ figureOptions: [], optionsLoading: true });
    await act(async () => vi.advanceTimersByTime(1000));
    // No document without its figures while the options are still being read.
    expect(buildPreview).not.toHaveBeenCalled();
    expect(document.querySelector('.cv-dp')?.getAttribute('data-status')).toBe('building');
    view.rerender(<ExportWorkspace {...props} figureOptions={OPTIONS} optionsLoading={false} />);
    await act(async () => vi.advanceTimersByTime(0));
    expect(buildPreview).toHaveBeenCalledTimes(1);
    expect(requests[0]).toMatchObject({ figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table'] });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(buildPreview).toHaveBeenCalledTimes(1);
  });

  test('a change says the preview is building while it waits to be built', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const { buildPreview } = setup();
    await act(async () => vi.advanceTimersByTime(0));
    expect(buildPreview).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1000));
    const status = () => document.querySelector('.cv-dp')?.getAttribute('data-status');
    expect(status()).toBe('ready');
    fireEvent.click(box(/^Appendix/));
    expect(status()).toBe('building');
    await act(async () => vi.advanceTimersByTime(300));
    expect(buildPreview).toHaveBeenCalledTimes(2);
    await act(async () => vi.advanceTimersByTime(0));
    expect(status()).toBe('ready');
  });

  test.each([
    ['Word document', 'docx'],
    ['PDF', 'pdf'],
  ])('choosing %s in the Export menu hands over the request and closes', async (item, format) => {
    const { onExport, onOpenChange } = setup();
    fireEvent.click(box(/^Appendix/));
    fireEvent.pointerDown(screen.getByRole('button', { name: 'Export ▾' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
    const menuItem = await screen.findByRole('menuitem', { name: new RegExp(`^${item}`) });
    expect(menuItem.textContent).toContain(format === 'pdf' ? 'Matches the preview' : 'Layout may differ slightly from the preview');
    fireEvent.click(menuItem);
    expect(onExport).toHaveBeenCalledWith({
      documentType: 'eval',
      scope: 'evaluation',
      format,
      figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table'],
      includeAppendix: false,
      sections: { summary: true, methods: true, definitions: true, sessionResults: true },
    });
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  test('a write-up shows no document sections and asks for its figures only', async () => {
    const { last, buildPreview } = setup({ mode: 'writeup', scope: 'session', observations: OBSERVATIONS.slice(0, 1), figureOptions: [{ ...OPTIONS[2], documentTypes: ['report'] }] });
    await waitFor(() => expect(buildPreview).toHaveBeenCalled());
    expect(within(rail()).queryByRole('heading', { name: 'Document' })).toBeNull();
    expect(last() as PreviewRequest).toEqual({ documentType: 'report', figures: ['abc-contingency-table'], includeAppendix: false, revision: 'a' });
  });

  test('a failed build says so with its reason and builds again on Try again', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    const buildPreview = vi.fn(async (): Promise<PreviewResult> => {
      if (fail) throw new Error('Layout ran out of pages');
      return { blob: new Blob(['%PDF']), figuresOmitted: 0, model: MODEL };
    });
    setup({ buildPreview });
    expect(await screen.findByText('Couldn’t build the preview.')).toBeTruthy();
    expect(screen.getByText('Layout ran out of pages')).toBeTruthy();
    // The failure is logged by an effect of the failed state, which can run after its text shows.
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Document preview build failed:', 'Layout ran out of pages'));
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(buildPreview).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(screen.queryByText('Couldn’t build the preview.')).toBeNull());
    expect(screen.getByText('1 page')).toBeTruthy();
    errors.mockRestore();
  });
});
