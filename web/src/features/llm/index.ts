// The local AI for other features' screens: the run manager, a screen's view
// of it and the progress indicator of a run.
export { aiRunManager, AiRunManager, BUSY_MESSAGE, STOPPED_CARD, progressText, type AiRun, type AiRunHooks, type AiRunStart } from './aiRunManager';
export { useAiRun, type AiRunView } from './useAiRun';
export { AiRunProgress } from './AiRunProgress';
export { beginAiAttempt, type AiAttempt, type AiAttemptMode } from './aiTelemetry';
export { draftingBlocker } from './draftReadiness';

export { abortError, AI_GENERATION_UNAVAILABLE, ClassifiedAiError, classifyAiError, isAbortError, isClassifiedAiError, ServingRequestError, throwIfAborted } from './aiErrors';
export type { AiErrorCategory } from './aiErrors';
export type { AiAttemptOptions } from './aiTelemetry';
export { startSidecar } from './engineCommands';
export type { GenerationProgress, ServingBinding } from './generationCommands';
export { DEFAULT_MODEL } from './llamacppProvider';
export { createLLMService } from './llmService';
export type { LLMService } from './llmService';
export { LLM_SETTINGS_CHANGED, loadLLMSettings } from './llmSettings';
export type { LLMSettings } from './llmSettings';
export type { ChatService, Provenance, Sampling, ServiceStatus } from './llmTypes';
export { clearModelMetadata } from './modelMetadata';
export { stripThinkBlock } from './outputFilters';
export { ensurePolicyText, fillPolicyText, policyText, tagPhrase, withRequestPolicyText } from './policyText';
export { chatWithPreset } from './presetChat';
export type { ChatMessage } from './promptFormat';
export { claimExtractionPreset, claimsOutputSchema, digestPreset, hypothesisPreset, summaryPreset, writeUpPreset } from './samplingPresets';
export type { SamplingPreset } from './samplingPresets';
export { withServingRequest } from './servingBracket';
export type { ServingContext } from './servingBracket';
export { engineCardState, useEngineStatus } from './useEngineStatus';
export type { EngineStatus } from './useEngineStatus';
