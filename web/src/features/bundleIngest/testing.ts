// A desktop host for the ingest's tests: the page's real command layer talks
// to a stand-in shell whose database commands run on the in-memory backend
// (the same rules, unique ids included) and whose inbox holds the bundles a
// test lands. Any command can be made to fail.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { journalText } from '../companion/testing';
import { bytesToBase64, sha256Hex } from '../sharing';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';
import { resetIngestQueue } from './ingestQueue';

export interface LandedFixture {
  manifest: Record<string, unknown>;
  manifestSha256: string;
  journal: string;
  clips: Record<string, string>;
}

export interface IngestHost {
  shell: FakeShell;
  inbox: Map<string, LandedFixture>;
  voiceReady: boolean;
  /** The answer of the native yes/no dialog. */
  askAnswer: boolean;
  /** Transcripts by clip number; a clip without one fails to transcribe. */
  transcripts: Record<string, string>;
  /** Makes a command fail with this message, `times` times (every time when absent). */
  failNext(command: string, message: string, times?: number): void;
  /** The commands called, in order, without the reads of folders and models. */
  commands(): string[];
  /** Back to an empty inbox and database, a ready voice model and no failures. */
  reset(): void;
}

const QUIET = new Set(['plugin:path|resolve_directory', 'check_audio_models']);

export function installIngestHost(): IngestHost {
  const failures = new Map<string, { message: string; left: number }>();
  const host: IngestHost = {
    shell: undefined as unknown as FakeShell,
    inbox: new Map(),
    voiceReady: true,
    askAnswer: false,
    transcripts: {},
    failNext(command, message, times = Infinity) {
      failures.set(command, { message, left: times });
    },
    commands: () => host.shell.calls.map((c) => c.command).filter((c) => !QUIET.has(c)),
    reset() {
      localStorage.clear();
      failures.clear();
      host.inbox.clear();
      host.shell.calls.length = 0;
      host.shell.listeners.clear();
      Object.assign(host, { voiceReady: true, askAnswer: false, transcripts: {} });
    },
  };
  const landed = (args: Record<string, unknown>) => {
    const bundle = host.inbox.get(String(args.token));
    if (!bundle) throw new Error(`no landed bundle for token "${String(args.token)}"`);
    return bundle;
  };
  host.shell = installFakeShell((command, raw) => {
    const args = (raw ?? {}) as Record<string, unknown>;
    const failure = failures.get(command);
    if (failure && failure.left > 0) {
      failure.left -= 1;
      throw new Error(failure.message);
    }
    switch (command) {
      case 'plugin:path|resolve_directory':
        return '/home/test/.local/share/corvane';
      case 'check_audio_models':
        return audioModelsStatus({ voice_ready: host.voiceReady });
      case 'companion_list_landed_bundles':
        return [...host.inbox.keys()].map((token) => ({ token, landedAtMs: 1_000 }));
      case 'companion_read_landed_bundle': {
        const { manifest, manifestSha256, journal } = landed(args);
        return { manifest, manifestSha256, journal };
      }
      case 'companion_read_landed_clip':
        return landed(args).clips[String(args.memberId)];
      case 'process_voice_clip': {
        const text = host.transcripts[String(args.clipId)];
        if (text === undefined) throw new Error('the clip could not be converted');
        return text;
      }
      case 'companion_delete_landed_bundle':
        host.inbox.delete(String(args.token));
        return null;
      case 'companion_ack_bundle':
        return null;
      case 'plugin:dialog|ask':
        return host.askAnswer;
      default:
        return handleInMemoryCommand(command, args);
    }
  });
  return host;
}

export interface LandingPlan {
  token: string;
  studentId: string;
  /** The phone manifest of the issued packet (its session_token is the token). */
  manifest: Record<string, unknown>;
  /** The desktop's stored copy beside it (desktop_ keys). */
  desktop?: Record<string, unknown>;
  commands: Record<string, unknown>[];
  footer?: Record<string, unknown>;
  clips?: Record<string, string>;
  startMs?: number;
  label?: string;
  isDemo?: boolean;
  /** Changes the journal header after the packet is issued. */
  header?: Record<string, unknown>;
}

/**
 * Issues a checkout for the plan (a row in the live or demo database with the
 * packet's digest) and lands the phone's bundle for it in the inbox.
 */
export async function issueAndLand(host: IngestHost, plan: LandingPlan): Promise<LandedFixture> {
  const start = plan.startMs ?? Date.UTC(2026, 11, 20, 9, 0, 0);
  const manifest = { v: 2, session_token: plan.token, ...plan.manifest };
  const packet = { token: plan.token, label: plan.label ?? 'Maths, Out of seat', checked_out_at_ms: start - 60_000, manifest };
  const packetRaw = JSON.stringify(packet);
  await handleInMemoryCommand('create_checked_out_observation', {
    token: plan.token,
    studentId: plan.studentId,
    label: packet.label,
    manifest: { ...manifest, ...plan.desktop },
    issuedPacketSha: await sha256Hex(packetRaw),
    isDemo: plan.isDemo === true,
  });
  const commands = plan.commands.map((c, i) => ({ seq: i + 2, session_token: plan.token, ts_ms: start + i * 1000, ...c }));
  const journal = await journalText(
    { session_token: plan.token, start_ts_ms: start, packet, packet_raw: bytesToBase64(new TextEncoder().encode(packetRaw)), ...plan.header },
    commands,
    { session_token: plan.token, ts_ms: start + 60_000, ...plan.footer },
  );
  const clips = plan.clips ?? {};
  const members = [{ id: 'journal.jsonl', kind: 'journal' }, ...Object.keys(clips).map((id) => ({ id, kind: 'clip' }))];
  const fixture: LandedFixture = { manifest: { token: plan.token, members }, manifestSha256: await sha256Hex(`${plan.token}:${journal}`), journal, clips };
  host.inbox.set(plan.token, fixture);
  return fixture;
}

export async function addStudent(id: string, name: string, isDemo = false): Promise<void> {
  await handleInMemoryCommand('create_student', { id, name, isDemo });
}

/**
 * One host for a test file (the page binds its command call once), reset
 * before every test with an empty ingest queue and the student "Ana Ruiz"
 * (stu-1) in the live database.
 */
export function withIngestHost(): () => IngestHost {
  let host: IngestHost | null = null;
  beforeAll(() => {
    host = installIngestHost();
  });
  afterAll(() => removeFakeShell());
  beforeEach(async () => {
    host!.reset();
    resetIngestQueue();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await addStudent('stu-1', 'Ana Ruiz');
  });
  afterEach(() => vi.restoreAllMocks());
  return () => host!;
}
