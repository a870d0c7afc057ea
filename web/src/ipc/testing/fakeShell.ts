// A stand-in for the object the desktop shell injects, recording what the
// page sends it.
import type { CorvaneShell, ShellEvent } from '../shell';

export interface RecordedCall {
  command: string;
  args: unknown;
  options: { headers?: Record<string, string> } | undefined;
}

export interface FakeShell extends CorvaneShell {
  calls: RecordedCall[];
  /** Handlers currently subscribed, by event name. */
  listeners: Map<string, Set<(event: ShellEvent) => void>>;
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(
  reply: (command: string, args: unknown) => unknown = () => null,
  listenGate: () => Promise<void> = () => Promise.resolve(),
): FakeShell {
  let nextId = 1;
  const shell: FakeShell = {
    calls: [],
    listeners: new Map(),
    async invoke(command, args, options) {
      shell.calls.push({ command, args, options });
      return reply(command, args);
    },
    async listen(event, handler) {
      await listenGate();
      const set = shell.listeners.get(event) ?? new Set();
      set.add(handler);
      shell.listeners.set(event, set);
      return () => {
        set.delete(handler);
      };
    },
    emit(event, payload) {
      for (const handler of shell.listeners.get(event) ?? []) handler({ event, id: nextId++, payload });
    },
  };
  window.__CORVANE_SHELL__ = shell;
  return shell;
}

export function removeFakeShell(): void {
  delete window.__CORVANE_SHELL__;
}

/** Forgets the calls and the subscriptions of a shell kept for a whole test file. */
export function resetFakeShell(shell: FakeShell): void {
  shell.calls.length = 0;
  shell.listeners.clear();
}
