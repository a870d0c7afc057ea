// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { bytesToBase64, dictationWavToBase64, encodeDictationWav } from './dictationWav';
import { mixToMono, quantiseSample } from './pcm';

describe('quantiseSample', () => {
  test.each([
    [-1, -32768],
    [1, 32767],
    [2.5, 32767],
    [-7, -32768],
    [0, 0],
    [0.5, 16384],
    [-0.5, -16384],
    [1 / 65534, 1],
  ])('%d becomes %i', (x, expected) => {
    expect(quantiseSample(x)).toBe(expected);
  });

  test('channels are averaged into one', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0.5), Float32Array.of(0, -0.5)]))).toEqual([0.5, 0]);
  });
});

describe('encodeDictationWav', () => {
  test('writes the 44-byte header, then the samples little-endian', () => {
    const wav = encodeDictationWav(Int16Array.of(1, -2, 32767));
    const view = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
    expect(wav.length).toBe(50);
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([
      42, 16, 1, 1,
    ]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([
      16000, 32000, 2, 16,
    ]);
    expect(view.getUint32(40, true)).toBe(6);
    expect([view.getInt16(44, true), view.getInt16(46, true), view.getInt16(48, true)]).toEqual([1, -2, 32767]);
  });
});

describe('bytesToBase64', () => {
  test.each([0, 1, 2, 3, 32767, 32768, 32769, 100_001])('matches standard base64 for %i bytes', (length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7919 + 13) & 0xff;
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  test('reads a recorded WAV object', async () => {
    const wav = encodeDictationWav(Int16Array.of(5, 6, 7));
    await expect(dictationWavToBase64(new Blob([wav as BlobPart], { type: 'audio/wav' }))).resolves.toBe(
      Buffer.from(wav).toString('base64'),
    );
  });
});
