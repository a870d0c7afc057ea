// The returned observations that could not be taken in, as the bundle ingest
// keeps them for the page; the phone menu and its "Needs attention" list read
// them through here, and again whenever the ingest says the list changed.
import { subscribeCache } from '../../data/dataCache';
export { dropRetainedBundle, retainedBundles, retryRetainedBundle, type RetainedBundle } from '../bundleIngest';

export const subscribeRetainedBundles = (listener: () => void): (() => void) => subscribeCache('retainedBundles', (notice) => notice === 'changed' && listener());
