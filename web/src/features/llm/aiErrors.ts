// Every failure of an AI task reaches the feature as one of a few categories
// with a sentence the user can act on.

export const AI_GENERATION_UNAVAILABLE = 'ai_generation_unavailable';
export const AI_NOT_READY = 'AI is not ready to generate yet.';
export const MODEL_FILE_MISSING = 'The AI model file isn’t in the models folder yet. Open Settings › AI Assistant › Set up AI to see where it goes, then try again.';

export class ServingRequestError extends Error {
  override readonly name = 'ServingRequestError';
  readonly code: string;

  constructor(message: string, code: string) {
    super(message);
    this.code = code;
  }
}

export type AiErrorCategory =
  | 'cancelled'
  | 'constraint-initialization'
  | 'constraint-truncation'
  | 'constraint-runtime'
  | 'crash'
  | 'timeout'
  | 'network'
  | 'auth'
  | 'rate-limit'
  | 'model-not-found'
  | 'busy'
  | 'cooldown'
  | 'unknown'
  | 'generation-unavailable'
  // A draft the feature itself refuses: too little material, a figure the
  // record does not hold, or no text at all.
  | 'below-floor'
  | 'unsupported-figure'
  | 'empty';

export class ClassifiedAiError extends Error {
  override readonly name = 'ClassifiedAiError';
  readonly category: AiErrorCategory;
  readonly originalError: unknown;

  constructor(category: AiErrorCategory, message: string, originalError: unknown) {
    super(message);
    this.category = category;
    this.originalError = originalError;
  }
}

export type ServingUnavailableError = ServingRequestError & { category: 'generation-unavailable' };
export type AiError = ClassifiedAiError | ServingUnavailableError;

export const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

export function isClassifiedAiError(error: unknown): error is AiError {
  return error instanceof ClassifiedAiError || (error instanceof ServingRequestError && 'category' in error);
}

function failureMessage(error: unknown): string {
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

function failureStatus(error: unknown): unknown {
  return typeof error === 'object' && error !== null ? (error as { status?: unknown }).status : undefined;
}

const DISPLAY_NAMES: Record<string, string> = { llamacpp: 'Local AI' };
const HINTS: Record<string, string> = { llamacpp: 'Open Settings › AI Assistant and start the local AI engine.' };

const containsAny = (text: string, parts: readonly string[]) => parts.some((part) => text.includes(part));

export function classifyAiError(error: unknown, provider = 'llamacpp'): AiError {
  if (typeof error === 'object' && error !== null && (error as { code?: unknown }).code === AI_GENERATION_UNAVAILABLE) {
    const serving = error instanceof ServingRequestError ? error : new ServingRequestError(AI_NOT_READY, AI_GENERATION_UNAVAILABLE);
    return Object.assign(serving, { category: 'generation-unavailable' as const });
  }
  if (isClassifiedAiError(error)) return error;

  const name = DISPLAY_NAMES[provider] ?? provider;
  const hint = HINTS[provider] ?? '';
  const message = failureMessage(error);
  const status = failureStatus(error);
  const classified = (category: AiErrorCategory, text: string) => new ClassifiedAiError(category, text, error);

  if (isAbortError(error) || message.includes('aborted')) return classified('cancelled', 'AI request was cancelled.');
  if (message.startsWith('constraint_initialization:')) {
    return classified(
      'constraint-initialization',
      'Local AI could not apply the requested output format. Try again or switch models.',
    );
  }
  if (message.startsWith('constraint_truncation:')) {
    return classified(
      'constraint-truncation',
      "Local AI couldn't finish this response. Try again. If it keeps failing, contact support.",
    );
  }
  if (message.startsWith('constraint_runtime:')) {
    return classified('constraint-runtime', 'Local AI could not complete the required output format. Try again.');
  }
  if (containsAny(message, ['channel closed', 'exited unexpectedly'])) {
    return classified('crash', `${name} crashed unexpectedly. It will restart automatically on the next request.`);
  }
  if (containsAny(message, ['timeout', 'timed out'])) {
    return classified(
      'timeout',
      `${name} took too long to respond and was restarted. Try again, or switch to a smaller model.`,
    );
  }
  if (
    message.includes('Sidecar not running') ||
    message === 'provider_unavailable' ||
    error instanceof TypeError ||
    containsAny(message, ['Failed to fetch', 'ECONNREFUSED', 'NetworkError'])
  ) {
    return classified('network', `Can't reach ${name}. ${hint}`.trimEnd());
  }
  if (status === 401 || status === 403 || message.includes('Unauthorized')) {
    return classified('auth', `Invalid API key for ${name}. Check your key in Settings.`);
  }
  if (status === 429 || message.includes('Too Many')) {
    return classified('rate-limit', 'Too many requests — wait a moment and try again.');
  }
  // The model's file is not in the models folder, or the file there is not the model's.
  if (message.startsWith('Model not downloaded:')) {
    return classified('model-not-found', MODEL_FILE_MISSING);
  }
  if (message.includes(' is the wrong file for ')) return classified('model-not-found', message);
  if (containsAny(message, ['not found', 'does not exist']) || status === 404) {
    return classified('model-not-found', `Model not available on ${name}. Check Settings.`);
  }
  if (message.includes('already in progress')) {
    return classified('busy', 'Another AI request is still running. Wait for it to finish.');
  }
  if (message.includes('recovering from repeated crashes')) {
    return classified(
      'cooldown',
      'Local AI is recovering from repeated crashes. Please wait or restart manually from Settings.',
    );
  }
  // A native sentence written for the user (it says what to do) is shown as it is.
  if (/^[A-Z].{20,}[.!?]$/s.test(message) && / (then|Reinstall|Replace|Open|Try|Turn|Copy) /.test(message)) {
    return classified('unknown', message);
  }
  // Anything else is the engine's or the bridge's own wording: the practitioner
  // is told what to do, and the wording goes to the log.
  console.warn(`[ai] ${name} failure kept out of view:`, message);
  return classified('unknown', `${name} couldn’t finish this request. Try again; if it keeps failing, restart it in Settings › AI Assistant.`);
}
