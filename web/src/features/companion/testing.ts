// Bridge replies as the native side sends them, changed as a test needs.
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { sha256Hex } from '../sharing';
import type { CompanionStatus, PairingStatus } from './companionSchemas';

export const pairingStatus = (revision: number, phase: PairingStatus['phase'] = null, changed_at_ms = 1_000): PairingStatus => ({
  revision,
  changed_at_ms,
  phase,
});

export function companionStatusReply(changes: Partial<CompanionStatus> = {}): CompanionStatus {
  return {
    connected: false,
    session_established: false,
    device_id: null,
    bridge_running: false,
    helper_state: '',
    checkout_capable: false,
    transfer_capable: false,
    voice_transport: { state: 'disconnected', retrying: false, revision: 0, outage_id: 0 },
    phone_capabilities: null,
    sleep_guard: 'none',
    pairing: pairingStatus(0, null, 0),
    ...changes,
  } as CompanionStatus;
}

/** A returned journal as the phone writes it: header, the commands, and a footer whose count and digest match. */
export async function journalText(
  header: Record<string, unknown>,
  commands: readonly Record<string, unknown>[],
  footer: Record<string, unknown> = {},
): Promise<string> {
  const lines = [JSON.stringify({ cmd: 'journal_header', journal_version: 1, seq: 1, ...header }), ...commands.map((c) => JSON.stringify(c))];
  const numbered = commands.filter((c) => typeof c.seq === 'number');
  const last = numbered.length > 0 ? numbered[numbered.length - 1].seq : 1;
  const body = lines.map((line) => `${line}\n`).join('');
  return body + JSON.stringify({ cmd: 'journal_footer', last_command_seq: last, sha256: await sha256Hex(body), ...footer }) + '\n';
}

/**
 * One stand-in shell for a whole test file that answers each command from
 * `replies` (null for a command without one), cleared before every test. The
 * page binds its command call once, so the stand-in is installed once.
 */
export function withReplyShell(): { shell: () => FakeShell; replies: Record<string, () => unknown> } {
  const replies: Record<string, () => unknown> = {};
  let shell: FakeShell | null = null;
  beforeAll(() => {
    shell = installFakeShell(async (command) => {
      const reply = replies[command];
      return reply ? reply() : null;
    });
  });
  beforeEach(() => {
    for (const key of Object.keys(replies)) delete replies[key];
    shell!.calls.length = 0;
    shell!.listeners.clear();
    window.__CORVANE_SHELL__ = shell!;
  });
  afterEach(() => vi.restoreAllMocks());
  return { shell: () => shell!, replies };
}
