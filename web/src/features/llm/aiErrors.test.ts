// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyAiError, MODEL_FILE_MISSING, ServingRequestError } from './aiErrors';

const local = 'Local AI';
const cases: [string, unknown, string, string][] = [
  ['an abort error', new DOMException('The operation was aborted.', 'AbortError'), 'cancelled', 'AI request was cancelled.'],
  ['a text saying aborted', 'request aborted by user', 'cancelled', 'AI request was cancelled.'],
  [
    'a grammar that could not be set up',
    new Error('constraint_initialization: bad schema'),
    'constraint-initialization',
    'Local AI could not apply the requested output format. Try again or switch models.',
  ],
  [
    'a grammar cut short',
    'constraint_truncation: max tokens',
    'constraint-truncation',
    "Local AI couldn't finish this response. Try again. If it keeps failing, contact support.",
  ],
  [
    'a grammar failing while running',
    'constraint_runtime: no token allowed',
    'constraint-runtime',
    'Local AI could not complete the required output format. Try again.',
  ],
  ['a closed channel', 'response channel closed', 'crash', `${local} crashed unexpectedly. It will restart automatically on the next request.`],
  ['an engine exit', 'Sidecar exited unexpectedly', 'crash', `${local} crashed unexpectedly. It will restart automatically on the next request.`],
  ['a time-out', 'Sidecar response timed out', 'timeout', `${local} took too long to respond and was restarted. Try again, or switch to a smaller model.`],
  ['a stopped engine', 'Sidecar not running', 'network', `Can't reach ${local}. Open Settings › AI Assistant and start the local AI engine.`],
  ['no provider', new Error('provider_unavailable'), 'network', `Can't reach ${local}. Open Settings › AI Assistant and start the local AI engine.`],
  ['a type error', new TypeError('x is undefined'), 'network', `Can't reach ${local}. Open Settings › AI Assistant and start the local AI engine.`],
  ['a refused connection', 'connect ECONNREFUSED 127.0.0.1', 'network', `Can't reach ${local}. Open Settings › AI Assistant and start the local AI engine.`],
  ['status 401', Object.assign(new Error('no'), { status: 401 }), 'auth', `Invalid API key for ${local}. Check your key in Settings.`],
  ['Unauthorized', 'Unauthorized', 'auth', `Invalid API key for ${local}. Check your key in Settings.`],
  ['status 429', { message: 'slow down', status: 429 }, 'rate-limit', 'Too many requests — wait a moment and try again.'],
  ['a missing model', 'Model not found: qwen3.5:9b', 'model-not-found', `Model not available on ${local}. Check Settings.`],
  ['status 404', { message: 'gone', status: 404 }, 'model-not-found', `Model not available on ${local}. Check Settings.`],
  ['a busy engine', 'Another generation is already in progress', 'busy', 'Another AI request is still running. Wait for it to finish.'],
  [
    'a cooldown',
    'Local AI is recovering from repeated crashes. Try again in 30 seconds.',
    'cooldown',
    'Local AI is recovering from repeated crashes. Please wait or restart manually from Settings.',
  ],
  // The engine's own wording never reaches the screen.
  ['anything else', 'llama_decode failed', 'unknown', `${local} couldn’t finish this request. Try again; if it keeps failing, restart it in Settings › AI Assistant.`],
  [
    'a malformed engine line',
    'Malformed sidecar output: expected value — raw: {oops',
    'unknown',
    `${local} couldn’t finish this request. Try again; if it keeps failing, restart it in Settings › AI Assistant.`,
  ],
  // A native sentence that already says what to do is shown as it is.
  [
    'a sentence for the user',
    'The AI prompt pack built into Corvane failed its check (it targets a). Reinstall Corvane to repair it.',
    'unknown',
    'The AI prompt pack built into Corvane failed its check (it targets a). Reinstall Corvane to repair it.',
  ],
  ['a missing model file', 'Model not downloaded: qwen3.5:4b', 'model-not-found', MODEL_FILE_MISSING],
];

describe('classifyAiError', () => {
  it.each(cases)('%s', (_, error, category, message) => {
    const classified = classifyAiError(error, 'llamacpp');
    expect(classified.category).toBe(category);
    expect(classified.message).toBe(message);
    expect((classified as { originalError: unknown }).originalError).toBe(error);
  });

  it('keeps the first matching rule: a crash that mentions a time-out is a crash', () => {
    expect(classifyAiError('channel closed after timeout').category).toBe('crash');
  });

  it('names another provider by its own name, without a hint', () => {
    expect(classifyAiError('Sidecar not running', 'other').message).toBe("Can't reach other.");
    expect(classifyAiError('boom', 'other').message).toBe('other couldn’t finish this request. Try again; if it keeps failing, restart it in Settings › AI Assistant.');
  });

  it('hands on a serving refusal itself, marked generation-unavailable', () => {
    const refusal = new ServingRequestError('AI is not ready to generate yet.', 'ai_generation_unavailable');
    const classified = classifyAiError(refusal);
    expect(classified).toBe(refusal);
    expect(classified.category).toBe('generation-unavailable');
    const fromRecord = classifyAiError({ code: 'ai_generation_unavailable', message: 'x' });
    expect(fromRecord).toBeInstanceOf(ServingRequestError);
    expect(fromRecord.message).toBe('AI is not ready to generate yet.');
  });

  it('leaves an error classified once unchanged', () => {
    const once = classifyAiError('Sidecar not running');
    expect(classifyAiError(once)).toBe(once);
  });
});
