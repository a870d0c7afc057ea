// The one object every AI feature talks to, made from the user's AI settings.
// It finds the local provider on first use (starting the engine when it is not
// running), learns the model's context size from the catalogue, and hands
// every failure on classified.
import { listModels } from '../../shared/modelCommands';
import { classifyAiError } from './aiErrors';
import { createLlamaCppProvider, DEFAULT_MODEL, type LlamaCppProvider } from './llamacppProvider';
import type { LLMSettings } from './llmSettings';
import type { ChatOptions, ChatService, OnToken, ServiceStatus } from './llmTypes';
import type { ChatMessage } from './promptFormat';

export const LOCAL_AI_OFF = 'Local AI is off. Turn it on in Settings › AI Assistant.';

export interface Detection {
  available: boolean;
  provider: 'llamacpp' | null;
}

export interface LLMService extends ChatService {
  getStatus(): ServiceStatus;
  detectProvider(): Promise<Detection>;
  /**
   * The context size of the model in use: the one learnt at detection, else
   * the catalogue's entry for the model, read now; null only when the
   * catalogue cannot say.
   */
  resolveContextSize(): Promise<number | null>;
}

async function catalogueContextSize(model: string): Promise<number | null> {
  try {
    const size = (await listModels()).find((entry) => entry.name === model)?.context_size;
    return size && size > 0 ? size : null;
  } catch {
    return null;
  }
}

export function createLLMService(settings: Pick<LLMSettings, 'enabled' | 'provider' | 'model'>): LLMService {
  const model = settings.model || DEFAULT_MODEL;
  const candidate = createLlamaCppProvider(model);
  let provider: LlamaCppProvider | null = null;
  let contextSize: number | null = null;
  let detecting: Promise<Detection> | null = null;

  const detect = async (): Promise<Detection> => {
    if (!settings.enabled) return { available: false, provider: null };
    if (!(await candidate.isAvailable())) return { available: false, provider: null };
    provider = candidate;
    contextSize = await catalogueContextSize(model);
    return { available: true, provider: 'llamacpp' };
  };

  const detectProvider = () => {
    detecting ??= detect().finally(() => {
      detecting = null;
    });
    return detecting;
  };

  const ready = async (): Promise<LlamaCppProvider> => {
    if (!settings.enabled) throw new Error(LOCAL_AI_OFF);
    if (provider) return provider;
    await detectProvider();
    if (!provider) throw classifyAiError(new Error('provider_unavailable'), 'llamacpp');
    return provider;
  };

  const classified = async <T>(run: (chosen: LlamaCppProvider) => Promise<T>): Promise<T> => {
    const chosen = await ready();
    try {
      return await run(chosen);
    } catch (error) {
      throw classifyAiError(error, chosen.name);
    }
  };

  return {
    getStatus: () =>
      settings.enabled
        ? { enabled: true, available: true, provider: 'llamacpp', model: settings.model, providerTier: 'local', contextSize }
        : { enabled: false, available: false, provider: null, providerTier: null },
    detectProvider,
    async resolveContextSize() {
      contextSize ??= await catalogueContextSize(model);
      return contextSize;
    },
    chat: (messages: readonly ChatMessage[], options?: ChatOptions) =>
      classified((chosen) => chosen.chat(messages, options)),
    stream: (messages: readonly ChatMessage[], onToken: OnToken, options?: ChatOptions) =>
      classified((chosen) => chosen.stream(messages, onToken, options)),
  };
}
