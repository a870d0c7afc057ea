// The setup feature's public entry: what other features use of it.

export { default as SetupHost } from './SetupHost';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadSetupHost = () => import('./SetupHost');
