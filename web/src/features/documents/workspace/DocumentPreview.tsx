// The live preview of the document being exported: the PDF built at once on
// opening and rebuilt a moment after each change, drawn page by page, with zoom tools and the outline the
// renderer leaves in preview builds, by which the preview knows which
// section is in view. While the first build of a long report is laid out,
// its first pages are shown as soon as they are laid out on their own, and
// the whole document takes their place when it lands.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { openPdfForDisplay, PdfPage, type PreviewStatus, usePdfPreview } from '../../exports';
import { useElementWidth } from '../../../shared/ui/ResultsViewControls';
import type { EvalDocumentModel } from '../documentModel';
import type { PreviewProgress, PreviewResult } from '../export/orchestration';
import { warmLayoutThread } from '../pdf/pdfLayoutThread';

export type { PreviewStatus };

/** CSS pixels per point at 100 %. */
const PX_PER_PT = 4 / 3;
const FIT_MARGIN = 44;
export const ZOOM_STEPS = [0.5, 0.75, 1, 1.5, 2] as const;
const MAX_CANVAS_PIXELS = 64_000_000;
const PAGE_GAP = 16;
const IN_VIEW_SLACK = 48;
const OUTLINE_PREFIX = 'cv:';

export interface DocumentPreviewProps<R> {
  buildPreview: (request: R, progress?: PreviewProgress) => Promise<PreviewResult>;
  request: R | null;
  debounceMs?: number;
  /** Where the zoom tools go (the workspace's top bar); above the pages without one. */
  toolbarTarget?: HTMLElement | null;
  onSectionInView?: (key: string | null) => void;
  onModelChange?: (model: EvalDocumentModel | null) => void;
  onStatusChange?: (status: PreviewStatus) => void;
  /** The pages shown (negative indices count from the end); all without. */
  pageIndices?: readonly number[];
}

interface OutlineMark {
  key: string;
  pageIndex: number;
  /** Points down from the page's top edge. */
  top: number;
}

type Zoom = 'fit' | (typeof ZOOM_STEPS)[number];

export const pageCountText = (n: number) => (n === 1 ? '1 page' : `${n} pages`);

/** The sections' outline marks of a preview build: "cv:" titles with their page and height. */
async function readOutline(document: PDFDocumentProxy): Promise<OutlineMark[]> {
  const outline = (await document.getOutline()) ?? [];
  const flat: { title: string; dest: unknown }[] = [];
  const walk = (items: typeof outline) => {
    for (const item of items) {
      flat.push({ title: item.title, dest: item.dest });
      if (item.items?.length) walk(item.items);
    }
  };
  walk(outline);
  const marks: OutlineMark[] = [];
  for (const { title, dest } of flat) {
    if (!title.startsWith(OUTLINE_PREFIX)) continue;
    try {
      const explicit = typeof dest === 'string' ? await document.getDestination(dest) : (dest as unknown[] | null);
      if (!Array.isArray(explicit) || explicit.length === 0) continue;
      const ref = explicit[0];
      const pageIndex = typeof ref === 'number' ? ref : await document.getPageIndex(ref as Parameters<PDFDocumentProxy['getPageIndex']>[0]);
      const page = await document.getPage(pageIndex + 1);
      const height = page.view[3] - page.view[1];
      // An XYZ destination's top is in PDF space, from the page's bottom edge.
      const top = typeof explicit[3] === 'number' ? Math.max(0, height - explicit[3]) : 0;
      marks.push({ key: title.slice(OUTLINE_PREFIX.length), pageIndex, top });
    } catch (error) {
      console.warn('[preview] outline entry unreadable:', title, error);
    }
  }
  return marks;
}

