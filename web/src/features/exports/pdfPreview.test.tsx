// When the document preview builds: at once when nothing is being built,
// only the newest of the changes made meanwhile, never again for what is on
// screen. PDF.js stands in with a viewer that reads back the built text.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  PDFWorker: class {
    port = null;
  },
  getDocument: ({ data }: { data: Uint8Array }) => ({
    promise: Promise.resolve({ numPages: 1, built: new TextDecoder().decode(data) }),
    destroy: async () => {},
  }),
}));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: 'worker.js' }));

import { usePdfPreview } from './pdfPreview';

afterEach(cleanup);

/** A build that ends only when the test lets it, recording what it was asked for. */
function controlledBuild() {
  const asked: string[] = [];
  const pending: (() => void)[] = [];
  const build = vi.fn(
    (request: string) =>
      new Promise<Blob>((resolve) => {
        asked.push(request);
        pending.push(() => resolve(new Blob([request])));
      }),
  );
  const finishNext = async () => {
    await waitFor(() => expect(pending.length).toBeGreaterThan(0));
    await act(async () => pending.shift()!());
  };
  return { asked, build, finishNext };
}

const shown = (document: unknown) => (document as { built?: string } | null)?.built ?? null;

describe('usePdfPreview', () => {
  test('with no delay a change is built at once; changes made during a build wait, and only the newest is built', async () => {
    const { asked, build, finishNext } = controlledBuild();
    const { result, rerender } = renderHook(({ request }) => usePdfPreview(request, build, { delayMs: 0 }), { initialProps: { request: 'A' } });
    await waitFor(() => expect(asked).toEqual(['A']));
    rerender({ request: 'B' });
    rerender({ request: 'C' });
    expect(result.current.status.state).toBe('building');
    // Nothing new starts while A is being built.
    await act(async () => new Promise((r) => setTimeout(r, 30)));
    expect(asked).toEqual(['A']);
    await finishNext();
    // A's build is overtaken: it is never shown, and B is skipped.
    await waitFor(() => expect(asked).toEqual(['A', 'C']));
    expect(shown(result.current.document)).toBeNull();
    await finishNext();
    await waitFor(() => expect(shown(result.current.document)).toBe('C'));
    expect(result.current.status).toEqual({ state: 'ready', pageCount: 1 });
  });

  test('the request on screen is not built again, and a change undone before its build began leaves the preview ready', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { asked, build, finishNext } = controlledBuild();
      const { result, rerender } = renderHook(({ request }) => usePdfPreview(request, build, { delayMs: 250 }), { initialProps: { request: 'A' } });
      await act(async () => vi.advanceTimersByTime(250));
      await finishNext();
      await waitFor(() => expect(result.current.status.state).toBe('ready'));
      // Typed and taken back within the delay.
      rerender({ request: 'AB' });
      expect(result.current.status.state).toBe('building');
      rerender({ request: 'A' });
      await act(async () => vi.advanceTimersByTime(1000));
      expect(asked).toEqual(['A']);
      expect(result.current.status).toEqual({ state: 'ready', pageCount: 1 });
      expect(shown(result.current.document)).toBe('A');
    } finally {
      vi.useRealTimers();
    }
  });
});
