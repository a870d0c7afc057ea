// The graphs feature's public entry: what other features use of it.

export { CaseFileHandoffContext } from './CaseFileProposalsFlow';
export { GraphsPanel } from './GraphsPanel';