export function DocumentPreview<R>({
  buildPreview,
  request,
  debounceMs = 300,
  toolbarTarget,
  onSectionInView,
  onModelChange,
  onStatusChange,
  pageIndices,
}: DocumentPreviewProps<R>) {
  // The layout thread (a large script) loads while the options are read and the document composed.
  useEffect(() => warmLayoutThread(), []);
  const [attempt, setAttempt] = useState(0);
  const results = useRef(new Map<string, PreviewResult>());
  // The first request is built at once; a change after it waits a moment,
  // so that a burst of changes builds once. Until then the preview says it
  // is building, as it does while a build runs.
  const requestKey = request === null ? null : JSON.stringify(request);
  const [settled, setSettled] = useState<{ request: R; key: string } | null>(() => (request === null ? null : { request, key: requestKey! }));
  const settledKey = settled?.key ?? null;
  useEffect(() => {
    if (request === null || requestKey === settledKey) return;
    if (settledKey === null) return setSettled({ request, key: requestKey! });
    const timer = setTimeout(() => setSettled({ request, key: requestKey! }), debounceMs);
    return () => clearTimeout(timer);
  }, [requestKey, settledKey, debounceMs]); // eslint-disable-line react-hooks/exhaustive-deps
  const changing = request !== null && requestKey !== settledKey;
  const wrapped = useMemo(() => (request === null || settled === null ? null : { request: settled.request, attempt }), [request === null, settled, attempt]); // eslint-disable-line react-hooks/exhaustive-deps
  const latest = useRef(wrapped);
  latest.current = wrapped;

  // The first pages of the build under way, shown only while no whole document is.
  type Opened = Awaited<ReturnType<typeof openPdfForDisplay>>;
  const [firstPages, setFirstPages] = useState<Opened | null>(null);
  const firstPagesShown = useRef<Opened | null>(null);
  const wholeShown = useRef(false);
  const dropFirstPages = useCallback(() => {
    void firstPagesShown.current?.task.destroy();
    firstPagesShown.current = null;
    setFirstPages(null);
  }, []);
  const showFirstPages = useCallback(async (asked: { request: R; attempt: number }, blob: Blob) => {
    // The request is compared by its contents, as builds are: a screen may give an equal request anew on each render.
    const key = JSON.stringify(asked);
    const wanted = () => key === JSON.stringify(latest.current) && !wholeShown.current && !pageIndices;
    if (!wanted()) return;
    const opened = await openPdfForDisplay(blob).catch((error) => {
      console.warn('[preview] first pages unreadable:', error);
      return null;
    });
    if (!opened) return;
    if (!wanted()) return void opened.task.destroy();
    void firstPagesShown.current?.task.destroy();
    firstPagesShown.current = opened;
    globalThis.performance?.mark?.('document-preview-first-pages');
    setFirstPages(opened);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const build = useCallback(
    async (asked: { request: R; attempt: number }) => {
      // Marks for the benchmark that times the preview's builds beside the exports.
      globalThis.performance?.mark?.('document-preview-start');
      const result = await buildPreview(asked.request, { onFirstPages: (blob) => showFirstPages(asked, blob) });
      globalThis.performance?.mark?.('document-preview-built');
      results.current.set(JSON.stringify(asked), result);
      return result.blob;
    },
    [buildPreview, showFirstPages],
  );
  const { document, status: built, shownKey } = usePdfPreview(wrapped, build, { delayMs: 0 });
  const status: PreviewStatus = changing ? { state: 'building' } : built;

  // The whole document takes the first pages' place (each page drawn aside and swapped in whole); a failure drops them.
  wholeShown.current = document !== null;
  useEffect(() => {
    if (document || status.state === 'failed') dropFirstPages();
  }, [document, status.state, dropFirstPages]);
  useEffect(() => () => void firstPagesShown.current?.task.destroy(), []);
  const drawn = document ?? firstPages?.document ?? null;

  useEffect(() => {
    if (status.state === 'failed') console.error('Document preview build failed:', status.error);
    onStatusChange?.(status);
  }, [changing, built]); // eslint-disable-line react-hooks/exhaustive-deps

  const shown = shownKey ? results.current.get(shownKey) : undefined;
  useEffect(() => {
    // Only the build on screen is worth keeping.
    for (const key of [...results.current.keys()]) if (key !== shownKey) results.current.delete(key);
    onModelChange?.(shown?.model ?? null);
  }, [document, shownKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // Page sizes (points) and the outline, read once per document.
  const [sizes, setSizes] = useState<{ width: number; height: number }[]>([]);
  const [marks, setMarks] = useState<OutlineMark[]>([]);
  useEffect(() => {
    if (!document) return;
    let cancelled = false;
    void (async () => {
      const read: { width: number; height: number }[] = [];
      for (let n = 1; n <= document.numPages; n++) {
        const page = await document.getPage(n);
        read.push({ width: page.view[2] - page.view[0], height: page.view[3] - page.view[1] });
      }
      const outline = await readOutline(document).catch(() => []);
      if (cancelled) return;
      setSizes(read);
      setMarks(outline);
    })();
    return () => {
      cancelled = true;
    };
  }, [document]);

  const shownPages = useMemo(() => {
    if (!document) return firstPages ? [...Array(firstPages.document.numPages).keys()] : [];
    const all = [...Array(document.numPages).keys()];
    if (!pageIndices) return all;
    return pageIndices.map((i) => (i < 0 ? document.numPages + i : i)).filter((i) => i >= 0 && i < document.numPages);
  }, [document, firstPages, pageIndices]);

  const column = useRef<HTMLDivElement>(null);
  const columnWidth = useElementWidth(column);
  const [zoom, setZoom] = useState<Zoom>('fit');
  const pageWidthPt = sizes[0]?.width ?? 612;
  const fitFactor = Math.min(1, Math.max(0.1, (columnWidth - FIT_MARGIN) / (pageWidthPt * PX_PER_PT)));
  const factor = zoom === 'fit' ? fitFactor : zoom;
  // Every canvas together stays under the pixel cap: all pages shrink alike.
  const ratio = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1;
  const pixels = shownPages.reduce((sum, i) => {
    const size = sizes[i] ?? { width: 612, height: 792 };
    return sum + size.width * size.height * (PX_PER_PT * factor * ratio) ** 2;
  }, 0);
  const cap = pixels > MAX_CANVAS_PIXELS ? Math.sqrt(MAX_CANVAS_PIXELS / pixels) : 1;
  const scale = PX_PER_PT * factor * cap;

  // Which section is in view while scrolling.
  const pageRefs = useRef(new Map<number, HTMLDivElement>());
  const reported = useRef<string | null | undefined>(undefined);
  const reportInView = useCallback(() => {
    const scroller = column.current;
    if (!scroller || !onSectionInView) return;
    const at = scroller.scrollTop + IN_VIEW_SLACK;
    let current: string | null = null;
    let best = -Infinity;
    for (const mark of marks) {
      const page = pageRefs.current.get(mark.pageIndex);
      if (!page) continue;
      const position = page.offsetTop + (mark.top + (mark.key === 'appendix' ? 0 : 72)) * scale;
      if (position <= at && position >= best) {
        best = position;
        current = mark.key;
      }
    }
    if (reported.current !== current) {
      reported.current = current;
      onSectionInView(current);
    }
  }, [marks, scale, onSectionInView]);
  useEffect(() => reportInView(), [reportInView, document]);

  const percent = Math.round(factor * 100);
  const tools = (
    <div className="cv-dp-tools" role="toolbar" aria-label="Preview zoom">
      <button type="button" className="cv-button" aria-label="Zoom out" disabled={!document || factor <= ZOOM_STEPS[0]} onClick={() => setZoom([...ZOOM_STEPS].reverse().find((s) => s < factor - 0.001) ?? ZOOM_STEPS[0])}>
        −
      </button>
      <button type="button" className="cv-button" aria-label={`Zoom ${percent}%, reset to 100%`} disabled={!document} onClick={() => setZoom(1)}>
        {percent}%
      </button>
      <button type="button" className="cv-button" aria-label="Zoom in" disabled={!document || factor >= ZOOM_STEPS[ZOOM_STEPS.length - 1]} onClick={() => setZoom(ZOOM_STEPS.find((s) => s > factor + 0.001) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1])}>
        +
      </button>
      <button type="button" className="cv-button" aria-pressed={zoom === 'fit'} disabled={!document} onClick={() => setZoom('fit')}>
        Fit
      </button>
      {document && <span className="cv-dp-count">{pageCountText(shownPages.length)}</span>}
    </div>
  );

  return (
    <div className="cv-dp" data-status={status.state}>
      {toolbarTarget ? createPortal(tools, toolbarTarget) : tools}
      <div ref={column} className="cv-dp-pages" tabIndex={0} aria-label="Document preview" onScroll={reportInView}>
        {status.state === 'failed' ? (
          <div className="cv-dp-failed" role="alert">
            <p>
              <strong>Couldn’t build the preview.</strong>
            </p>
            <p>{status.error}</p>
            <button type="button" className="cv-button" onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        ) : (
          <>
            {status.state === 'building' && (
              // Over the pages, not above them, so they stay where they are when it goes.
              <div className="cv-dp-building-slot">
                <p className="cv-dp-building" role="status">
                  Building preview
                </p>
              </div>
            )}
            {shownPages.map((index) => {
              const size = sizes[index] ?? { width: 612, height: 792 };
              return (
                <div
                  key={index}
                  className="cv-dp-page"
                  data-page={index}
                  data-first-pages={document ? undefined : ''}
                  ref={(el) => {
                    if (el) pageRefs.current.set(index, el);
                    else pageRefs.current.delete(index);
                  }}
                  style={{ width: size.width * scale, height: size.height * scale, marginBottom: PAGE_GAP }}
                >
                  <PdfPage document={drawn} index={index} width={Math.round(size.width * scale)} label={`Page ${index + 1}`} />
                </div>
              );
            })}
          </>
        )}
      </div>
    </div>
  );
}
