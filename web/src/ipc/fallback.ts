// The stand-in for the native side when the page runs in a plain browser.
import type { CommandArgs } from './wireArguments';

export interface InMemoryBackend {
  handleInMemoryCommand(command: string, args: CommandArgs): Promise<unknown>;
}

export class InMemoryBackendUnavailableError extends Error {
  override readonly name = 'InMemoryBackendUnavailableError';
  constructor(command: string) {
    super(
      `The in-memory backend is not available yet, so "${command}" cannot be answered outside the desktop shell. Open Corvane in the desktop application.`,
    );
  }
}

/** Loads the in-memory backend on first use and keeps it. */
export async function loadInMemoryBackend(command: string): Promise<InMemoryBackend> {
  throw new InMemoryBackendUnavailableError(command);
}
