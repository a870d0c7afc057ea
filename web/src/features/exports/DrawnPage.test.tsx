// The drawn preview follows the latest input: with builds running side by
// side (as they do on the preview's threads), a drawing that an older input
// gave never takes the place of the newest one, whichever order they end in.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { DrawnDocument } from './DrawnPage';
import { useDrawnPreview } from './DrawnPage';

afterEach(cleanup);

/** Builds that end only when the test says, each drawing the request it was asked for. */
function controlledBuilds() {
  const pending = new Map<string, () => void>();
  const build = vi.fn(
    (request: string) =>
      new Promise<DrawnDocument & { request: string }>((resolve) => {
        pending.set(request, () => resolve({ request, pageCount: 1, pages: [] }));
      }),
  );
  const finish = async (request: string) => {
    await waitFor(() => expect(pending.has(request)).toBe(true));
    await act(async () => pending.get(request)!());
  };
  return { build, finish };
}

const cases: { name: string; order: string[] }[] = [
  { name: 'the older drawing ends last', order: ['Ms. Rivera and Mr. Okafor', 'Ms. Rivera'] },
  { name: 'the older drawing ends first', order: ['Ms. Rivera', 'Ms. Rivera and Mr. Okafor'] },
];

describe('useDrawnPreview', () => {
  test.each(cases)('$name: the newest input is what stays drawn', async ({ order }) => {
    const { build, finish } = controlledBuilds();
    const { result, rerender } = renderHook(({ request }) => useDrawnPreview(request, build, { delayMs: 0, serial: false }), { initialProps: { request: 'Ms. Rivera' } });
    rerender({ request: 'Ms. Rivera and Mr. Okafor' });
    await waitFor(() => expect(build).toHaveBeenCalledTimes(2));
    const shown: (string | null)[] = [];
    for (const request of order) {
      await finish(request);
      shown.push(result.current.drawing?.request ?? null);
    }
    // Until the newest ends nothing older is put up; once it has, it stays.
    expect(shown.at(-1)).toBe('Ms. Rivera and Mr. Okafor');
    expect(shown).not.toContain('Ms. Rivera');
    expect(result.current.status).toEqual({ state: 'ready', pageCount: 1 });
    expect(result.current.shownKey).toBe(JSON.stringify('Ms. Rivera and Mr. Okafor'));
  });

  test('a change back to the drawing on screen draws nothing again and leaves it ready', async () => {
    const { build, finish } = controlledBuilds();
    const { result, rerender } = renderHook(({ request }) => useDrawnPreview(request, build, { delayMs: 0, serial: false }), { initialProps: { request: 'A' } });
    await finish('A');
    rerender({ request: 'AB' });
    expect(result.current.status.state).toBe('building');
    rerender({ request: 'A' });
    await waitFor(() => expect(result.current.status).toEqual({ state: 'ready', pageCount: 1 }));
    // The build for "AB" ends after the change back: it is not shown.
    await finish('AB');
    expect(result.current.drawing?.request).toBe('A');
    expect(build).toHaveBeenCalledTimes(2);
  });
});
