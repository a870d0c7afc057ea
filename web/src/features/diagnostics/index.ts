// The diagnostics feature's public entry: what other features use of it.

export { recordSendToPhoneFailure } from './sendToPhoneFailures';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadFeedbackDialog = () => import('./FeedbackDialog');
