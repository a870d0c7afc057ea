// A screen that loads with its route, whose code can also be fetched ahead
// of time (while the user reads the screen before it, say).
import { lazy, type ComponentType } from 'react';

type ScreenModule<T> = { default: T };

/**
 * `preload` fetches the screen's code; `Screen` renders it, fetching it first
 * when nobody has. Code already in hand is handed over at once, through a
 * thenable that answers as it is asked: a lazy screen that waited even one
 * turn for it would first show its fallback, and React then holds back what
 * takes a fallback's place for a while (up to 300 ms), so that content does
 * not pop in piece by piece.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- as React's own lazy takes any component
export function preloadableLazy<T extends ComponentType<any>>(load: () => Promise<ScreenModule<T>>) {
  let loaded: ScreenModule<T> | null = null;
  const preload = () => load().then((module) => (loaded = module));
  const inHand = (module: ScreenModule<T>) => ({ then: (take: (m: ScreenModule<T>) => void) => take(module) }) as unknown as Promise<ScreenModule<T>>;
  const Screen = lazy(() => (loaded ? inHand(loaded) : preload()));
  return { Screen, preload };
}
