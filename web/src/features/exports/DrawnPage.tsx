// A preview drawn straight from a layout: the latest request's draw list,
// built (after a delay, or at once) and painted onto a canvas page by page,
// with no PDF made and read back in between.
import { useLayoutEffect, useRef, useState } from 'react';
import type { DrawnPage as DrawnPageData } from './drawList';
import { useLatestBuild, type PdfPreviewTiming } from './latestBuild';
import { paintDrawnPage } from './paintDrawList';

export interface DrawnDocument {
  pageCount: number;
  pages: DrawnPageData[];
}

/**
 * The drawing of the latest request: a request equal to the one on screen is
 * not built again, and a drawing whose request was overtaken is never shown.
 */
export function useDrawnPreview<R, D extends DrawnDocument>(request: R | null, build: (request: R) => Promise<D>, timing: PdfPreviewTiming = {}) {
  const { built, status, shownKey } = useLatestBuild(
    request,
    async (asked: R) => {
      performance.mark('drawn-preview-build-start');
      const drawing = await build(asked);
      performance.mark('drawn-preview-built');
      return drawing;
    },
    { ...timing, pageCount: (drawing) => drawing.pageCount },
  );
  return { drawing: built, status, shownKey };
}

/** One drawn page at a given width in CSS pixels, sharp on the screen's pixels. */
export function DrawnPage({ page, width, label }: { page: DrawnPageData | null; width: number; label: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(0);
  // Painted before the browser shows the frame: a redrawn page never shows half-drawn.
  useLayoutEffect(() => {
    const target = canvas.current;
    const context = target?.getContext('2d');
    if (!page || !target || !context) return;
    const ratio = window.devicePixelRatio || 1;
    const scale = (width / page.width) * ratio;
    target.width = Math.round(page.width * scale);
    target.height = Math.round(page.height * scale);
    target.style.width = `${width}px`;
    target.style.height = `${Math.round((page.height * width) / page.width)}px`;
    paintDrawnPage(context, page, scale);
    performance.mark('drawn-preview-drawn');
    setDrawn((n) => n + 1);
  }, [page, width]);
  return <canvas ref={canvas} role="img" aria-label={label} data-drawn={drawn} className="cv-pdf-page" />;
}
