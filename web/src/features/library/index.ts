// The library feature's public entry: what other features use of it.

export { addCustomType, BUILT_IN_HASHTAG_TYPES, MAX_PINNED, readHashtagSettings, typeNames } from './hashtagTypes';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadLibraryOverlay = () => import('./LibraryOverlay');
export { chipLabel } from './hashtagTypes';
