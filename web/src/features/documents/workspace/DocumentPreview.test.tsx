// The preview while a long report is laid out: its first pages show as soon
// as the build hands them over, under the building status, and the whole
// document takes their place when it lands; first pages that come while a
// whole document is on screen (a rebuild) leave it there. PDF.js stands in
// with a viewer whose page count is the built file's text.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';

const destroyed: number[] = [];
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  PDFWorker: class {
    port = null;
  },
  getDocument: ({ data }: { data: Uint8Array }) => {
    const numPages = Number(new TextDecoder().decode(data));
    return {
      promise: Promise.resolve({
        numPages,
        getPage: async () => ({
          view: [0, 0, 612, 792],
          getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
          render: () => ({ promise: Promise.resolve(), cancel: () => {} }),
        }),
        getOutline: async () => [],
      }),
      destroy: async () => void destroyed.push(numPages),
    };
  },
}));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: 'worker.js' }));

import type { PreviewProgress, PreviewResult } from '../export/orchestration';
import { DocumentPreview } from './DocumentPreview';

afterEach(() => {
  cleanup();
  destroyed.length = 0;
});

/** A build of `pages` pages that ends when the test says, after handing over first pages when the test says. */
function controlledBuilds() {
  const builds: { request: string; progress?: PreviewProgress; finish: (pages: number) => void }[] = [];
  const buildPreview = vi.fn(
    (request: string, progress?: PreviewProgress) =>
      new Promise<PreviewResult>((resolve) => {
        builds.push({ request, progress, finish: (pages) => resolve({ blob: new Blob([String(pages)]), figuresOmitted: 0 }) });
      }),
  );
  return { builds, buildPreview };
}

const pages = () => [...document.querySelectorAll('.cv-dp-page')];
const count = () => document.querySelector('.cv-dp-count')?.textContent ?? null;

describe('the preview of a long report', () => {
  test('shows the first pages while the rest is laid out, then the whole document in their place', async () => {
    const { builds, buildPreview } = controlledBuilds();
    render(<DocumentPreview buildPreview={buildPreview} request="report" debounceMs={0} />);
    await waitFor(() => expect(builds).toHaveLength(1));
    expect(builds[0].progress?.onFirstPages).toBeTypeOf('function');
    await act(async () => builds[0].progress!.onFirstPages!(new Blob(['2'])));
    await waitFor(() => expect(pages()).toHaveLength(2));
    // Still building: the status says so, and the page count waits for the whole document.
    expect(screen.getByRole('status').textContent).toBe('Building preview');
    expect(count()).toBeNull();
    expect(pages().every((p) => p.hasAttribute('data-first-pages'))).toBe(true);
    await act(async () => builds[0].finish(21));
    await waitFor(() => expect(count()).toBe('21 pages'));
    expect(pages()).toHaveLength(21);
    expect(pages().some((p) => p.hasAttribute('data-first-pages'))).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();
    // The first pages' file is let go once the whole document shows.
    await waitFor(() => expect(destroyed).toContain(2));
  });

  test('a rebuild keeps the whole document on screen when its first pages come', async () => {
    const { builds, buildPreview } = controlledBuilds();
    const { rerender } = render(<DocumentPreview buildPreview={buildPreview} request="report" debounceMs={0} />);
    await waitFor(() => expect(builds).toHaveLength(1));
    await act(async () => builds[0].finish(21));
    await waitFor(() => expect(count()).toBe('21 pages'));
    rerender(<DocumentPreview buildPreview={buildPreview} request="report without the appendix" debounceMs={0} />);
    await waitFor(() => expect(builds).toHaveLength(2));
    // Passed over at once: not even opened.
    await act(async () => builds[1].progress!.onFirstPages!(new Blob(['2'])));
    expect(pages()).toHaveLength(21);
    expect(count()).toBe('21 pages');
    await act(async () => builds[1].finish(15));
    await waitFor(() => expect(count()).toBe('15 pages'));
  });
});
