import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { createSettingsRepository } from '../../data/repositories/settings';
import { base64ToBytes, bytesToBase64, sealJson } from './sealed';
import {
  DEFAULT_PASSPHRASE,
  generateSessionCode,
  joinWithCode,
  loadPassphrase,
  readSessionCode,
  sessionCodeReference,
} from './sessionCode';

const options = { passphrase: DEFAULT_PASSPHRASE };
const setup = {
  method: 'PARTIAL_INTERVAL',
  behaviors: [{ name: 'Calling out', definition: 'Speaks without permission', definitionId: null, key: 'c', studentId: 'st-9' }, { name: '  ' }],
  intervalSec: 10,
  totalMin: 15,
  peerEnabled: true,
  peerEveryN: 3,
};
const START = new Date('2026-03-05T08:00:00Z').getTime();

beforeEach(() => {
  // Only the clock is faked: the cryptography interface still answers on its own.
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

async function failureOf(promise: Promise<unknown>) {
  return ((await promise.catch((error: unknown) => error)) as Error).message;
}

describe('session codes', () => {
  test('round trip carries the named behaviours and the timing, without its time or anything about the student', async () => {
    const code = await generateSessionCode(setup, options);
    expect(code.startsWith('CV-')).toBe(true);
    expect(await readSessionCode(code, options)).toEqual({
      method: 'PARTIAL_INTERVAL',
      behaviors: [{ name: 'Calling out', definition: 'Speaks without permission', definitionId: null, key: 'c' }],
      intervalSec: 10,
      totalMin: 15,
      peerEnabled: true,
      peerEveryN: 3,
    });
    const again = await generateSessionCode(setup, options);
    expect(again).not.toBe(code);
    expect(sessionCodeReference(again)).not.toBe(sessionCodeReference(code));
  });

  const swap = (char: string | undefined) => (char === 'A' ? 'B' : 'A');
  const lastCharChanged = (code: string) => code.slice(0, -1) + swap(code.at(-1));
  /** The last character before the padding, whose low bits a lenient decoder would ignore. */
  const lastDataCharChanged = (code: string) => {
    const end = code.replace(/=+$/, '').length - 1;
    return code.slice(0, end) + swap(code[end]) + code.slice(end + 1);
  };
  const byteFlipped = (code: string) => {
    const bytes = base64ToBytes(code.slice(3));
    bytes[40] ^= 1;
    return `CV-${bytesToBase64(bytes)}`;
  };
  test.each([
    ['a changed last character', lastCharChanged, 'Invalid session code format'],
    ['a changed last data character', lastDataCharChanged, 'Invalid session code format'],
    ['a flipped ciphertext byte', byteFlipped, 'Invalid session code format'],
    ['no prefix', (code: string) => code.slice(3), 'Invalid session code format'],
    ['empty text', () => '', 'Invalid session code format'],
    ['text that is not Base64', () => 'CV-***', 'Invalid session code format'],
  ])('%s fails as %j', async (_case, tamper, message) => {
    const code = await generateSessionCode(setup, options);
    expect(await failureOf(readSessionCode(tamper(code), options))).toBe(message);
  });

  test('another installation pass phrase reads every code as invalid', async () => {
    const code = await generateSessionCode(setup, options);
    expect(await failureOf(readSessionCode(code, { passphrase: 'another-phrase16' }))).toBe('Invalid session code format');
  });

  test.each([
    [23 * 3600_000, null],
    [86_400_000, null],
    [86_400_000 + 1000, 'Session code has expired (24-hour limit)'],
  ])('a code read %i ms after it was made fails with %j', async (age, message) => {
    const code = await generateSessionCode(setup, options);
    vi.setSystemTime(START + age);
    if (message) expect(await failureOf(readSessionCode(code, options))).toBe(message);
    else await expect(readSessionCode(code, options)).resolves.toMatchObject({ method: 'PARTIAL_INTERVAL' });
  });

  test.each([
    [{ behaviors: ['Hit'], ts: START }, 'Invalid session code: missing method'],
    [{ method: 'FREQUENCY', behaviors: [], ts: START }, 'Invalid session code: missing behaviors'],
    [{ method: 'FREQUENCY', ts: START - 2 * 86_400_000 }, 'Session code has expired (24-hour limit)'],
  ])('payload %j fails with %j', async (payload, message) => {
    const code = `CV-${await sealJson(payload, DEFAULT_PASSPHRASE)}`;
    expect(await failureOf(readSessionCode(code, options))).toBe(message);
  });

  test('a payload without a time never expires', async () => {
    const code = `CV-${await sealJson({ method: 'ABC', behaviors: ['Hit'] }, DEFAULT_PASSPHRASE)}`;
    vi.setSystemTime(START + 400 * 86_400_000);
    expect(await readSessionCode(code, options)).toEqual({ method: 'ABC', behaviors: ['Hit'] });
  });

  test('joining applies a trimmed code; frequency carries no every-N and zero lengths change nothing', async () => {
    const code = await generateSessionCode({ ...setup, method: 'FREQUENCY', totalMin: 0, intervalSec: null }, options);
    const mine = { method: 'ABC', behaviors: [], peerEnabled: false, peerEveryN: 5, totalMin: 20, intervalSec: 15, sessionCode: null };
    const joined = await joinWithCode(mine, `  ${code}\n`, options);
    expect(joined).toEqual({ method: 'FREQUENCY', behaviors: [expect.objectContaining({ name: 'Calling out' })], peerEnabled: true, peerEveryN: 5, totalMin: 20, intervalSec: 15, sessionCode: code });
    expect(await failureOf(joinWithCode(mine, 'CV-nonsense', options))).toBe('Invalid session code format');
  });

  test.each([
    ['CV-', '000000'],
    ['CV-a', '00002P'],
    ['CV-ab', '0002E9'],
    // Long codes wrap like a signed 32-bit integer; exact arithmetic reduced afterwards is the check.
    ['CV-zzzzzzzzzz', (() => {
      let h = 0n;
      for (const c of 'zzzzzzzzzz') h = h * 31n + BigInt(c.charCodeAt(0));
      const wrapped = BigInt.asIntN(32, h);
      return (wrapped < 0n ? -wrapped : wrapped).toString(36).toUpperCase().padStart(6, '0').slice(0, 6);
    })()],
  ])('reference of %s is %s', (code, reference) => {
    expect(sessionCodeReference(code)).toBe(reference);
  });

  test('the pass phrase is the stored setting, or the built-in one while none is stored', async () => {
    localStorage.clear();
    const settings = createSettingsRepository({ callInvoke: handleInMemoryCommand as never, getIsDemo: () => false });
    expect(await loadPassphrase(settings)).toBe(DEFAULT_PASSPHRASE);
    expect(DEFAULT_PASSPHRASE).toHaveLength(16);
    await settings.set('ioaCodePassphrase', 'our-district-key');
    expect(await loadPassphrase(settings)).toBe('our-district-key');
  });
});
