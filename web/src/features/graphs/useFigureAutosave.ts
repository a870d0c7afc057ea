// Keeps the figure being edited saved: 600 ms after the last change, one save
// at a time, repeating until the latest figure is the one stored, and once
// more when the editor goes away with a change still waiting.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { FigureDefinition } from './figure';

export const FIGURE_AUTOSAVE_DELAY_MS = 600;
export type FigureSaveStatus = 'saved' | 'saving' | 'error';

export const FIGURE_SAVE_STATUS_TEXT: Readonly<Record<FigureSaveStatus, string>> = { saved: 'Saved', saving: 'Saving', error: 'Not saved' };
export const FIGURE_SAVE_FAILED_TEXT = 'The graph could not be saved. Your latest changes are not saved.';

export function useFigureAutosave(
  figure: FigureDefinition,
  save: (figure: FigureDefinition) => Promise<void>,
): { status: FigureSaveStatus; flush: () => Promise<void> } {
  const [status, setStatus] = useState<FigureSaveStatus>('saved');
  const latest = useRef(figure);
  const saved = useRef(figure);
  const saveRef = useRef(save);
  const running = useRef<Promise<void> | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  saveRef.current = save;

  const setIfMounted = (next: FigureSaveStatus) => {
    if (mounted.current) setStatus(next);
  };

  // One loop at a time: it saves until what was saved last is the latest figure.
  const run = useCallback((): Promise<void> => {
    if (running.current) return running.current;
    const loop = (async () => {
      try {
        while (saved.current !== latest.current) {
          const target = latest.current;
          await saveRef.current(target);
          saved.current = target;
        }
        setIfMounted('saved');
      } catch (error) {
        console.error('[useFigureAutosave] figure save failed; edit not persisted', error);
        setIfMounted('error');
      } finally {
        running.current = null;
      }
    })();
    running.current = loop;
    return loop;
  }, []);

  const flush = useCallback(async () => {
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    if (running.current) await running.current;
    if (saved.current !== latest.current) await run();
  }, [run]);

  useEffect(() => {
    if (figure === latest.current) return;
    latest.current = figure;
    setStatus('saving');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void flush();
    }, FIGURE_AUTOSAVE_DELAY_MS);
  }, [figure, flush]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const waiting = timer.current !== null;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (!waiting && saved.current === latest.current) return;
      const last = latest.current;
      void (async () => {
        if (running.current) await running.current;
        if (saved.current === last) return;
        try {
          await saveRef.current(last);
          saved.current = last;
        } catch (error) {
          console.error('[useFigureAutosave] unmount save failed; edit not persisted', error);
        }
      })();
    };
  }, []);

  return { status, flush };
}
