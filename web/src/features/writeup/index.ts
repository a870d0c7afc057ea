// The write-up feature's screens for other features.
export { FbaWriteUpWorkspace, type FbaWorkspaceView, type FbaWriteUpWorkspaceProps } from './fbaWorkspace/FbaWriteUpWorkspace';
