// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { CaptureResampler } from './captureResampler';

function run(resampler: CaptureResampler, input: Float32Array, block: number): Float32Array[] {
  const out: Float32Array[] = [];
  for (let at = 0; at < input.length; at += block) out.push(resampler.push(input.subarray(at, at + block)));
  out.push(resampler.flush());
  return out;
}

const total = (parts: Float32Array[]) => parts.reduce((sum, part) => sum + part.length, 0);

function tone(rate: number, hz: number, seconds: number): Float32Array {
  const samples = new Float32Array(Math.round(rate * seconds));
  for (let i = 0; i < samples.length; i++) samples[i] = 0.5 * Math.sin((2 * Math.PI * hz * i) / rate);
  return samples;
}

function rms(samples: Float32Array, from: number, to: number): number {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (to - from));
}

describe('CaptureResampler', () => {
  test.each([
    [48000, 0, 128],
    [48000, 1, 128],
    [48000, 2, 128],
    [48000, 3, 128],
    [48000, 479, 128],
    [48000, 14400, 128],
    [48000, 48001, 4096],
    [44100, 1, 128],
    [44100, 441, 128],
    [44100, 12345, 128],
    [44100, 44100, 1000],
    [22050, 22051, 128],
    [96000, 9601, 128],
    [8000, 8001, 128],
    [16000, 1000, 128],
  ])('%i Hz, %i samples in blocks of %i: ⌈in × up ÷ down⌉ out', (rate, count, block) => {
    const resampler = new CaptureResampler(rate, 16000);
    const parts = run(resampler, new Float32Array(count).fill(0.25), block);
    expect(total(parts)).toBe(Math.ceil((count * resampler.up) / resampler.down));
  });

  test.each([
    [48000, 1, 3, 54],
    [44100, 160, 441, 49],
    [16000, 1, 1, 0],
  ])('%i Hz has up %i, down %i and half-width %i', (rate, up, down, halfWidth) => {
    const resampler = new CaptureResampler(rate, 16000);
    expect([resampler.up, resampler.down, resampler.halfWidth]).toEqual([up, down, halfWidth]);
  });

  test('at 16 kHz the samples pass unchanged', () => {
    const input = tone(16000, 440, 0.1);
    const parts = run(new CaptureResampler(16000, 16000), input, 128);
    const joined = Float32Array.from(parts.flatMap((part) => Array.from(part)));
    expect(joined).toEqual(input);
  });

  test('keeps speech frequencies and removes what lies above the new band', () => {
    const speech = run(new CaptureResampler(48000, 16000), tone(48000, 1000, 1), 128);
    const high = run(new CaptureResampler(48000, 16000), tone(48000, 12000, 1), 128);
    const joined = (parts: Float32Array[]) => Float32Array.from(parts.flatMap((part) => Array.from(part)));
    // Away from the edges, where the filter has whole input on both sides.
    expect(rms(joined(speech), 1000, 15000)).toBeCloseTo(0.5 / Math.SQRT2, 2);
    expect(rms(joined(high), 1000, 15000)).toBeLessThan(0.001);
  });

  test('refuses other rates and a push after the flush', () => {
    expect(() => new CaptureResampler(44100.5, 16000)).toThrow('resampler rates must be positive integers (got 44100.5 → 16000)');
    expect(() => new CaptureResampler(0, 16000)).toThrow('resampler rates must be positive integers (got 0 → 16000)');
    const resampler = new CaptureResampler(48000, 16000);
    resampler.push(new Float32Array(300));
    expect(resampler.flush().length).toBeGreaterThan(0);
    expect(resampler.flush().length).toBe(0);
    expect(() => resampler.push(new Float32Array(1))).toThrow('resampler already flushed');
  });
});
