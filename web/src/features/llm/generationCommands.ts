// The generation, cancel and serving-request commands, with the forms of
// their replies and of the engine's token and progress events.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';
import { shellObject } from '../../ipc/shell';
import {
  AI_GENERATION_UNAVAILABLE,
  AI_NOT_READY,
  abortError,
  ServingRequestError,
  throwIfAborted,
} from './aiErrors';

export const THINK_SUPPRESSIONS = ['none', 'no_think_suffix', 'empty_think_prefill'] as const;

const requestId = z.string().min(1).max(128);

export const servingIdentitySchema = z.object({
  adapter_name: z.string().nullable(),
  artifact_version: z.number().nullable(),
  serving_contract: z.number(),
});
export type ServingIdentity = z.infer<typeof servingIdentitySchema>;

export const servingBindingSchema = z.object({
  id: z.string().min(1),
  model: z.string().min(1),
  template: z.string(),
  think_suppression: z.enum(THINK_SUPPRESSIONS),
  sampling: z.object({
    temperature: z.number(),
    top_p: z.number(),
    repeat_penalty: z.number(),
    num_predict: z.number().int(),
    num_ctx: z.number().int(),
  }),
  identity: servingIdentitySchema,
});
export type ServingBinding = z.infer<typeof servingBindingSchema>;

export const generationReplySchema = z.object({
  text: z.string(),
  provenance: servingIdentitySchema.optional(),
});
export const streamReplySchema = generationReplySchema.extend({ request_id: z.string() });
export type GenerationReply = z.infer<typeof generationReplySchema>;

export const llmTokenSchema = z.object({ request_id: requestId, text: z.string() });
export const llmProgressSchema = z.object({
  request_id: requestId,
  phase: z.enum(['load', 'prefill', 'generate']),
  tokens: z.number().int().min(0),
  elapsed_ms: z.number().int().min(0),
});

export interface GenerationProgress {
  requestId: string;
  phase: 'load' | 'prefill' | 'generate';
  tokens: number;
  elapsedMs: number;
}

export async function cancelGeneration(id?: string): Promise<void> {
  if (id === undefined) {
    await invokeValidated('cancel_generation');
    return;
  }
  await invokeValidated('cancel_generation', { requestId: requestId.parse(id) });
}

function isUnavailableRefusal(value: unknown): value is { code: string; message: string } {
  if (typeof value !== 'object' || value === null) return false;
  const { code, message } = value as { code?: unknown; message?: unknown };
  return code === AI_GENERATION_UNAVAILABLE && typeof message === 'string';
}

export async function beginServingRequest(task: string, model: string): Promise<ServingBinding | null> {
  try {
    return await invokeValidated('begin_serving_request', { task, model }, servingBindingSchema);
  } catch (failure) {
    if (isUnavailableRefusal(failure)) throw new ServingRequestError(AI_NOT_READY, AI_GENERATION_UNAVAILABLE);
    throw failure;
  }
}

export async function endServingRequest(id: string): Promise<void> {
  await invokeValidated('end_serving_request', { id });
}

export function getWebPromptText(servingRequest?: string): Promise<unknown> {
  return servingRequest === undefined
    ? invokeValidated('get_web_prompt_text')
    : invokeValidated('get_web_prompt_text', { servingRequest });
}

/**
 * Listens for one engine event of one request. Payloads of another shape are
 * logged and dropped; they never end a generation. Resolves once the shell has
 * confirmed the subscription, with the function that ends it.
 */
export async function listenForRequest<S extends z.ZodType>(
  event: string,
  schema: S,
  id: string,
  logTag: string,
  handler: (payload: z.output<S>) => void,
): Promise<() => void> {
  const shell = shellObject();
  if (!shell) return () => {};
  return shell.listen(event, ({ payload }) => {
    const parsed = schema.safeParse(payload);
    if (!parsed.success) {
      console.error(`${logTag} ${event} payload failed validation`, parsed.error.issues);
      return;
    }
    if ((parsed.data as { request_id: string }).request_id !== id) return;
    handler(parsed.data);
  });
}

// Cancels are sent one after another, and a generation asked for after a
// cancel was queued reaches the engine only once that cancel was answered, so
// that a new generation never meets the engine still busy with an old one.
let cancellations: Promise<void> = Promise.resolve();

function whenAborted(signal: AbortSignal | undefined): { promise: Promise<never>; dispose(): void } {
  let dispose = () => {};
  const promise = new Promise<never>((_, reject) => {
    if (!signal) return;
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    dispose = () => signal.removeEventListener('abort', onAbort);
  });
  promise.catch(() => {});
  return { promise, dispose: () => dispose() };
}

export async function queuedInvoke<S extends z.ZodType>(
  command: 'generate' | 'generate_stream',
  args: Record<string, unknown> & { requestId: string },
  schema: S,
  signal?: AbortSignal,
): Promise<z.output<S>> {
  const aborted = whenAborted(signal);
  try {
    await Promise.race([cancellations, aborted.promise]);
    throwIfAborted(signal);
    const call = invokeValidated(command, args, schema);
    call.catch(() => {});
    try {
      const reply = await Promise.race([call, aborted.promise]);
      // Only a page outside the desktop application gets no reply at all.
      if (reply === null) throw new Error('Sidecar not running');
      return reply as z.output<S>;
    } catch (error) {
      if (signal?.aborted) queueCancellation(args.requestId);
      throw error;
    }
  } finally {
    aborted.dispose();
  }
}

function queueCancellation(id: string): void {
  cancellations = cancellations.then(() =>
    cancelGeneration(id).catch((error: unknown) => {
      console.error('[llamacpp] native generation cancellation failed', error);
    }),
  );
}
