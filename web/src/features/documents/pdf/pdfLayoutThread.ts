// Where a report's PDF is laid out: on a thread of its own when the web view
// gives one, so typing and scrolling never wait for a long report; on the
// page's thread otherwise (and under Node). A thread that cannot start is
// given up once, and what it owed is laid out on the page.
import type { RasterDocumentModel } from '../documentModel';
import type { SupplyPictures } from './pdfFiles';
import type { LayoutAnswer, LayoutJob, LayoutRequest } from './pdfLayout.worker';

/** The file asked for, and the file as exported from the same layout (the same file when no outline was asked for). */
export interface LaidOutPdf {
  blob: Blob;
  exported: Blob;
}

interface Job {
  request: LayoutJob;
  /** Settles a request for the first pages alone. */
  resolveFirstPages?: (blob: Blob | null) => void;
  /** Gives a request for the first pages the drawings it needs. */
  supply?: SupplyPictures;
  resolve: (files: LaidOutPdf) => void;
  reject: (error: Error) => void;
}

const pdfBlob = (bytes: BlobPart) => new Blob([bytes], { type: 'application/pdf' });

function laidOut(bytes: BlobPart, exported?: BlobPart): LaidOutPdf {
  const blob = pdfBlob(bytes);
  return { blob, exported: exported === undefined ? blob : pdfBlob(exported) };
}

let thread: { worker: Worker; ready: boolean; waiting: Job[]; sent: Map<number, Job> } | null = null;
let refused = typeof Worker === 'undefined';
let nextId = 0;

async function layOutOnPage(models: RasterDocumentModel[], previewOutline: boolean): Promise<LaidOutPdf> {
  const { writePdfFiles } = await import('./pdfFiles');
  const files = await writePdfFiles(models, previewOutline);
  return files.outlined ? laidOut(files.outlined as BlobPart, files.plain as BlobPart) : laidOut(files.plain as BlobPart);
}

function runOnPage(job: Job) {
  const { firstPages, models, previewOutline } = job.request;
  if (firstPages) {
    void import('./pdfFiles')
      .then(({ writeFirstPages }) => writeFirstPages(models, job.supply))
      .catch(() => null)
      .then((head) => job.resolveFirstPages?.(head ? pdfBlob(head as BlobPart) : null));
    return;
  }
  layOutOnPage(models, previewOutline).then(job.resolve, job.reject);
}

function refuse(reason: unknown) {
  if (refused) return;
  refused = true;
  console.error('[document] the PDF layout thread could not start; laying out on the page:', reason);
  if (!thread) return;
  thread.worker.terminate();
  for (const job of [...thread.sent.values(), ...thread.waiting]) runOnPage(job);
  thread = null;
}

function send(job: Job) {
  if (!thread) return runOnPage(job);
  thread.sent.set(job.request.id, job);
  thread.worker.postMessage(job.request);
}

function startThread() {
  try {
    const worker = new Worker(new URL('./pdfLayout.worker.ts', import.meta.url), { type: 'module' });
    const started = { worker, ready: false, waiting: [] as Job[], sent: new Map<number, Job>() };
    worker.onmessage = (event: MessageEvent<LayoutAnswer>) => {
      const answer = event.data;
      if ('ready' in answer) {
        started.ready = true;
        for (const job of started.waiting.splice(0)) send(job);
        return;
      }
      const job = started.sent.get(answer.id);
      if (!job) return;
      if ('needs' in answer) {
        // Copied, not handed over: the whole file is laid out with the same drawings.
        const asked = job.supply ? job.supply(answer.needs).catch(() => null) : Promise.resolve(null);
        void asked.then((pictures) => started.worker.postMessage({ id: answer.id, pictures: pictures ? new Map(pictures) : null } satisfies LayoutRequest));
        return;
      }
      started.sent.delete(answer.id);
      if ('firstPages' in answer) return job.resolveFirstPages?.(answer.firstPages ? pdfBlob(answer.firstPages) : null);
      if ('bytes' in answer) job.resolve(laidOut(answer.bytes, answer.exported));
      else job.reject(new Error(answer.error));
    };
    // A script error while loading (refused, or a failed import) arrives here, never as an answer.
    worker.onerror = (event) => {
      event.preventDefault();
      refuse(event.message || 'the worker failed to load');
    };
    thread = started;
  } catch (error) {
    refuse(error);
  }
}

/** Starts the layout thread loading (a large script) while the page still draws the figures. */
export function warmLayoutThread() {
  if (!refused && !thread) startThread();
}

function queue(job: Job) {
  if (!refused && !thread) startThread();
  if (refused || !thread) runOnPage(job);
  else if (!thread.ready) thread.waiting.push(job);
  else send(job);
}

/**
 * The first pages of the first model alone, laid out from the head of its
 * text with its figures as stand-ins, on the layout thread when there is
 * one; `supply` gives the drawings of the pictures on the pages kept. Null
 * when the document is too short for them to come before the whole file, or
 * a picture they need could not be drawn.
 */
export function layOutFirstPages(models: RasterDocumentModel[], supply: SupplyPictures): Promise<Blob | null> {
  return new Promise((resolveFirstPages) => {
    const request: LayoutJob = { id: ++nextId, models, previewOutline: false, firstPages: true };
    queue({ request, resolveFirstPages, supply, resolve: () => {}, reject: () => resolveFirstPages(null) });
  });
}

/** The models laid out as one PDF, on the layout thread when there is one. Failures reject, as on the page. */
export function layOutPdf(models: RasterDocumentModel[], previewOutline: boolean): Promise<LaidOutPdf> {
  return new Promise((resolve, reject) => {
    const job: Job = { request: { id: ++nextId, models, previewOutline }, resolve, reject };
    queue(job);
  });
}
