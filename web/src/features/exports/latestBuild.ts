// A preview that follows the latest request: each change is built (after a
// delay, or at once), a build that a newer change overtook is never shown,
// and what is on screen stays there until a newer build is ready. Both the
// PDF preview and the drawn teacher-form preview run on it.
import { useEffect, useRef, useState } from 'react';

export type PreviewStatus = { state: 'building' } | { state: 'ready'; pageCount: number } | { state: 'failed'; error: string };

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

export interface LatestBuildOptions<T> extends PdfPreviewTiming {
  /** How many pages a built result has. */
  pageCount: (built: T) => number;
  /** Lets go of a result that is no longer shown, or that was overtaken before it could be. */
  release?: (built: T) => void;
  /** What went wrong in a build, for the log. */
  logLabel?: string;
}

/** Passed to a build: whether its request is still the newest, so that a long build can stop early. */
export interface BuildTicket {
  current: () => boolean;
}

/**
 * Builds the latest request and keeps the newest finished build. A request
 * equal to the one on screen is not built again; a result whose request was
 * overtaken while it was built is released unseen.
 */
export function useLatestBuild<R, T>(request: R | null, build: (request: R, ticket: BuildTicket) => Promise<T>, options: LatestBuildOptions<T>) {
  const { delayMs = 250, serial = true } = options;
  const [shown, setShown] = useState<{ built: T; key: string } | null>(null);
  const [status, setStatus] = useState<PreviewStatus>({ state: 'building' });
  const shownRef = useRef<{ built: T; key: string } | null>(null);
  const latest = useRef(0);
  // The build under way, if any: the next one starts when it ends.
  const running = useRef<Promise<void> | null>(null);
  const buildRef = useRef(build);
  buildRef.current = build;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const key = request === null ? null : JSON.stringify(request);

  useEffect(() => {
    if (key === null || request === null) return;
    if (key === shownRef.current?.key) {
      // Changed back to what is on screen: a build for the change in between is no longer wanted.
      ++latest.current;
      const onScreen = shownRef.current.built;
      setStatus((s) => (s.state === 'building' ? { state: 'ready', pageCount: optionsRef.current.pageCount(onScreen) } : s));
      return;
    }
    const ticket = ++latest.current;
    const current = () => ticket === latest.current;
    setStatus({ state: 'building' });
    const run = async () => {
      if (!current()) return;
      try {
        const built = await buildRef.current(request, { current });
        if (!current()) {
          optionsRef.current.release?.(built);
          return;
        }
        const previous = shownRef.current;
        shownRef.current = { built, key };
        if (previous) optionsRef.current.release?.(previous.built);
        setShown(shownRef.current);
        setStatus({ state: 'ready', pageCount: optionsRef.current.pageCount(built) });
      } catch (error) {
        if (!current()) return;
        console.error(`[preview] ${optionsRef.current.logLabel ?? 'building the preview'} failed:`, error);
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

  useEffect(
    () => () => {
      // Leaving: the result on screen goes, and any build still under way is shown nowhere.
      ++latest.current;
      if (shownRef.current) optionsRef.current.release?.(shownRef.current.built);
    },
    [],
  );
  // The request (as its JSON key) the result on screen was built from.
  return { built: shown?.built ?? null, status, shownKey: shown?.key ?? null };
}
