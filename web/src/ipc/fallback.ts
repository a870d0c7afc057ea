// The stand-in for the native side when the page runs in a plain browser,
// loaded as its own chunk on the first data call outside the shell.
import type { CommandArgs } from './wireArguments';

export interface InMemoryBackend {
  handleInMemoryCommand(command: string, args: CommandArgs): Promise<unknown>;
}

let backend: Promise<InMemoryBackend> | null = null;
let loader: (() => Promise<InMemoryBackend>) | null = null;

/** The data layer names its in-memory backend here when it loads, so that this layer imports nothing above it. */
export function setInMemoryBackendLoader(load: () => Promise<InMemoryBackend>): void {
  loader = load;
}

export function loadInMemoryBackend(): Promise<InMemoryBackend> {
  const load = loader;
  if (!load) return Promise.reject(new Error('The in-memory backend was asked for before the data layer loaded.'));
  backend ??= load().catch((error: unknown) => {
    backend = null;
    throw error;
  });
  return backend;
}
