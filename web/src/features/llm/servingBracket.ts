// Every AI task runs inside a serving request: the native side decides once
// which model, adapter and prompt pack serve the task, and every generation
// inside must report that same identity back. The request is always released,
// whatever the task's outcome.
import { ServingRequestError, throwIfAborted } from './aiErrors';
import { beginServingRequest, endServingRequest, type ServingBinding } from './generationCommands';
import type { ChatOptions, ChatService, Provenance } from './llmTypes';

export interface ServingContext {
  service: ChatService;
  servingRequest: string | undefined;
  binding: ServingBinding | null;
  getProvenance(): Provenance | null;
}

async function begin(task: string, model: string): Promise<ServingBinding | null> {
  try {
    return await beginServingRequest(task, model);
  } catch (failure) {
    if (failure instanceof Error) throw failure;
    throw new ServingRequestError(String(failure), 'serving_request_failed');
  }
}

export async function withServingRequest<T>(
  service: ChatService,
  task: string,
  body: (context: ServingContext) => Promise<T>,
  signal?: AbortSignal,
): Promise<T> {
  throwIfAborted(signal);
  const status = service.getStatus();
  const binding = status.enabled === false ? null : await begin(task, status.model ?? '');
  try {
    let provenance: Provenance | null = null;
    const bind = (options: ChatOptions = {}): ChatOptions => ({
      ...options,
      ...(binding ? { servingBinding: binding, model: binding.model } : {}),
      onProvenance: (reported) => {
        provenance = reported;
        options.onProvenance?.(reported);
      },
    });
    const bound: ChatService = {
      getStatus: () => ({ ...service.getStatus(), ...(binding ? { model: binding.model } : {}) }),
      chat: (messages, options) => service.chat(messages, bind(options)),
      stream: (messages, onToken, options) => service.stream(messages, onToken, bind(options)),
    };
    throwIfAborted(signal);
    return await body({ service: bound, servingRequest: binding?.id, binding, getProvenance: () => provenance });
  } finally {
    if (binding) {
      await endServingRequest(binding.id).catch((error: unknown) => {
        console.warn('[serving-request] could not release native request', error);
      });
    }
  }
}
