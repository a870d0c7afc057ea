// The key a session's digest is stored under: everything that shaped the
// digest (its prompt, the model binding, the sampling, the context size) and
// a version text that is changed to retire every stored digest at once.
import type { Sampling, ServingBinding } from '../llm';
import { sha256Hex } from '../sharing';
import type { PromptMessages } from './digestPrompts';

export const DIGEST_CACHE_VERSION = '2026-09-27';

/** JSON with the members of every object sorted by name in code-unit order, at every depth. */
export function sortedJson(value: unknown): string {
  const sort = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sort);
    if (typeof v !== 'object' || v === null) return v;
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(v).sort()) {
      const member = (v as Record<string, unknown>)[key];
      if (member !== undefined) out[key] = sort(member);
    }
    return out;
  };
  return JSON.stringify(sort(value));
}

export function digestCacheKey(messages: PromptMessages, binding: ServingBinding | null, options: Partial<Sampling>, contextSize: number): Promise<string> {
  return sha256Hex(
    sortedJson([
      messages,
      binding?.model ?? null,
      binding?.template ?? null,
      binding?.think_suppression ?? null,
      binding?.sampling ?? null,
      binding?.identity ?? null,
      options,
      contextSize,
      DIGEST_CACHE_VERSION,
    ]),
  );
}

/** The context a digest asks for: the next power of two that holds the prompt and the answer, at least 2048, at most the model's. */
export function digestContextSize(messages: PromptMessages, numPredict: number, ceiling: number): number {
  const estimate = Math.ceil(messages.map((m) => m.content).join('\n').length / 3);
  const needed = Math.max(Math.ceil((estimate + numPredict) * 1.1), 2048);
  let size = 1;
  while (size < needed) size *= 2;
  return Math.min(size, ceiling);
}
