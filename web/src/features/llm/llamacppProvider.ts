// The local-model provider: chat messages in, the model's cleaned text out,
// through the engine's generate commands. Each generation has its own request
// id, which keys its token and progress events and its cancel.
import { IpcSchemaValidationError } from '../../ipc';
import { generateUUID } from '../../data/runtime';
import { listModels as listCatalogue } from '../../shared/modelCommands';
import { throwIfAborted } from './aiErrors';
import {
  generationReplySchema,
  listenForRequest,
  llmProgressSchema,
  llmTokenSchema,
  queuedInvoke,
  streamReplySchema,
  type GenerationReply,
} from './generationCommands';
import { sidecarStatus, startSidecar } from './engineCommands';
import { modelMetadata, type ThinkSuppression } from './modelMetadata';
import {
  createRepetitionDetector,
  createSplitRepetitionDetector,
  createThinkFilter,
  stripThinkBlock,
  type RepetitionDetector,
} from './outputFilters';
import { formatPrompt, type ChatMessage } from './promptFormat';
import type { ChatOptions, ChatService, OnToken, Sampling } from './llmTypes';
import { withServingRequest } from './servingBracket';

export const DEFAULT_MODEL = 'qwen3.5:4b';

export const DEFAULT_SAMPLING: Readonly<Sampling> = Object.freeze({
  temperature: 0.65,
  min_p: 0,
  top_p: 0.95,
  num_predict: 2000,
  num_ctx: 4096,
  repeat_penalty: 1.12,
  repeat_last_n: 256,
});

export interface LlamaCppProvider {
  readonly name: 'llamacpp';
  readonly model: string;
  isAvailable(): Promise<boolean>;
  chat(messages: readonly ChatMessage[], options?: ChatOptions): Promise<string>;
  stream(messages: readonly ChatMessage[], onToken: OnToken, options?: ChatOptions): Promise<string>;
  listModels(): Promise<string[]>;
}

function jsonSchemaText(format: unknown): string {
  const text = typeof format === 'string' ? format : JSON.stringify(format);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? '');
  } catch {
    parsed = undefined;
  }
  const usable = typeof parsed === 'boolean' || (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed));
  if (!usable) throw new Error(`format must be a JSON Schema object or a string containing one, got ${JSON.stringify(format)}`);
  return text;
}

export function generateArgs(
  sampling: Sampling,
  prompt: string,
  model: string,
  options: Pick<ChatOptions, 'servingBinding' | 'format'>,
): Record<string, unknown> {
  return {
    prompt,
    model,
    ...(options.servingBinding ? { servingRequest: options.servingBinding.id } : {}),
    maxTokens: sampling.num_predict,
    contextSize: sampling.num_ctx ? sampling.num_ctx : sampling.num_predict,
    temperature: sampling.temperature,
    minP: sampling.min_p,
    topP: sampling.top_p,
    repeatPenalty: sampling.repeat_penalty,
    repeatLastN: sampling.repeat_last_n,
    stopTokens: sampling.stop_tokens ?? [],
    ...(options.format !== undefined ? { jsonSchema: jsonSchemaText(options.format) } : {}),
  };
}

export function checkProvenance(reply: GenerationReply, options: ChatOptions): void {
  const binding = options.servingBinding;
  const provenance = reply.provenance;
  if (binding && !provenance) throw new Error('Bound generation returned no execution provenance');
  if (binding && provenance) {
    const expected = binding.identity;
    if (
      provenance.adapter_name !== expected.adapter_name ||
      provenance.artifact_version !== expected.artifact_version ||
      provenance.serving_contract !== expected.serving_contract
    ) {
      throw new Error('Generation execution provenance does not match its serving request');
    }
  }
  options.onProvenance?.(
    provenance
      ? {
          adapterName: provenance.adapter_name,
          artifactVersion: provenance.artifact_version,
          servingContract: provenance.serving_contract,
        }
      : null,
  );
}

