// The landed-bundle half of the companion client against a stand-in shell:
// arguments as the native side reads them, replies checked by shape, and the
// answers outside the desktop application.
import { beforeEach, expect, test, vi } from 'vitest';
import { removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { withReplyShell } from './testing';
import { IpcSchemaValidationError, chooseFolder } from '../../ipc';
import {
  companionAckBundle,
  companionDeleteLandedBundle,
  companionDiscardRetainedBundle,
  companionExportRetainedBundle,
  companionListLandedBundles,
  companionReadLandedBundle,
  companionReadLandedClip,
  isValidBundleToken,
  READ_LANDED_BUNDLE_DESKTOP_ONLY,
  READ_LANDED_CLIP_DESKTOP_ONLY,
} from '.';

const { shell: currentShell, replies } = withReplyShell();
let shell: FakeShell;
beforeEach(() => {
  shell = currentShell();
});

const content = {
  manifest: { v: 1, token: 'tok-00001', members: [{ id: 'journal.jsonl', kind: 'journal', size: 2, sha256: 'ab' }] },
  manifestSha256: 'f'.repeat(64),
  journal: '{}\n',
};

test('each wrapper sends its command with the argument keys the native side reads and passes the answer on', async () => {
  const cases: { call: () => Promise<unknown>; command: string; args: unknown; reply: unknown; answer: unknown }[] = [
    {
      call: companionListLandedBundles,
      command: 'companion_list_landed_bundles',
      args: {},
      reply: [{ token: 'tok-00001', landedAtMs: 1_700_000_000_000 }, { token: 'tok-00002', landedAtMs: null }],
      answer: [{ token: 'tok-00001', landedAtMs: 1_700_000_000_000 }, { token: 'tok-00002', landedAtMs: null }],
    },
    { call: companionListLandedBundles, command: 'companion_list_landed_bundles', args: {}, reply: null, answer: [] },
    { call: () => companionReadLandedBundle('tok-00001'), command: 'companion_read_landed_bundle', args: { token: 'tok-00001' }, reply: { ...content, extra: 1 }, answer: content },
    { call: () => companionReadLandedClip('tok-00001', 'clips/3.aac'), command: 'companion_read_landed_clip', args: { token: 'tok-00001', memberId: 'clips/3.aac' }, reply: 'AAEC', answer: 'AAEC' },
    { call: () => companionDeleteLandedBundle('tok-00001'), command: 'companion_delete_landed_bundle', args: { token: 'tok-00001' }, reply: null, answer: undefined },
    { call: () => companionAckBundle('tok-00001', 'a'.repeat(64)), command: 'companion_ack_bundle', args: { token: 'tok-00001', manifestSha256: 'a'.repeat(64) }, reply: null, answer: undefined },
    { call: () => companionDiscardRetainedBundle('tok-00001'), command: 'companion_discard_retained_bundle', args: { token: 'tok-00001' }, reply: 'c'.repeat(64), answer: 'c'.repeat(64) },
    { call: () => companionDiscardRetainedBundle('tok-00001'), command: 'companion_discard_retained_bundle', args: { token: 'tok-00001' }, reply: null, answer: null },
    {
      call: () => companionExportRetainedBundle('tok-00001', '/home/p/Exports'),
      command: 'companion_export_retained_bundle',
      args: { token: 'tok-00001', destDir: '/home/p/Exports' },
      reply: '/home/p/Exports/CorvaneBundle-tok-0000',
      answer: '/home/p/Exports/CorvaneBundle-tok-0000',
    },
  ];
  for (const c of cases) {
    shell.calls.length = 0;
    replies[c.command] = () => c.reply;
    expect(await c.call(), c.command).toEqual(c.answer);
    expect(shell.calls.map((call) => [call.command, call.args])).toEqual([[c.command, c.args]]);
  }
});

test('a listing or bundle of another shape is schema drift; a refusal rejects with the native text', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const drifts: { call: () => Promise<unknown>; command: string; reply: unknown }[] = [
    { call: companionListLandedBundles, command: 'companion_list_landed_bundles', reply: [{ token: 'tok-00001' }] },
    { call: companionListLandedBundles, command: 'companion_list_landed_bundles', reply: [{ token: 7, landedAtMs: 1 }] },
    { call: () => companionReadLandedBundle('tok-00001'), command: 'companion_read_landed_bundle', reply: { ...content, manifest: [] } },
    { call: () => companionReadLandedBundle('tok-00001'), command: 'companion_read_landed_bundle', reply: { manifest: {}, journal: '' } },
  ];
  for (const d of drifts) {
    replies[d.command] = () => d.reply;
    await expect(d.call(), JSON.stringify(d.reply)).rejects.toBeInstanceOf(IpcSchemaValidationError);
  }
  expect(error).toHaveBeenCalledWith(expect.stringContaining('[ipc] schema drift on "companion_read_landed_bundle"'));
  replies.companion_read_landed_bundle = () => Promise.reject('envelope_invalid: no pairing');
  await expect(companionReadLandedBundle('tok-00001')).rejects.toBe('envelope_invalid: no pairing');
});

test('outside the desktop application the two readers throw at once without calling', async () => {
  removeFakeShell();
  await expect(companionReadLandedBundle('tok-00001')).rejects.toThrow(READ_LANDED_BUNDLE_DESKTOP_ONLY);
  await expect(companionReadLandedClip('tok-00001', 'journal.jsonl')).rejects.toThrow(READ_LANDED_CLIP_DESKTOP_ONLY);
  expect(shell.calls).toEqual([]);
});

test('the folder chooser asks for a folder with its title and answers the folder or null', async () => {
  for (const [reply, answer] of [['/home/p/Exports', '/home/p/Exports'], [null, null], ['', null], [['/a'], null]] as const) {
    shell.calls.length = 0;
    replies['plugin:dialog|open'] = () => reply;
    expect(await chooseFolder('Export observation files')).toBe(answer);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([['plugin:dialog|open', { directory: true, title: 'Export observation files' }]]);
  }
});

test('the token rule matches the native one', () => {
  const cases: [string, boolean][] = [
    ['abcdefgh', true],
    ['1'.repeat(64), true],
    ['tok_a-b-c', true],
    ['abcdefg', false],
    ['a'.repeat(65), false],
    ['Abcdefgh', false],
    ['_abcdefgh', false],
    ['abc/defgh', false],
    ['..abcdefg', false],
  ];
  for (const [token, valid] of cases) expect(isValidBundleToken(token), token).toBe(valid);
});
