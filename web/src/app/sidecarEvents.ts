// The inference engine's state changes as the frame shows them. Loaded with
// the first such event, so its validator stays off the first screen's path.
export { readSidecarStateChange, type SidecarStateChange } from '../features/llm/engineCommands';
export { engineNoticeText } from '../features/llm/engineMessages';