async function prepare(messages: readonly ChatMessage[], model: string, options: ChatOptions) {
  const binding = options.servingBinding;
  let template: string;
  let modelSampling: Partial<Sampling> | null;
  let thinkSuppression: ThinkSuppression | undefined;
  if (binding) {
    ({ template, sampling: modelSampling, think_suppression: thinkSuppression } = binding);
  } else {
    ({ template, sampling: modelSampling, thinkSuppression } = await modelMetadata(model));
  }
  const sampling: Sampling = { ...DEFAULT_SAMPLING, ...modelSampling, ...options.options };
  const prompt = formatPrompt(messages, model, template, thinkSuppression);
  const requestId = generateUUID();
  throwIfAborted(options.signal);
  return { ...generateArgs(sampling, prompt, model, options), requestId };
}

async function followProgress(requestId: string, options: ChatOptions): Promise<() => void> {
  const { onProgress } = options;
  if (!onProgress) return () => {};
  return listenForRequest('llm-progress', llmProgressSchema, requestId, '[llamacpp]', (payload) =>
    onProgress({ requestId, phase: payload.phase, tokens: payload.tokens, elapsedMs: payload.elapsed_ms }),
  );
}

function repetitionGuard(options: ChatOptions): RepetitionDetector | null {
  if (options.format !== undefined) return null;
  if (options.repetitionSplitAt !== undefined) return createSplitRepetitionDetector(options.repetitionSplitAt);
  return createRepetitionDetector(80);
}

export function createLlamaCppProvider(model: string = DEFAULT_MODEL): LlamaCppProvider {
  let starting: Promise<boolean> | null = null;

  const startOnce = () => {
    starting ??= startSidecar()
      .then((reply) => reply?.running ?? false, () => false)
      .finally(() => {
        starting = null;
      });
    return starting;
  };

  // A call with a task and no binding opens its own serving request and
  // runs again inside it.
  const bracketed = <T>(options: ChatOptions, run: (service: ChatService, inner: ChatOptions) => Promise<T>) => {
    const { task, ...inner } = options;
    const service: ChatService = {
      getStatus: () => ({ model: options.model ?? model }),
      chat: provider.chat,
      stream: provider.stream,
    };
    return withServingRequest(service, task ?? '', ({ service: bound }) => run(bound, inner), options.signal);
  };

  const provider: LlamaCppProvider = {
    name: 'llamacpp',
    model,

    async isAvailable() {
      try {
        if ((await sidecarStatus())?.running) return true;
      } catch {
        return false;
      }
      return startOnce();
    },

    async chat(messages, options = {}) {
      throwIfAborted(options.signal);
      if (options.task && !options.servingBinding) {
        return bracketed(options, (service, inner) => service.chat(messages, inner));
      }
      const target = options.model ?? model;
      const args = await prepare(messages, target, options);
      const stopProgress = await followProgress(args.requestId, options);
      try {
        const reply = await queuedInvoke('generate', args, generationReplySchema, options.signal);
        checkProvenance(reply, options);
        return stripThinkBlock(reply.text);
      } finally {
        stopProgress();
      }
    },

    async stream(messages, onToken, options = {}) {
      throwIfAborted(options.signal);
      if (options.task && !options.servingBinding) {
        return bracketed(options, (service, inner) => service.stream(messages, onToken, inner));
      }
      const target = options.model ?? model;
      const args = await prepare(messages, target, options);
      const filter = createThinkFilter(onToken);
      const guard = repetitionGuard(options);
      const stops: (() => void)[] = [];
      try {
        stops.push(
          await listenForRequest('llm-token', llmTokenSchema, args.requestId, '[llamacpp]', (payload) => {
            if (guard?.isDetected()) return;
            filter.push(payload.text);
            guard?.check(filter.getText());
          }),
        );
        stops.push(await followProgress(args.requestId, options));
        const reply = await queuedInvoke('generate_stream', args, streamReplySchema, options.signal);
        if (reply.request_id !== args.requestId) throw new Error('Stream request identity mismatch');
        checkProvenance(reply, options);
        if (guard?.isDetected()) return guard.getTruncatedText();
        return stripThinkBlock(reply.text || filter.getText());
      } finally {
        for (const stop of stops) stop();
      }
    },

    async listModels() {
      try {
        return (await listCatalogue()).filter((entry) => entry.status === 'available').map((entry) => entry.name);
      } catch (error) {
        if (error instanceof IpcSchemaValidationError) throw error;
        return [];
      }
    },
  };
  return provider;
}
