// Whether a returned bundle is the observation this computer handed out: the
// packet the phone echoes in its journal must be, byte for byte, the packet
// whose digest the checkout record kept, and every token the bundle carries
// must be the checkout's own.
import { base64ToBytes, sha256Hex, sha256HexOfBytes } from '../sharing';

export interface IssuedPacket {
  token: string;
  label: string;
  checked_out_at_ms: number;
  manifest: Record<string, unknown>;
}

export interface BindingInput {
  token: string;
  /** The bundle manifest's token. */
  manifestToken: unknown;
  parsed: { header: Record<string, unknown>; footer: Record<string, unknown>; commands: readonly Record<string, unknown>[] };
  issuedPacketSha: unknown;
}

export type BindingResult = { ok: true; packet: IssuedPacket } | { ok: false; reason: string };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export async function checkBundleBinding({ token, manifestToken, parsed, issuedPacketSha }: BindingInput): Promise<BindingResult> {
  const fail = (reason: string): BindingResult => ({ ok: false, reason });
  const raw = parsed.header.packet_raw;
  if (typeof raw !== 'string' || raw === '') return fail('journal header is missing packet_raw');
  if (typeof issuedPacketSha !== 'string' || issuedPacketSha === '') return fail('checkout record has no issuedPacketSha to verify against');
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = base64ToBytes(raw);
  } catch {
    return fail('packet_raw is not valid base64');
  }
  if ((await sha256HexOfBytes(bytes)) !== issuedPacketSha.toLowerCase()) return fail('packet blob sha256 does not match the issued checkout');
  let packet: unknown;
  try {
    packet = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return fail('packet blob is not valid JSON');
  }
  if (!isRecord(packet)) return fail('packet blob is not an object');
  if (packet.token !== token) return fail('packet token does not match the checkout token');
  if (!isRecord(packet.manifest) || packet.manifest.session_token !== token) return fail('packet manifest session_token does not match the checkout token');
  if ((typeof manifestToken === 'string' ? manifestToken : '') !== token) return fail('bundle manifest token does not match the checkout token');
  if (parsed.header.session_token !== token) return fail('journal header session_token does not match the checkout token');
  if (parsed.footer.session_token !== token) return fail('journal footer session_token does not match the checkout token');
  const foreign = parsed.commands.find((c) => c.session_token !== token);
  if (foreign) return fail(`command at seq ${String(foreign.seq)} has a foreign session_token`);
  return {
    ok: true,
    packet: {
      token: packet.token,
      label: typeof packet.label === 'string' ? packet.label : '',
      checked_out_at_ms: typeof packet.checked_out_at_ms === 'number' ? packet.checked_out_at_ms : 0,
      manifest: packet.manifest,
    },
  };
}

/**
 * The session a returned bundle becomes: the same token and manifest always
 * give the same id, so taking the same bundle in twice saves one session.
 */
export async function returnedSessionId(token: string, manifestSha256: string): Promise<string> {
  const hex = (await sha256Hex(`untethered:${token}:${manifestSha256}`)).slice(0, 32);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`;
}
