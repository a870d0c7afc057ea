// One non-streamed generation with a feature's sampling preset and a context
// size the feature has already sized for its prompt.
import type { ChatService, Sampling } from './llmTypes';
import type { ChatMessage } from './promptFormat';

export interface PresetChatOptions {
  preset: Partial<Sampling>;
  numCtx: number;
  signal?: AbortSignal;
  /** Callers that sized the context themselves never have a prompt refused for its size. */
  enforceBudget?: boolean;
}

export function chatWithPreset(service: ChatService, messages: readonly ChatMessage[], { preset, numCtx, signal }: PresetChatOptions): Promise<string> {
  return service.chat(messages, { options: { ...preset, num_ctx: numCtx }, signal });
}
