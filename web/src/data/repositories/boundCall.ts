// A repository's call to the native side: the command with its arguments and
// the runtime's demo flag for where the record lives.
import { demoFor, type CallOptions, type Row, type StorageRuntime } from '../runtime';

type Call = <T = unknown>(command: string, args?: Row, options?: CallOptions) => Promise<T>;

export function boundCall(runtime: StorageRuntime): Call {
  return (command, args = {}, options) => runtime.callInvoke(command, { ...args, isDemo: demoFor(runtime, options) });
}
