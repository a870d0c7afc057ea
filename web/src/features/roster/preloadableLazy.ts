// A screen that loads with its route, whose code can also be fetched ahead
// of time (while the user reads the screen before it, say).
import { lazy, useEffect, useState, type ComponentType } from 'react';

type ScreenModule<T> = { default: T };

/**
 * `preload` fetches the screen's code; `Screen` renders it, fetching it first
 * when nobody has. Code already in hand is handed over at once, through a
 * thenable that answers as it is asked: a lazy screen that waited even one
 * turn for it would first show its fallback, and React then holds back what
 * takes a fallback's place for a while (up to 300 ms), so that content does
 * not pop in piece by piece. `useLoaded` gives the screen's component once
 * its code is in hand (null until then, or after its fetch failed), for a
 * caller that draws a stand-in of its own meanwhile instead of a fallback,
 * and so is never held back.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- as React's own lazy takes any component
export function preloadableLazy<T extends ComponentType<any>>(load: () => Promise<ScreenModule<T>>) {
  let loaded: ScreenModule<T> | null = null;
  let loading: Promise<ScreenModule<T>> | null = null;
  const preload = () => {
    // One fetch at a time; a failed one may be tried again.
    loading ??= load().then(
      (module) => (loaded = module),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  const inHand = (module: ScreenModule<T>) => ({ then: (take: (m: ScreenModule<T>) => void) => take(module) }) as unknown as Promise<ScreenModule<T>>;
  const Screen = lazy(() => (loaded ? inHand(loaded) : preload()));
  /** The component once its code is in hand; `failed` once its fetch failed (then `Screen` shows why). */
  function useLoaded(): { component: T | null; failed: boolean } {
    const [state, setState] = useState<{ component: T | null; failed: boolean }>(() => ({ component: loaded?.default ?? null, failed: false }));
    useEffect(() => {
      if (state.component) return;
      let alive = true;
      preload().then(
        (module) => alive && setState({ component: module.default, failed: false }),
        () => alive && setState({ component: null, failed: true }),
      );
      return () => {
        alive = false;
      };
    }, [state.component]);
    return state;
  }
  return { Screen, preload, useLoaded };
}
