// The returned observations that could not be taken in, as the bundle ingest
// keeps them for the page. The ingest provides the list when it mounts; until
// then (and in a page without it) the list is empty. The phone menu and its
// "Needs attention" list read it through these functions only.
export type RetainedClass = 'orphaned' | 'malformed' | 'mismatched' | 'newer_version' | 'unverified' | 'needs_voice_model' | 'transient';

export interface RetainedBundle {
  token: string;
  classification: RetainedClass;
  label?: string | null;
  kind?: string | null;
  sealedAt?: number | null;
  landedAtMs?: number | null;
  manifestSha256?: string | null;
  manifest?: Record<string, unknown> | null;
  errorCode?: string | null;
}

export interface RetainedBundleSource {
  /** The list without class "transient", newest first. */
  retainedBundles: () => RetainedBundle[];
  dropRetainedBundle: (token: string) => void;
  retryRetainedBundle: (token: string) => void;
  /** Calls the listener whenever the list changes; answers the way to stop. */
  subscribe: (listener: () => void) => () => void;
}

const EMPTY: RetainedBundle[] = [];
const noSource: RetainedBundleSource = { retainedBundles: () => EMPTY, dropRetainedBundle: () => {}, retryRetainedBundle: () => {}, subscribe: () => () => {} };
let source: RetainedBundleSource = noSource;
const watchers = new Set<() => void>();
let stopSource: () => void = () => {};

/** The ingest hands its list over here; the returned function takes it back. */
export function provideRetainedBundles(given: RetainedBundleSource): () => void {
  stopSource();
  source = given;
  stopSource = given.subscribe(() => watchers.forEach((w) => w()));
  watchers.forEach((w) => w());
  return () => {
    if (source !== given) return;
    stopSource();
    stopSource = () => {};
    source = noSource;
    watchers.forEach((w) => w());
  };
}

export const retainedBundles = () => source.retainedBundles();
export const dropRetainedBundle = (token: string) => source.dropRetainedBundle(token);
export const retryRetainedBundle = (token: string) => source.retryRetainedBundle(token);
export function subscribeRetainedBundles(listener: () => void): () => void {
  watchers.add(listener);
  return () => watchers.delete(listener);
}
