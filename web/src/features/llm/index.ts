// The local AI for other features' screens: the run manager, a screen's view
// of it and the progress indicator of a run.
export { aiRunManager, AiRunManager, BUSY_MESSAGE, STOPPED_CARD, progressText, type AiRun, type AiRunHooks, type AiRunStart } from './aiRunManager';
export { useAiRun, type AiRunView } from './useAiRun';
export { AiRunProgress } from './AiRunProgress';
export { beginAiAttempt, type AiAttempt, type AiAttemptMode } from './aiTelemetry';
export { draftingBlocker } from './draftReadiness';
