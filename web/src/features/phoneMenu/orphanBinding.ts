// Before a returned observation whose checkout record is gone is attached to
// a student, its journal must show that it belongs to this token: the packet
// the desktop issued is inside the journal header, and every line names the
// same session. The packet's digest then becomes the new record's.
import { base64ToBytes } from '../sharing';

export type OrphanBinding = { ok: true; issuedPacketSha: string } | { ok: false; reason: string };

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

async function sha256OfBytes(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function parseLines(journal: string): unknown[] | null {
  const records: unknown[] = [];
  for (const line of journal.split('\n')) {
    if (line.trim() === '') continue;
    try {
      records.push(JSON.parse(line));
    } catch {
      return null;
    }
  }
  return records;
}

const fail = (reason: string): OrphanBinding => ({ ok: false, reason });
const tokenOf = (record: unknown) => (isObject(record) ? record.session_token : undefined);

export async function checkOrphanBinding(journal: string, token: string): Promise<OrphanBinding> {
  const records = parseLines(journal);
  if (!records) return fail('journal contains an unparsable line');
  const header = records[0];
  if (!isObject(header)) return fail('journal header is not an object');
  const raw = header.packet_raw;
  if (typeof raw !== 'string' || raw === '') return fail('journal header is missing packet_raw');
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = base64ToBytes(raw);
  } catch {
    return fail('packet_raw is not valid base64');
  }
  let packet: unknown;
  try {
    packet = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return fail('packet blob is not valid JSON');
  }
  if (!isObject(packet) || packet.token !== token) return fail('packet blob token does not match this bundle');
  if (!isObject(packet.manifest) || packet.manifest.session_token !== token) return fail('packet manifest session_token does not match the checkout token');
  if (tokenOf(header) !== token) return fail('journal header session_token does not match the checkout token');
  if (tokenOf(records[records.length - 1]) !== token) return fail('journal footer session_token does not match the checkout token');
  for (const command of records.slice(1, -1)) {
    if (tokenOf(command) !== token) return fail(`command at seq ${String(isObject(command) ? command.seq : undefined)} has a foreign session_token`);
  }
  return { ok: true, issuedPacketSha: await sha256OfBytes(bytes) };
}
