// The check before an orphaned observation is attached: the journal's header
// carries the packet issued for this token, and every line names the token.
import { createHash } from 'node:crypto';
import { describe, expect, test } from 'vitest';
import { checkOrphanBinding } from './orphanBinding';

const TOKEN = 'tok-orphan-0001';
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const packetText = (token = TOKEN, sessionToken = TOKEN) => JSON.stringify({ token, label: 'Recess', manifest: { v: 2, kind: 'abc', session_token: sessionToken } });
const header = (changes: Record<string, unknown> = {}) => ({ cmd: 'journal_header', journal_version: 1, seq: 1, session_token: TOKEN, packet_raw: b64(packetText()), ...changes });
const command = (seq: number, token = TOKEN) => ({ cmd: 'abc_add', seq, session_token: token, ts_ms: 1000 + seq });
const footer = (token = TOKEN) => ({ cmd: 'journal_footer', session_token: token, last_command_seq: 3 });
const journal = (...lines: unknown[]) => lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n');

describe('refusals', () => {
  test.each<[string, string, string]>([
    ['an unparsable line', journal(header(), '{not json', footer()), 'journal contains an unparsable line'],
    ['a header that is a list', journal([1, 2], footer()), 'journal header is not an object'],
    ['no packet_raw', journal(header({ packet_raw: undefined }), footer()), 'journal header is missing packet_raw'],
    ['an empty packet_raw', journal(header({ packet_raw: '' }), footer()), 'journal header is missing packet_raw'],
    ['packet_raw not Base64', journal(header({ packet_raw: 'not base64!' }), footer()), 'packet_raw is not valid base64'],
    ['a packet that is not JSON', journal(header({ packet_raw: b64('{"token":') }), footer()), 'packet blob is not valid JSON'],
    ['a packet of another token', journal(header({ packet_raw: b64(packetText('tok-other-0001', 'tok-other-0001')) }), footer()), 'packet blob token does not match this bundle'],
    ['a packet manifest of another session', journal(header({ packet_raw: b64(packetText(TOKEN, 'tok-other-0001')) }), footer()), 'packet manifest session_token does not match the checkout token'],
    ['a header of another session', journal(header({ session_token: 'tok-other-0001' }), footer()), 'journal header session_token does not match the checkout token'],
    ['a footer of another session', journal(header(), command(2), footer('tok-other-0001')), 'journal footer session_token does not match the checkout token'],
    ['a foreign command', journal(header(), command(2), command(3, 'tok-other-0001'), footer()), 'command at seq 3 has a foreign session_token'],
  ])('%s', async (_name, text, reason) => {
    expect(await checkOrphanBinding(text, TOKEN)).toEqual({ ok: false, reason });
  });
});

test('a journal of this token answers the digest of the issued packet bytes; empty lines and a lone header pass', async () => {
  const sha = createHash('sha256').update(packetText(), 'utf8').digest('hex');
  expect(await checkOrphanBinding(journal(header(), '', command(2), '   ', command(3), footer()), TOKEN)).toEqual({ ok: true, issuedPacketSha: sha });
  expect(await checkOrphanBinding(journal(header()), TOKEN)).toEqual({ ok: true, issuedPacketSha: sha });
});
