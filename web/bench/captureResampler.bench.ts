// @vitest-environment node
// Resampling five minutes of 48 kHz microphone audio, in the worklet's
// 128-sample blocks, against one plain pass over the same samples.
// Run with `npx vitest bench --run bench/captureResampler.bench.ts`.
import { bench, describe } from 'vitest';
import { CaptureResampler } from '../src/features/dictation/captureResampler';

const FIVE_MINUTES = 48000 * 300;
const input = new Float32Array(FIVE_MINUTES);
for (let i = 0; i < input.length; i++) input[i] = 0.3 * Math.sin((2 * Math.PI * 220 * i) / 48000);

describe('five minutes of 48 kHz audio', () => {
  bench(
    'CaptureResampler to 16 kHz',
    () => {
      const resampler = new CaptureResampler(48000, 16000);
      let produced = 0;
      for (let at = 0; at < input.length; at += 128) produced += resampler.push(input.subarray(at, at + 128)).length;
      produced += resampler.flush().length;
      if (produced !== FIVE_MINUTES / 3) throw new Error(`made ${produced} samples`);
    },
    { iterations: 5, warmupIterations: 1 },
  );
  bench(
    'baseline: one pass over the samples',
    () => {
      let sum = 0;
      for (let i = 0; i < input.length; i++) sum += input[i];
      if (Number.isNaN(sum)) throw new Error('no sum');
    },
    { iterations: 5, warmupIterations: 1 },
  );
});
