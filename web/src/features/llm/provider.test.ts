// The local-model provider and its service against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { BINDING, deferred, IDENTITY, installScriptedEngine, type ScriptedEngine } from './testing/scriptedEngine';

type Provider = typeof import('./llamacppProvider');
type Service = typeof import('./llmService');
type Bracket = typeof import('./servingBracket');

let engine: ScriptedEngine;
let provider: Provider;
let service: Service;
let bracket: Bracket;

const messages = [
  { role: 'system', content: 'You write session notes.' },
  { role: 'user', content: 'Summarise.' },
];
const enabled = { enabled: true, provider: 'llamacpp' as const, model: 'qwen3.5:9b' };

beforeEach(async () => {
  vi.resetModules();
  engine = installScriptedEngine();
  provider = await import('./llamacppProvider');
  service = await import('./llmService');
  bracket = await import('./servingBracket');
});

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const rejection = (promise: Promise<unknown>) => promise.then(() => undefined, (error: unknown) => error);

describe('the serving bracket', () => {
  it('runs a task inside its own serving request with the served model, template and sampling', async () => {
    engine.tokens = ['The ', 'student ', 'read.'];
    const seen: unknown[] = [];
    const text = await service
      .createLLMService(enabled)
      .chat(messages, { task: 'summary_narrative', options: { temperature: 0.2 }, onProvenance: (p) => seen.push(p) });

    expect(text).toBe('The student read.');
    expect(engine.commands()).toEqual([
      'sidecar_status',
      'list_models',
      'begin_serving_request',
      'generate',
      'end_serving_request',
    ]);
    expect(engine.argsOf('begin_serving_request')).toEqual([{ task: 'summary_narrative', model: 'qwen3.5:9b' }]);
    const [args] = engine.argsOf('generate');
    const { id } = engine.argsOf('end_serving_request')[0] as { id: string };
    expect(Object.keys(args)).toEqual([
      'prompt', 'model', 'servingRequest', 'maxTokens', 'contextSize', 'temperature', 'minP', 'topP',
      'repeatPenalty', 'repeatLastN', 'stopTokens', 'requestId',
    ]);
    expect(args).toMatchObject({
      model: BINDING.model,
      servingRequest: id,
      maxTokens: 1500,
      contextSize: 8192,
      temperature: 0.2,
      minP: 0,
      topP: 0.8,
      repeatPenalty: 1.08,
      repeatLastN: 256,
      stopTokens: [],
    });
    expect(args.prompt).toMatch(/Summarise\.<\|im_end\|>\n<\|im_start\|>assistant\n<think>\n\n<\/think>\n\n$/);
    expect(seen).toEqual([{ adapterName: IDENTITY.adapter_name, artifactVersion: 3, servingContract: 9 }]);
  });

  it.each([
    ['succeeds', async () => 'done', 'done'],
    ['throws', async () => Promise.reject(new Error('body failed')), 'body failed'],
  ])('ends its request exactly once when the body %s', async (_, body, outcome) => {
    const llm = service.createLLMService(enabled);
    const result = await bracket.withServingRequest(llm, 'hypothesis', body).catch((e: Error) => e.message);
    expect(result).toBe(outcome);
    expect(engine.commands().filter((c) => c.endsWith('serving_request'))).toEqual([
      'begin_serving_request',
      'end_serving_request',
    ]);
    const [{ id }] = engine.argsOf('end_serving_request') as { id: string }[];
    expect(id).toMatch(/^\d+$/);
  });

  it('ends its request once when its generation is aborted, and the abort rejects at once', async () => {
    engine.outcome = 'hold';
    engine.cancelGate = new Promise(() => {});
    const controller = new AbortController();
    const llm = service.createLLMService(enabled);
    const run = rejection(
      bracket.withServingRequest(llm, 'digest', ({ service: bound }) => bound.chat(messages, { signal: controller.signal })),
    );
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    controller.abort();
    const error = (await run) as Error;
    expect(error.message).toBe('AI request was cancelled.');
    expect((error as { category?: string }).category).toBe('cancelled');
    expect(engine.argsOf('end_serving_request')).toHaveLength(1);
  });

  it('reports a refused begin as generation-unavailable, without generating or ending', async () => {
    engine.beginFailure = { code: 'ai_generation_unavailable', message: 'AI is not ready to generate yet.' };
    const error = (await rejection(service.createLLMService(enabled).chat(messages, { task: 'digest' }))) as Error & {
      category: string;
      code: string;
    };
    expect(error.name).toBe('ServingRequestError');
    expect(error.category).toBe('generation-unavailable');
    expect(error.code).toBe('ai_generation_unavailable');
    expect(error.message).toBe('AI is not ready to generate yet.');
    expect(engine.commands()).not.toContain('generate');
    expect(engine.commands()).not.toContain('end_serving_request');
  });

  it.each([
    ['no provenance', undefined, 'Bound generation returned no execution provenance'],
    ['another artifact version', { ...IDENTITY, artifact_version: 4 }, 'Generation execution provenance does not match its serving request'],
    ['another adapter', { ...IDENTITY, adapter_name: null }, 'Generation execution provenance does not match its serving request'],
  ])('refuses a bound generation that reports %s', async (_, provenance, message) => {
    engine.provenance = provenance;
    engine.tokens = ['text'];
    const llamacpp = provider.createLlamaCppProvider('qwen3.5:4b');
    const error = (await rejection(llamacpp.stream(messages, () => {}, { task: 'event_atom' }))) as Error;
    expect(error.message).toBe(message);
    expect(engine.argsOf('end_serving_request')).toHaveLength(1);
  });
});

