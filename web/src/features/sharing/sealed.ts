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

// Base64 through the browser's own codec, fed in slices: one call per byte
// (or one huge argument list) stalls or overflows on a file of many sessions.
const SLICE = 0x8000;
const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
  }
  return btoa(binary);
}

/** Standard Base64 with padding; ASCII white space anywhere is ignored. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const compact = text.replace(/[\t\n\f\r ]+/g, '');
  if (compact.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) throw new Error('The text is not Base64');
  // The character before the padding has unused low bits. Decoders drop them,
  // so a change there would go unnoticed; only their canonical zero is taken.
  const padding = compact.endsWith('==') ? 2 : compact.endsWith('=') ? 1 : 0;
  if (padding > 0) {
    const unused = padding === 2 ? 0x0f : 0x03;
    if (BASE64_ALPHABET.indexOf(compact[compact.length - padding - 1]) & unused) throw new Error('The text is not Base64');
  }
  const binary = atob(compact);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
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

/** Hex SHA-256 of a text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await subtle().digest('SHA-256', encoder.encode(text)));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}
