// The document preview: a PDF built by a given function from a request,
// rebuilt (debounced) when the request changes, and shown page by page with
// PDF.js. The viewer loads with the first preview, never with the first paint.
import { useEffect, useRef, useState } from 'react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { inDesktopShell } from '../../ipc';

export type PreviewStatus = { state: 'building' } | { state: 'ready'; pageCount: number } | { state: 'failed'; error: string };

// In the desktop window each preview's embedded fonts, loaded into the page
// as web fonts, took longer than the drawing itself (a preview is a new
// document with fonts of its own every time); there PDF.js draws the glyphs
// from the font files itself, which draws the page in about half the time.
// Other browsers load them quickly and draw faster with them.
const ownGlyphs = () => inDesktopShell();

type PdfViewer = { pdfjs: typeof import('pdfjs-dist'); worker: InstanceType<typeof import('pdfjs-dist').PDFWorker> };
let viewer: Promise<PdfViewer> | null = null;

/**
 * PDF.js with one worker for every preview of the page: the worker script is
 * served from the bundle like any other script of the page, and starting it
 * (a large script to parse) once rather than per build keeps rebuilds quick.
 */
export function loadPdfViewer(): Promise<PdfViewer> {
  viewer ??= Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]).then(([pdfjs, script]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = script.default;
    return { pdfjs, worker: new pdfjs.PDFWorker() };
  });
  return viewer;
}

export interface PdfPreviewTiming {
  /** How long a change made while nothing is being built waits before its build (0: none). */
  delayMs?: number;
  /**
   * Whether builds run one after another (the default): changes made while a
   * build runs wait for it, and then only the newest is built. Without, each
   * change is handed to `build` at once, which must itself let a newer call
   * take the place of one still waiting.
   */
  serial?: boolean;
}

/**
 * Builds the PDF of the latest request and opens it for display. A request
 * equal to the last one built is not built again, and only the newest build
 * is shown. With a build on the page's own thread a delay and serial builds
 * keep typing smooth; a build on a thread of its own needs neither.
 */
export function usePdfPreview<R>(request: R | null, build: (request: R) => Promise<Blob>, { delayMs = 250, serial = true }: PdfPreviewTiming = {}) {
  const [document, setDocument] = useState<PDFDocumentProxy | null>(null);
  const openTask = useRef<{ destroy: () => Promise<void> } | null>(null);
  const [status, setStatus] = useState<PreviewStatus>({ state: 'building' });
  // Whether PDF.js parses in its own worker thread, or on the page's thread when the web view refused the worker.
  const [inWorker, setInWorker] = useState<boolean | null>(null);
  const builtKey = useRef<string | null>(null);
  const latest = useRef(0);
  // The build under way, if any: the next one starts when it ends.
  const running = useRef<Promise<void> | null>(null);
  const buildRef = useRef(build);
  buildRef.current = build;
  const key = request === null ? null : JSON.stringify(request);

  useEffect(() => {
    if (key === null || request === null) return;
    if (key === builtKey.current) {
      // Changed back to what is on screen: a build for the change in between is no longer wanted.
      ++latest.current;
      setStatus((s) => (s.state === 'building' && document ? { state: 'ready', pageCount: document.numPages } : s));
      return;
    }
    const ticket = ++latest.current;
    setStatus({ state: 'building' });
    const run = async () => {
      if (ticket !== latest.current) return;
      try {
        performance.mark('pdf-preview-build-start');
        const [{ pdfjs, worker }, blob] = await Promise.all([loadPdfViewer(), buildRef.current(request)]);
        performance.mark('pdf-preview-built');
        if (ticket !== latest.current) return;
        const task = pdfjs.getDocument({ data: new Uint8Array(await blob.arrayBuffer()), worker, disableFontFace: ownGlyphs() });
        const opened = await task.promise;
        performance.mark('pdf-preview-opened');
        if (ticket !== latest.current) {
          void task.destroy();
          return;
        }
        builtKey.current = key;
        setInWorker(typeof Worker !== 'undefined' && worker.port instanceof Worker);
        void openTask.current?.destroy();
        openTask.current = task;
        setDocument(opened);
        setStatus({ state: 'ready', pageCount: opened.numPages });
      } catch (error) {
        if (ticket !== latest.current) return;
        console.error('[preview] building the preview failed:', error);
        setStatus({ state: 'failed', error: error instanceof Error ? error.message : String(error) });
      }
    };
    const start = () => {
      if (!serial) {
        void run();
        return;
      }
      const previous = running.current ?? Promise.resolve();
      const mine: Promise<void> = previous.then(run).finally(() => {
        if (running.current === mine) running.current = null;
      });
      running.current = mine;
    };
    if ((serial && running.current) || delayMs > 0) {
      const timer = setTimeout(start, serial && running.current ? 0 : delayMs);
      return () => clearTimeout(timer);
    }
    start();
    // The key stands for the request.
  }, [key, delayMs, serial]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => void openTask.current?.destroy(), []);
  // The request (as its JSON key) the document on screen was built from.
  return { document, status, inWorker, shownKey: builtKey.current };
}

/** One page of an open PDF drawn at a given width; a negative index counts from the end. */
export function PdfPage({ document, index, width, label }: { document: PDFDocumentProxy | null; index: number; width: number; label: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(0);
  useEffect(() => {
    if (!document || !canvas.current) return;
    let cancelled = false;
    let task: { cancel: () => void; promise: Promise<void> } | null = null;
    const pageNumber = index < 0 ? document.numPages + index + 1 : index + 1;
    if (pageNumber < 1 || pageNumber > document.numPages) return;
    void (async () => {
      const page = await document.getPage(pageNumber);
      if (cancelled || !canvas.current) return;
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: (width / page.getViewport({ scale: 1 }).width) * ratio });
      // Drawn aside and copied in whole, so a redrawn page never shows half-drawn.
      const drawing = window.document.createElement('canvas');
      drawing.width = Math.round(viewport.width);
      drawing.height = Math.round(viewport.height);
      task = page.render({ canvas: drawing, viewport });
      try {
        await task.promise;
        const target = canvas.current;
        if (!cancelled && target) {
          target.width = drawing.width;
          target.height = drawing.height;
          target.style.width = `${width}px`;
          target.style.height = `${Math.round(viewport.height / ratio)}px`;
          target.getContext('2d')?.drawImage(drawing, 0, 0);
          setDrawn((n) => n + 1);
          performance.mark('pdf-preview-drawn');
        }
      } catch {
        // A newer drawing took over.
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [document, index, width]);
  return <canvas ref={canvas} role="img" aria-label={label} data-drawn={drawn} className="cv-pdf-page" />;
}