describe('streaming', () => {
  it('shows the tokens of its own request only, with the thinking hidden, and stops listening after', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    engine.strayEvents = [
      { event: 'llm-token', payload: { request_id: 'someone-else', text: 'NOT MINE ' } },
      { event: 'llm-token', payload: { request_id: '', text: 'bad' } },
    ];
    engine.tokens = ['<think>', 'planning the note', '</think>', '\n\nOn task ', 'for ', 'ten minutes.'];
    const pieces: [string, string][] = [];
    const progress: unknown[] = [];
    const llamacpp = provider.createLlamaCppProvider('qwen3.5:4b');
    const text = await llamacpp.stream(messages, (piece, visible) => pieces.push([piece, visible]), {
      onProgress: (p) => progress.push(p),
    });
    expect(pieces).toEqual([
      ['On task ', 'On task '],
      ['for ', 'On task for '],
      ['ten minutes.', 'On task for ten minutes.'],
    ]);
    expect(text).toBe('On task for ten minutes.');
    expect(errors).toHaveBeenCalledWith('[llamacpp] llm-token payload failed validation', expect.anything());
    expect(engine.listenerCount('llm-token')).toBe(0);
    expect(engine.listenerCount('llm-progress')).toBe(0);
    expect(progress).toEqual([]);
  });

  it('passes progress of its own request on in the caller\'s form', async () => {
    const llamacpp = provider.createLlamaCppProvider('qwen3.5:4b');
    engine.outcome = 'hold';
    const progress: unknown[] = [];
    const running = llamacpp.chat(messages, { onProgress: (p) => progress.push(p) });
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    const requestId = engine.generations[0].args.requestId;
    engine.shell.emit('llm-progress', { request_id: requestId, phase: 'prefill', tokens: 12, elapsed_ms: 40 });
    engine.shell.emit('llm-progress', { request_id: 'other', phase: 'generate', tokens: 1, elapsed_ms: 1 });
    engine.generations[0].answer.resolve({ text: ' x ' });
    expect(await running).toBe('x');
    expect(progress).toEqual([{ requestId, phase: 'prefill', tokens: 12, elapsedMs: 40 }]);
  });

  const loop = 'The student raised a hand and waited for the teacher to call on them again. ';

  it('cuts a runaway loop and ignores what comes after it', async () => {
    engine.tokens = ['At 9:05 the class began a reading task. ', ...Array(6).fill(loop)];
    let lastVisible = '';
    const text = await provider
      .createLlamaCppProvider('qwen3.5:4b')
      .stream(messages, (_, visible) => (lastVisible = visible));
    expect(text.startsWith('At 9:05 the class began a reading task. ')).toBe(true);
    expect(text.length).toBeLessThan(lastVisible.length);
    expect(lastVisible.length).toBeLessThan(engine.tokens.join('').length);
  });

  it('with a format runs no repetition guard and sends the schema', async () => {
    engine.tokens = Array(6).fill(loop);
    const text = await provider
      .createLlamaCppProvider('qwen3.5:4b')
      .stream(messages, () => {}, { format: { type: 'object' } });
    expect(text).toBe(loop.repeat(6).trim());
    expect(engine.argsOf('generate_stream')[0].jsonSchema).toBe('{"type":"object"}');
  });

  it.each([[['a']], [[1, 2]], ['not json'], [42]])('refuses the format %j before any generation', async (format) => {
    const error = (await rejection(provider.createLlamaCppProvider().chat(messages, { format }))) as Error;
    expect(error.message).toBe(`format must be a JSON Schema object or a string containing one, got ${JSON.stringify(format)}`);
    expect(engine.commands()).not.toContain('generate');
  });

  it('refuses a reply that names another request', async () => {
    engine.override = async (command) => (command === 'list_models' ? [] : { request_id: 'another', text: 'x' });
    const error = (await rejection(provider.createLlamaCppProvider().stream(messages, () => {}))) as Error;
    expect(error.message).toBe('Stream request identity mismatch');
  });
});

