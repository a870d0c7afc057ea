// The sessions feature's public entry: what other features use of it.

export { SessionHistory } from './SessionHistory';
