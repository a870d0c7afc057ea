// Results of the roster queries that many screens show at once, loaded at most
// once at a time, and change notices for every family of records.
import { useEffect, useReducer, useRef } from 'react';

export const cacheKeys = Object.freeze({
  sessions: 'sessions',
  sessionSummaries: 'sessionSummaries',
  students: 'students',
  archivedStudents: 'archivedStudents',
  groups: 'groups',
  plannedObservations: 'plannedObservations',
  checkedOutObservations: 'checkedOutObservations',
  models: 'models',
  settings: 'settings',
  retainedBundles: 'retainedBundles',
} as const);

export type CacheKey = (typeof cacheKeys)[keyof typeof cacheKeys];

/**
 * "loaded": a value arrived for a key that was being read; "changed": the
 * records behind the key changed (or the database did) and readers must read
 * again. Listeners of changes alone must not hear loads: a screen that loads
 * the students would otherwise make every listener read its records again.
 */
export type CacheNotice = 'loaded' | 'changed';

const values = new Map<CacheKey, unknown>();
const inFlight = new Map<CacheKey, Promise<unknown>>();
const subscribers = new Map<CacheKey, Set<(notice: CacheNotice) => void>>();
let generation = 0;

function notify(key: CacheKey, notice: CacheNotice): void {
  for (const callback of [...(subscribers.get(key) ?? [])]) callback(notice);
}

export function subscribeCache(key: CacheKey, callback: (notice: CacheNotice) => void): () => void {
  const set = subscribers.get(key) ?? new Set();
  set.add(callback);
  subscribers.set(key, set);
  return () => {
    set.delete(callback);
    if (set.size === 0 && subscribers.get(key) === set) subscribers.delete(key);
  };
}

export function peekCache<T>(key: CacheKey): T | undefined {
  return values.get(key) as T | undefined;
}

export async function loadCached<T>(key: CacheKey, loader: () => Promise<T>): Promise<T> {
  for (;;) {
    if (values.has(key)) return values.get(key) as T;
    const startedIn = generation;
    const load = inFlight.get(key) ?? loader();
    inFlight.set(key, load);
    let value: T;
    try {
      value = (await load) as T;
    } finally {
      if (inFlight.get(key) === load) inFlight.delete(key);
    }
    // A value read before a full invalidation may come from the other database.
    if (generation !== startedIn) continue;
    values.set(key, value);
    notify(key, 'loaded');
    return value;
  }
}

export function invalidateCache(keys: CacheKey | CacheKey[]): void {
  for (const key of Array.isArray(keys) ? keys : [keys]) {
    values.delete(key);
    notify(key, 'changed');
  }
}

export function invalidateAllCaches(): void {
  generation += 1;
  const loaded = [...values.keys()];
  values.clear();
  for (const key of loaded) notify(key, 'changed');
  for (const key of [...subscribers.keys()]) if (!loaded.includes(key)) notify(key, 'changed');
}

/** The key's value, or undefined while it is not loaded. */
export function useCachedQuery<T>(key: CacheKey, loader: () => Promise<T>, { enabled = true } = {}): T | undefined {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const latest = useRef({ loader, enabled });
  latest.current = { loader, enabled };
  const mounted = useRef(true);
  // This reader's own read while it runs.
  const own = useRef<Promise<T> | null>(null);

  const start = () => {
    if (!latest.current.enabled) return;
    const running = inFlight.get(key);
    if (running) {
      if (running === own.current) return;
      // A read begun by another reader (or ahead of the screen) that fails
      // tells nobody: this reader then reads for itself, and its own failure
      // is the one it reports.
      running.catch(() => {
        if (mounted.current) start();
      });
      return;
    }
    if (values.has(key)) {
      // A read that ended between this reader's render and its effects was
      // announced before it listened.
      if (values.get(key) !== shown.current) rerender();
      return;
    }
    loadCached(key, () => (own.current = latest.current.loader())).catch((error: unknown) => {
      console.error(`[dataCache] query failed for ${key}:`, error);
    });
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(
    () =>
      subscribeCache(key, () => {
        rerender();
        start();
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );

  const value = values.get(key) as T | undefined;
  const shown = useRef(value);
  shown.current = value;
  useEffect(start, [key, value, enabled]); // eslint-disable-line react-hooks/exhaustive-deps
  return value;
}

/** Runs `callback` whenever the records behind `key` change, while the component is mounted. */
export function useCacheInvalidation(key: CacheKey, callback: () => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => subscribeCache(key, (notice) => notice === 'changed' && latest.current()), [key]);
}
