// The stand-in for the native side when the page runs in a plain browser,
// loaded as its own chunk on the first data call outside the shell.
import type { CommandArgs } from './wireArguments';

export interface InMemoryBackend {
  handleInMemoryCommand(command: string, args: CommandArgs): Promise<unknown>;
}

let backend: Promise<InMemoryBackend> | null = null;

export function loadInMemoryBackend(): Promise<InMemoryBackend> {
  backend ??= import('../data/inMemoryBackend').catch((error: unknown) => {
    backend = null;
    throw error;
  });
  return backend;
}
