// The sealed form shared by session files and agreement codes: a password-
// derived AES-256-GCM key, with the salt and vector in front of the
// ciphertext, carried as standard Base64 text. Everything runs on the page's
// own cryptography interface, so no key or password ever leaves the page.

const SALT_BYTES = 16;
const IV_BYTES = 12;
const TAG_BYTES = 16;
const PBKDF2_ITERATIONS = 100_000;

/**
 * Opening failed in the one way a user can act on: the password is wrong or
 * the bytes were changed. AES-GCM cannot tell these apart, and neither do we.
 */
export class SealedOpenError extends Error {
  constructor() {
    super('The sealed bytes could not be opened with this password');
    this.name = 'SealedOpenError';
  }
}

const encoder = new TextEncoder();

function subtle(): SubtleCrypto {
  const api = globalThis.crypto?.subtle;
  if (!api) throw new Error('This window has no cryptography support');
  return api;
}

async function deriveKey(password: string, salt: Uint8Array): Promise<CryptoKey> {
  const material = await subtle().importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: PBKDF2_ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

// Base64 by table, into and out of byte arrays: a session file runs to
// megabytes, and building a binary string for btoa/atob costs many times the
// encryption itself.
const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const ENCODE = Uint8Array.from(BASE64_ALPHABET, (char) => char.charCodeAt(0));
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < ENCODE.length; i++) DECODE[ENCODE[i]] = i;
const PAD = 61; // "="

export function bytesToBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ENCODE[n >> 18];
    out[o++] = ENCODE[(n >> 12) & 63];
    out[o++] = ENCODE[(n >> 6) & 63];
    out[o++] = ENCODE[n & 63];
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
    out[o++] = ENCODE[n >> 18];
    out[o++] = ENCODE[(n >> 12) & 63];
    out[o++] = rest === 2 ? ENCODE[(n >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder('ascii').decode(out);
}

function isAsciiSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d;
}

/**
 * Standard Base64 with padding; ASCII white space anywhere is ignored. The
 * unused low bits before the padding must be zero: a decoder that dropped
 * them would let a changed last character pass unnoticed.
 */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const values = new Uint8Array(text.length);
  let count = 0;
  let padding = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (isAsciiSpace(code)) continue;
    if (code === PAD && padding < 2) {
      padding++;
      continue;
    }
    const value = code < 128 && padding === 0 ? DECODE[code] : -1;
    if (value < 0) throw new Error('The text is not Base64');
    values[count++] = value;
  }
  if ((count + padding) % 4 !== 0 || (padding > 0 && count % 4 !== 4 - padding)) throw new Error('The text is not Base64');
  if ((padding === 2 && values[count - 1] & 0x0f) || (padding === 1 && values[count - 1] & 0x03)) {
    throw new Error('The text is not Base64');
  }
  const bytes = new Uint8Array(Math.floor((count * 3) / 4));
  let o = 0;
  let i = 0;
  for (; i + 3 < count; i += 4) {
    const n = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) | values[i + 3];
    bytes[o++] = n >> 16;
    bytes[o++] = (n >> 8) & 255;
    bytes[o++] = n & 255;
  }
  if (count - i === 3) {
    const n = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6);
    bytes[o++] = n >> 16;
    bytes[o++] = (n >> 8) & 255;
  } else if (count - i === 2) {
    bytes[o++] = ((values[i] << 18) | (values[i + 1] << 12)) >> 16;
  }
  return bytes;
}

/** Seals the compact JSON of `payload` under `password`: Base64 of salt, vector, ciphertext and tag. */
export async function sealJson(payload: unknown, password: string): Promise<string> {
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const key = await deriveKey(password, salt);
  const plain = encoder.encode(JSON.stringify(payload));
  const cipher = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, plain));
  const sealed = new Uint8Array(SALT_BYTES + IV_BYTES + cipher.length);
  sealed.set(salt, 0);
  sealed.set(iv, SALT_BYTES);
  sealed.set(cipher, SALT_BYTES + IV_BYTES);
  return bytesToBase64(sealed);
}

/**
 * The payload of a sealed Base64 text. A text that is not Base64 or a payload
 * that is not JSON throws a plain error; a wrong password, changed or cut
 * bytes, or a platform without the algorithm throw `SealedOpenError`.
 */
export async function openJson(text: string, password: string): Promise<unknown> {
  const sealed = base64ToBytes(text);
  if (sealed.length < SALT_BYTES + IV_BYTES + TAG_BYTES) throw new SealedOpenError();
  const salt = sealed.subarray(0, SALT_BYTES);
  const iv = sealed.subarray(SALT_BYTES, SALT_BYTES + IV_BYTES);
  let plain: ArrayBuffer;
  try {
    const key = await deriveKey(password, salt);
    plain = await subtle().decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed.subarray(SALT_BYTES + IV_BYTES));
  } catch (error) {
    const name = (error as { name?: unknown })?.name;
    if (name === 'OperationError' || name === 'NotSupportedError') throw new SealedOpenError();
    throw error;
  }
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
}

/** Lower-case hex SHA-256 of bytes. */
export async function sha256HexOfBytes(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await subtle().digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Hex SHA-256 of a text's UTF-8 bytes. */
export const sha256Hex = (text: string): Promise<string> => sha256HexOfBytes(encoder.encode(text));
