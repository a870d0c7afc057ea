// The storage facade over the in-memory backend, as a plain browser runs it.
import { toWireArguments } from '../../ipc/wireArguments';
import { handleInMemoryCommand } from '../inMemoryBackend';
import type { StorageRuntime } from '../runtime';
import { createStorage } from '../storage';

type Row = Record<string, unknown>;

export function memoryStorage(demo = false, delayed: string[] = []) {
  let flag = demo;
  const runtime: StorageRuntime = {
    callInvoke: async <T,>(command: string, args?: Row) => {
      // A pause before chosen commands lets two changes interleave as they can on a real page.
      if (delayed.includes(command)) await new Promise((resolve) => setTimeout(resolve, 5));
      return (await handleInMemoryCommand(command, toWireArguments(args))) as T;
    },
    getIsDemo: () => flag,
  };
  return { storage: createStorage(runtime), runtime, setDemo: (value: boolean) => (flag = value) };
}


/** The runtime with the calls that `refuses` picks failing, as a locked or full database fails them. */
export function refusingRuntime(runtime: StorageRuntime, refuses: (command: string, key: string) => boolean, message = 'locked'): StorageRuntime {
  return {
    ...runtime,
    callInvoke: async <T,>(command: string, args?: Row) => {
      if (refuses(command, String(args?.key))) throw new Error(message);
      return runtime.callInvoke<T>(command, args);
    },
  };
}
