// A stand-in for the native side of the local model: it answers the engine,
// serving-request and catalogue commands the way the native side does, streams
// scripted tokens as "llm-token" events while a generation runs, and ends a
// running generation when its cancel arrives.
import { installFakeShell, type FakeShell } from '../../../ipc/testing/fakeShell';

export interface Deferred<T = void> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const IDENTITY = { adapter_name: 'corvane-adapter:qwen3.5-4b-narrative-v3', artifact_version: 3, serving_contract: 9 };

export const BINDING = {
  model: 'corvane-tuned:qwen3.5-4b-narrative-v3',
  template: 'chatml',
  think_suppression: 'empty_think_prefill',
  sampling: { temperature: 0.7, top_p: 0.8, repeat_penalty: 1.08, num_predict: 1500, num_ctx: 8192 },
  identity: IDENTITY,
};

export const catalogueEntry = (name: string, contextSize: number, status = 'available') => ({
  name,
  display_name: name,
  size_mb: 3013,
  context_size: contextSize,
  status,
  description: '',
  stability: 'Stable',
  template: 'chatml',
  think_suppression: 'empty_think_prefill',
  sampling: { temperature: 0.7, top_p: 0.8, repeat_penalty: 1.08, num_predict: 2000, num_ctx: 4096 },
  runtime: 'llama_cpp',
  user_selectable: true,
});

export type Args = Record<string, unknown>;

export type Outcome = 'reply' | 'hold' | { fail: string };

export interface Generation {
  command: string;
  args: Args;
  /** Settles the command's answer. */
  answer: Deferred<unknown>;
}

export interface ScriptedEngine {
  shell: FakeShell;
  running: boolean;
  /** Tokens the next generation streams before it answers. */
  tokens: string[];
  /** Extra events sent before the tokens, as the native side could send them. */
  strayEvents: { event: string; payload: unknown }[];
  /** What a generation answers once its tokens are out; `hold` keeps it running until cancelled. */
  outcome: Outcome;
  /**
   * One entry per generation, taken in order: its tokens (then the reply), or
   * how it ends instead. Once empty, `tokens` and `outcome` serve.
   */
  script: (string[] | Exclude<Outcome, 'reply'>)[];
  /** Answers of further native commands (prompt builders, checks), by name. */
  handlers: Record<string, (args: Args) => unknown>;
  provenance: unknown;
  beginFailure: unknown;
  /** Pack texts answered beside the greeting, as a served pack holds them. */
  webTexts: Record<string, string>;
  catalogue: unknown[];
  /** Gates the answer of every cancel. */
  cancelGate: Promise<void>;
  generations: Generation[];
  /** What reached the engine and what it answered, in order. */
  log: string[];
  /** The web prompt texts answered for a serving request (undefined: the shared texts). */
  webText: ((servingRequest: string | undefined) => unknown) | null;
  /** Answers every command in place of the script while set. */
  override: ((command: string, args: Args) => Promise<unknown>) | null;
  /** Answers the commands it names before the script does, such as a prompt builder a feature test needs. */
  answers: Partial<Record<string, (args: Args) => unknown>>;
  commands(): string[];
  argsOf(command: string): Args[];
  listenerCount(event: string): number;
}

let nextServingId = 1;

export function installScriptedEngine(): ScriptedEngine {
  const engine: ScriptedEngine = {
    shell: undefined as unknown as FakeShell,
    running: true,
    tokens: [],
    strayEvents: [],
    outcome: 'reply',
    script: [],
    handlers: {},
    provenance: IDENTITY,
    beginFailure: undefined,
    webTexts: {},
    catalogue: [catalogueEntry('qwen3.5:4b', 16384), catalogueEntry('qwen3.5:9b', 32768)],
    cancelGate: Promise.resolve(),
    generations: [],
    override: null,
    answers: {},
    webText: null,
    log: [],
    commands: () => engine.shell.calls.map((call) => call.command),
    argsOf: (command) => engine.shell.calls.filter((c) => c.command === command).map((c) => c.args as Args),
    listenerCount: (event) => engine.shell.listeners.get(event)?.size ?? 0,
  };

  const generate = async (command: string, args: Args) => {
    const answer = deferred<unknown>();
    engine.generations.push({ command, args, answer });
    engine.log.push(`${command} ${String(args.requestId)}`);
    const requestId = args.requestId as string;
    await Promise.resolve();
    for (const { event, payload } of engine.strayEvents) engine.shell.emit(event, payload);
    const step = engine.script.shift();
    const tokens = Array.isArray(step) ? step : step === undefined ? engine.tokens : [];
    const outcome = step === undefined ? engine.outcome : Array.isArray(step) ? 'reply' : step;
    let text = '';
    for (const token of tokens) {
      await Promise.resolve();
      text += token;
      if (command === 'generate_stream') engine.shell.emit('llm-token', { request_id: requestId, text: token });
    }
    const { provenance } = engine;
    if (outcome === 'reply') {
      answer.resolve({
        ...(command === 'generate_stream' ? { request_id: requestId } : {}),
        text,
        ...(args.servingRequest !== undefined && provenance !== undefined ? { provenance } : {}),
      });
    } else if (outcome !== 'hold') {
      answer.reject(outcome.fail);
    }
    return answer.promise;
  };

  engine.shell = installFakeShell(async (command, raw) => {
    const args = (raw ?? {}) as Args;
    if (engine.override) return engine.override(command, args);
    const answer = engine.answers[command];
    if (answer) return answer(args);
    switch (command) {
      case 'sidecar_status':
        return { running: engine.running };
      case 'start_sidecar':
        await Promise.resolve();
        engine.running = true;
        return { running: true };
      case 'list_models':
        return engine.catalogue;
      case 'begin_serving_request':
        if (engine.beginFailure !== undefined) throw engine.beginFailure;
        return { id: String(nextServingId++), ...BINDING };
      case 'end_serving_request':
        return null;
      case 'generate':
      case 'generate_stream':
        return generate(command, args);
      case 'cancel_generation': {
        await engine.cancelGate;
        const running = engine.generations.find((g) => g.args.requestId === args.requestId);
        running?.answer.reject('Generation cancelled');
        engine.log.push(`cancel answered ${String(args.requestId)}`);
        return null;
      }
      case 'get_web_prompt_text':
        if (engine.webText) return engine.webText(args.servingRequest as string | undefined);
        return { greeting: `Hello {name} from ${String(args.servingRequest ?? 'the shared pack')}`, ...engine.webTexts };
      default: {
        const handler = engine.handlers[command];
        if (handler) return handler(args);
        throw `unknown command ${command}`;
      }
    }
  });
  return engine;
}