describe('the cancel chain', () => {
  /** A generation running on an engine whose cancel answers wait for `gate`, aborted. */
  async function abortedWhileRunning() {
    engine.outcome = 'hold';
    const gate = deferred();
    engine.cancelGate = gate.promise;
    const llamacpp = provider.createLlamaCppProvider('qwen3.5:4b');
    const controller = new AbortController();
    const first = rejection(llamacpp.stream(messages, () => {}, { signal: controller.signal }));
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    controller.abort();
    return { gate, llamacpp, firstId: engine.generations[0].args.requestId, error: (await first) as Error };
  }

  it('rejects an aborted generation at once and lets the next one reach the engine only after the cancel is answered', async () => {
    const { gate, llamacpp, firstId, error } = await abortedWhileRunning();
    expect(error.name).toBe('AbortError');
    expect(engine.argsOf('cancel_generation')).toEqual([{ requestId: firstId }]);

    engine.outcome = 'reply';
    engine.tokens = ['second answer'];
    const second = llamacpp.stream(messages, () => {});
    // Its token listener is the last step before it asks for the engine.
    await vi.waitFor(() => expect(engine.listenerCount('llm-token')).toBe(1));
    gate.resolve();
    await expect(second).resolves.toBe('second answer');
    const secondId = engine.generations[1].args.requestId;
    expect(engine.log).toEqual([
      `generate_stream ${firstId}`,
      `cancel answered ${firstId}`,
      `generate_stream ${secondId}`,
    ]);
  });

  it('sends nothing for a generation aborted before it started', async () => {
    const controller = new AbortController();
    controller.abort();
    const error = (await rejection(provider.createLlamaCppProvider().chat(messages, { signal: controller.signal }))) as Error;
    expect(error.name).toBe('AbortError');
    expect(error.message).toBe('The operation was aborted.');
    expect(engine.commands()).toEqual([]);
  });

  it('sends no cancel for a generation aborted while it waited behind another cancel', async () => {
    const { gate, llamacpp } = await abortedWhileRunning();
    const second = new AbortController();
    const waiting = rejection(llamacpp.chat(messages, { signal: second.signal }));
    second.abort();
    expect(((await waiting) as Error).name).toBe('AbortError');
    gate.resolve();
    await vi.waitFor(() => expect(engine.argsOf('cancel_generation')).toHaveLength(1));
    expect(engine.generations).toHaveLength(1);
  });
});

describe('the service', () => {
  it('with AI off refuses without any command', async () => {
    const off = service.createLLMService({ ...enabled, enabled: false });
    await expect(off.chat(messages)).rejects.toThrow('Local AI is off. Turn it on in Settings › AI Assistant.');
    await expect(off.stream(messages, () => {})).rejects.toThrow('Local AI is off. Turn it on in Settings › AI Assistant.');
    expect(off.getStatus()).toEqual({ enabled: false, available: false, provider: null, providerTier: null });
    expect(await off.detectProvider()).toEqual({ available: false, provider: null });
    expect(engine.commands()).toEqual([]);
  });

  it('starts a stopped engine once for concurrent callers', async () => {
    engine.running = false;
    const llamacpp = provider.createLlamaCppProvider();
    expect(await Promise.all([llamacpp.isAvailable(), llamacpp.isAvailable()])).toEqual([true, true]);
    expect(engine.commands().filter((c) => c === 'start_sidecar')).toHaveLength(1);
  });

  it('learns the model\'s context size from the catalogue', async () => {
    const llm = service.createLLMService(enabled);
    expect(llm.getStatus()).toEqual({
      enabled: true, available: true, provider: 'llamacpp', model: 'qwen3.5:9b', providerTier: 'local', contextSize: null,
    });
    expect(await llm.detectProvider()).toEqual({ available: true, provider: 'llamacpp' });
    expect(llm.getStatus().contextSize).toBe(32768);
    const fresh = service.createLLMService({ ...enabled, model: '' });
    expect(await fresh.resolveContextSize()).toBe(16384);
  });

  it('classifies an engine that cannot be reached or that refuses', async () => {
    engine.running = false;
    engine.override = async () => Promise.reject('Sidecar not running');
    const unreachable = (await rejection(service.createLLMService(enabled).chat(messages))) as Error & { category: string };
    expect(unreachable.category).toBe('network');
    expect(unreachable.message).toBe("Can't reach Local AI. Open Settings › AI Assistant and start the local AI engine.");
  });

  it('hands on an engine failure classified', async () => {
    engine.outcome = { fail: 'Another generation is already in progress' };
    const busy = (await rejection(service.createLLMService(enabled).stream(messages, () => {}))) as Error & {
      category: string;
      originalError: unknown;
    };
    expect(busy.category).toBe('busy');
    expect(busy.message).toBe('Another AI request is still running. Wait for it to finish.');
    expect(busy.originalError).toBe('Another generation is already in progress');
  });

  it('lists only the installed models', async () => {
    engine.catalogue = [
      (await import('./testing/scriptedEngine')).catalogueEntry('qwen3.5:4b', 16384),
      (await import('./testing/scriptedEngine')).catalogueEntry('qwen3.5:9b', 32768, 'not_downloaded'),
    ];
    expect(await provider.createLlamaCppProvider().listModels()).toEqual(['qwen3.5:4b']);
    engine.catalogue = [{ name: 'broken' }];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(provider.createLlamaCppProvider().listModels()).rejects.toThrow(/failed schema validation/);
  });
});
