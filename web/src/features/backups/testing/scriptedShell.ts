// A stand-in shell for the backups tests that answers each command from a
// table the test fills in; a command with no answer fails as unknown.
import { installFakeShell, type FakeShell } from '../../../ipc/testing/fakeShell';

export type Reply = (args: Record<string, unknown>) => unknown;

export interface ScriptedShell {
  shell: FakeShell;
  replies: Record<string, Reply>;
  commands(): string[];
  argsOf(command: string): unknown[];
  /** Forgets the calls and the answers, keeping the given ones. */
  reset(replies?: Record<string, Reply>): void;
}

export function installScriptedShell(): ScriptedShell {
  const scripted: ScriptedShell = {
    shell: installFakeShell((command, args) => {
      const reply = scripted.replies[command];
      if (!reply) throw new Error(`unexpected command ${command}`);
      return reply(args as Record<string, unknown>);
    }),
    replies: {},
    commands: () => scripted.shell.calls.map((call) => call.command),
    argsOf: (command) => scripted.shell.calls.filter((call) => call.command === command).map((call) => call.args),
    reset(replies = {}) {
      scripted.shell.calls.length = 0;
      scripted.replies = replies;
    },
  };
  return scripted;
}
