// @vitest-environment node
import { expect, test } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './sealed';

// The platform's own codec is the reference.
const reference = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const samples = [0, 1, 2, 3, 4, 5, 31, 1000].map((length) => crypto.getRandomValues(new Uint8Array(length)));

test.each(samples.map((bytes) => [bytes.length, bytes]))('%i bytes encode as the standard codec does and decode back', (_length, bytes) => {
  const text = bytesToBase64(bytes);
  expect(text).toBe(reference(bytes));
  expect(base64ToBytes(text)).toEqual(bytes);
  expect(base64ToBytes(` ${text.replace(/(.{3})/g, '$1\n')}\r\n`)).toEqual(bytes);
});

test.each([
  ['a bad character', 'ab*d'],
  ['padding inside', 'ab=cdefg'],
  ['three padding characters', 'a==='],
  ['a missing padding character', 'abc'],
  ['set unused bits before two padding characters', 'AB=='],
  ['set unused bits before one padding character', 'AAB='],
  ['non-ASCII', 'ab\u00e9d'],
])('%s is not Base64', (_case, text) => {
  expect(() => base64ToBytes(text)).toThrow('The text is not Base64');
});
