// The results feature's public entry: what other features use of it.

// Loaded on first use, so that what imports this entry does not carry them.
export const loadResultsScreenCode = () => import('./ResultsScreen');
