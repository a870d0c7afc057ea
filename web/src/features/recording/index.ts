// The recording feature's public entry: what other features use of it.

export { isTextField } from './RecordingFrame';
export { clearRecordingSlot, useRecoveryOfferProps } from './recovery';
export { RefineTagsDialog } from './RefineTagsDialog';
export { useTypingSettle } from './typingSettle';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadRecordingRecovery = () => import('./recovery');
