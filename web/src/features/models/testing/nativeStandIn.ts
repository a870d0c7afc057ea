// A stand-in for the native side of the AI screens: each command answers from
// a table the test fills, the settings live in a map, and every call is kept.
import { installFakeShell, type FakeShell } from '../../../ipc/testing/fakeShell';
import type { ModelListing } from '../../../shared/modelCommands';

export type Answer = (args: unknown) => unknown;

export const MODELS_FOLDER = '/home/pat/.local/share/com.corvane.app/models';

export interface NativeStandIn {
  shell: FakeShell;
  answers: Record<string, Answer>;
  settings: Map<string, unknown>;
  calls: (command: string) => unknown[];
  reset: (models: ModelListing[]) => void;
  models: ModelListing[];
}

/** Installed once per test file: the bridge keeps the first shell it finds. */
export function installNativeStandIn(): NativeStandIn {
  const standIn: NativeStandIn = {
    shell: undefined as unknown as FakeShell,
    answers: {},
    settings: new Map(),
    models: [],
    calls: (command) => standIn.shell.calls.filter((c) => c.command === command).map((c) => c.args),
    reset(models) {
      standIn.models = models;
      standIn.settings.clear();
      standIn.shell.calls.length = 0;
      standIn.answers = {
        list_models: () => standIn.models,
        get_ai_generation_status: () => ({ state: 'idle' }),
        check_download_progress: () => 0,
        query_active_download: () => null,
        sidecar_status: () => ({ running: false }),
        start_sidecar: () => ({ running: true }),
        stop_sidecar: () => null,
        restart_sidecar: () => ({ running: true }),
        cancel_download: () => null,
        fetch_ai_generation_now: () => null,
        models_folder: () => ({ path: MODELS_FOLDER, downloads: true }),
        open_models_folder: () => null,
        // A draft can run: the model and its pack resolve.
        begin_serving_request: (args) => ({
          id: 'probe',
          model: (args as { model: string }).model,
          template: 'chatml',
          think_suppression: 'empty_think_prefill',
          sampling: { temperature: 0.7, top_p: 0.8, repeat_penalty: 1.08, num_predict: 2000, num_ctx: 4096 },
          identity: { adapter_name: null, artifact_version: null, serving_contract: 9 },
        }),
        end_serving_request: () => null,
        get_setting: (args) => standIn.settings.get((args as { key: string }).key) ?? null,
        set_setting: (args) => {
          const { key, value } = args as { key: string; value: unknown };
          standIn.settings.set(key, value);
          return null;
        },
      };
    },
  };
  standIn.shell = installFakeShell((command, args) => {
    const answer = standIn.answers[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer(args);
  });
  return standIn;
}

/** A promise the test settles by hand, for a command still running. */
export function pending<T = unknown>() {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
