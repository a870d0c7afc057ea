// The document preview: a PDF built by a given function from a request,
// rebuilt (debounced) when the request changes, and shown page by page with
// PDF.js. The viewer loads with the first preview, never with the first paint.
import { useEffect, useRef, useState } from 'react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { inDesktopShell } from '../../ipc';
import { useLatestBuild, type BuildTicket, type PdfPreviewTiming } from './latestBuild';

export type { PdfPreviewTiming, PreviewStatus } from './latestBuild';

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

type OpenPdf = { document: PDFDocumentProxy; task: { destroy: () => Promise<void> }; inWorker: boolean };

/** A built PDF opened for display as the preview opens its builds; destroy the task when it is no longer shown. */
export async function openPdfForDisplay(blob: Blob): Promise<{ document: PDFDocumentProxy; task: { destroy: () => Promise<void> } }> {
  const { pdfjs, worker } = await loadPdfViewer();
  const task = pdfjs.getDocument({ data: new Uint8Array(await blob.arrayBuffer()), worker, disableFontFace: ownGlyphs() });
  return { document: await task.promise, task };
}

/**
 * Builds the PDF of the latest request and opens it for display. A request
 * equal to the last one built is not built again, and only the newest build
 * is shown. With a build on the page's own thread a delay and serial builds
 * keep typing smooth; a build on a thread of its own needs neither.
 */
export function usePdfPreview<R>(request: R | null, build: (request: R) => Promise<Blob>, timing: PdfPreviewTiming = {}) {
  const open = async (asked: R, ticket: BuildTicket): Promise<OpenPdf> => {
    performance.mark('pdf-preview-build-start');
    const [{ pdfjs, worker }, blob] = await Promise.all([loadPdfViewer(), build(asked)]);
    performance.mark('pdf-preview-built');
    if (!ticket.current()) throw new Error('overtaken');
    const task = pdfjs.getDocument({ data: new Uint8Array(await blob.arrayBuffer()), worker, disableFontFace: ownGlyphs() });
    const document = await task.promise;
    performance.mark('pdf-preview-opened');
    // Whether PDF.js parses in its own worker thread, or on the page's thread when the web view refused the worker.
    return { document, task, inWorker: typeof Worker !== 'undefined' && worker.port instanceof Worker };
  };
  const { built, status, shownKey } = useLatestBuild(request, open, {
    ...timing,
    pageCount: (pdf) => pdf.document.numPages,
    release: (pdf) => void pdf.task.destroy(),
  });
  return { document: built?.document ?? null, status, inWorker: built ? built.inWorker : null, shownKey };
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
