// How summary drafting tells its failures apart.
import { ClassifiedAiError, isAbortError, isClassifiedAiError } from '../../llm';

/** A draft refused by drafting itself; the summary panel words these on its own. */
export const draftRefusal = (category: 'below-floor' | 'unsupported-figure' | 'empty', message: string) =>
  new ClassifiedAiError(category, message, null);

export const categoryOf = (error: unknown): string | undefined =>
  typeof error === 'object' && error !== null ? ((error as { category?: unknown }).category as string) : undefined;

/** A stop by the user: the run's abort, or a generation the engine ended on request. */
export const isStop = (error: unknown): boolean => isAbortError(error) || categoryOf(error) === 'cancelled';

export const isNotReady = (error: unknown): boolean =>
  isClassifiedAiError(error) && categoryOf(error) === 'generation-unavailable';

export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));
