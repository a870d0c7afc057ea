// @vitest-environment node
// The layout thread as the page sees it: nothing is sent before the thread
// has loaded, each answer settles its own request, a failed layout rejects
// with the thread's reason, and a thread that cannot load hands its work to
// the page. A stand-in Worker answers when the test says; the thread's own
// script runs in the browser test.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { RasterDocumentModel } from '../documentModel';
import type { LayoutJob, LayoutRequest } from './pdfLayout.worker';
import { onePageModel } from './pdfFixtures';

class StandInWorker {
  static all: StandInWorker[] = [];
  sent: LayoutRequest[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault: () => void }) => void) | null = null;
  terminated = false;
  constructor() {
    StandInWorker.all.push(this);
  }
  postMessage(message: LayoutRequest) {
    this.sent.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data });
  }
}

const model = (title: string) => ({ ...onePageModel(), frame: { ...onePageModel().frame, title } }) as RasterDocumentModel;
const titles = (request: LayoutRequest) => (request as LayoutJob).models.map((m) => m.frame.title);

beforeEach(() => {
  StandInWorker.all = [];
  vi.resetModules();
  vi.stubGlobal('Worker', StandInWorker);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock('@react-pdf/renderer');
  vi.doUnmock('./PdfDocument');
});

describe('the PDF layout thread', () => {
  test('waits for the thread to load, then settles each request by its own answer', async () => {
    const { layOutPdf } = await import('./pdfLayoutThread');
    const first = layOutPdf([model('A')], true);
    const second = layOutPdf([model('B'), model('C')], false);
    const [thread] = StandInWorker.all;
    expect(StandInWorker.all).toHaveLength(1);
    expect(thread.sent).toEqual([]);
    thread.answer({ ready: true });
    expect(thread.sent.map(titles)).toEqual([['A'], ['B', 'C']]);
    expect(thread.sent.map((r) => (r as LayoutJob).previewOutline)).toEqual([true, false]);
    // Answered out of order: each goes to its own request.
    thread.answer({ id: thread.sent[1].id, bytes: new TextEncoder().encode('%PDF second').buffer });
    thread.answer({ id: thread.sent[0].id, error: 'layout failed: no room' });
    const made = await second;
    expect(made.blob.type).toBe('application/pdf');
    expect(await made.blob.text()).toBe('%PDF second');
    // No outline was asked for: the file as exported is that file.
    expect(made.exported).toBe(made.blob);
    await expect(first).rejects.toThrow('layout failed: no room');
    // A later request goes straight to the loaded thread; with the outline, the answer carries the file as exported too.
    const outlined = layOutPdf([model('D')], true);
    expect(thread.sent.map(titles).at(-1)).toEqual(['D']);
    const encode = (text: string) => new TextEncoder().encode(text).buffer;
    thread.answer({ id: thread.sent.at(-1)!.id, bytes: encode('%PDF with outline'), exported: encode('%PDF as exported') });
    const files = await outlined;
    expect(await files.blob.text()).toBe('%PDF with outline');
    expect(files.exported.type).toBe('application/pdf');
    expect(await files.exported.text()).toBe('%PDF as exported');
  });

  test('a thread that cannot load hands what it owed to the page, and later work stays on the page', async () => {
    vi.doMock('@react-pdf/renderer', () => ({ pdf: (tree: { title: string }) => ({ toBlob: async () => new Blob([`page: ${tree.title}`]) }) }));
    vi.doMock('./PdfDocument', () => ({ buildPdfDocument: (models: RasterDocumentModel[]) => ({ title: models.map((m) => m.frame.title).join('+') }) }));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { layOutPdf } = await import('./pdfLayoutThread');
    const owed = layOutPdf([model('A')], false);
    const [thread] = StandInWorker.all;
    thread.onerror?.({ message: 'refused by policy', preventDefault: () => {} });
    expect(thread.terminated).toBe(true);
    expect(await (await owed).blob.text()).toBe('page: A');
    expect(await (await layOutPdf([model('B')], false)).blob.text()).toBe('page: B');
    expect(StandInWorker.all).toHaveLength(1);
    expect(errors).toHaveBeenCalledOnce();
    errors.mockRestore();
  });
});
