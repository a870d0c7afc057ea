// Samples as dictation sends them: mono, signed 16-bit.

/** The name the capture worklet registers its processor under. */
export const CAPTURE_PROCESSOR_NAME = 'corvane-dictation-capture';

/** One sample in [−1, 1] (clamped) as a signed 16-bit value, halves rounded upwards. */
export function quantiseSample(x: number): number {
  const clamped = x < -1 ? -1 : x > 1 ? 1 : x;
  return clamped < 0 ? Math.round(clamped * 32768) : Math.round(clamped * 32767);
}

export function quantiseSamples(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = quantiseSample(samples[i]);
  return out;
}

/** The first input's channels averaged into one. */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 1) return channels[0].slice();
  const length = channels[0].length;
  const out = new Float32Array(length);
  for (const channel of channels) for (let i = 0; i < length; i++) out[i] += channel[i];
  for (let i = 0; i < length; i++) out[i] /= channels.length;
  return out;
}

/** The chunks joined into one sequence, in order. */
export function joinChunks<T extends Float32Array | Int16Array>(chunks: readonly T[], make: (length: number) => T): T {
  let length = 0;
  for (const chunk of chunks) length += chunk.length;
  const out = make(length);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk as never, at);
    at += chunk.length;
  }
  return out;
}
