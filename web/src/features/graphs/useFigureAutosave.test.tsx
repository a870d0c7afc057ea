import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { FigureDefinition } from './figure';
import { FIGURE_AUTOSAVE_DELAY_MS, useFigureAutosave } from './useFigureAutosave';

const version = (name: string) => ({ name }) as unknown as FigureDefinition;

/** A save that waits until the test lets it finish, recording what it was given. */
function gatedSave() {
  const calls: { name: string; finish: (ok?: boolean) => void }[] = [];
  const save = vi.fn(
    (figure: FigureDefinition) =>
      new Promise<void>((resolve, reject) => {
        calls.push({ name: figure.name, finish: (ok = true) => (ok ? resolve() : reject(new Error('disk full'))) });
      }),
  );
  return { save, calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const render = (save: (f: FigureDefinition) => Promise<void>) =>
  renderHook(({ figure }) => useFigureAutosave(figure, save), { initialProps: { figure: version('a') } });

test('the first figure counts as saved; a change saves 600 ms after the last edit', async () => {
  const { save, calls } = gatedSave();
  const hook = render(save);
  expect(hook.result.current.status).toBe('saved');
  hook.rerender({ figure: version('b') });
  expect(hook.result.current.status).toBe('saving');
  await act(async () => vi.advanceTimersByTime(FIGURE_AUTOSAVE_DELAY_MS - 1));
  hook.rerender({ figure: version('c') });
  await act(async () => vi.advanceTimersByTime(FIGURE_AUTOSAVE_DELAY_MS - 1));
  expect(save).not.toHaveBeenCalled();
  await act(async () => vi.advanceTimersByTime(1));
  expect(calls.map((c) => c.name)).toEqual(['c']);
  await act(async () => calls[0].finish());
  expect(hook.result.current.status).toBe('saved');
});

test('a change during a save is saved after it, one save at a time, until the latest is stored', async () => {
  const { save, calls } = gatedSave();
  const hook = render(save);
  hook.rerender({ figure: version('b') });
  await act(async () => vi.advanceTimersByTime(FIGURE_AUTOSAVE_DELAY_MS));
  hook.rerender({ figure: version('c') });
  await act(async () => vi.advanceTimersByTime(FIGURE_AUTOSAVE_DELAY_MS));
  expect(calls.map((c) => c.name)).toEqual(['b']);
  await act(async () => calls[0].finish());
  expect(calls.map((c) => c.name)).toEqual(['b', 'c']);
  expect(hook.result.current.status).toBe('saving');
  await act(async () => calls[1].finish());
  expect(hook.result.current.status).toBe('saved');
});

test('a failed save shows the error and logs it; flush saves at once', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { save, calls } = gatedSave();
  const hook = render(save);
  hook.rerender({ figure: version('b') });
  let flushed!: Promise<void>;
  act(() => {
    flushed = hook.result.current.flush();
  });
  expect(calls.map((c) => c.name)).toEqual(['b']);
  await act(async () => {
    calls[0].finish(false);
    await flushed;
  });
  expect(hook.result.current.status).toBe('error');
  expect(error).toHaveBeenCalledWith('[useFigureAutosave] figure save failed; edit not persisted', expect.any(Error));
});

test('leaving with a change still waiting saves it once more', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { save, calls } = gatedSave();
  const hook = render(save);
  hook.rerender({ figure: version('b') });
  hook.unmount();
  await act(async () => {});
  expect(calls.map((c) => c.name)).toEqual(['b']);
  await act(async () => calls[0].finish(false));
  expect(error).toHaveBeenCalledWith('[useFigureAutosave] unmount save failed; edit not persisted', expect.any(Error));
  expect(save).toHaveBeenCalledTimes(1);
  // Nothing changed: leaving saves nothing.
  const quiet = gatedSave();
  render(quiet.save).unmount();
  await act(async () => {});
  expect(quiet.save).not.toHaveBeenCalled();
});
