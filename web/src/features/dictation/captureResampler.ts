// Rate conversion of the microphone's samples to the 16 kHz that dictation
// sends: a polyphase windowed-sinc filter (Blackman window) that works block
// by block as the audio arrives, so that stopping only has to flush a tail.

function gcd(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

export class CaptureResampler {
  readonly up: number;
  readonly down: number;
  /** Taps on either side of the output position; 0 passes samples through. */
  readonly halfWidth: number;
  private readonly kernels: Float64Array[] = [];
  private buffer = new Float64Array(4096);
  private buffered = 0;
  /** Absolute input index of buffer[0]. */
  private base = 0;
  private inputCount = 0;
  private outputCount = 0;
  private flushed = false;

  constructor(inRate: number, outRate: number) {
    if (!Number.isInteger(inRate) || !Number.isInteger(outRate) || inRate <= 0 || outRate <= 0) {
      throw new Error(`resampler rates must be positive integers (got ${inRate} → ${outRate})`);
    }
    const g = gcd(inRate, outRate);
    this.up = outRate / g;
    this.down = inRate / g;
    if (this.up === this.down) {
      this.halfWidth = 0;
      return;
    }
    const cutoff = 0.45 * Math.min(1, outRate / inRate);
    // ⌈16 / (2c)⌉ from whole numbers, so that 44.1 kHz gives exactly 49
    // rather than what rounding in 2c would make of it.
    this.halfWidth = outRate >= inRate ? Math.ceil(160 / 9) : Math.ceil((160 * inRate) / (9 * outRate) - 1e-9);
    const h = this.halfWidth;
    for (let phase = 0; phase < this.up; phase++) {
      const a = phase / this.up;
      const kernel = new Float64Array(2 * h);
      let sum = 0;
      const taps = new Float64Array(2 * h);
      for (let r = 0; r < 2 * h; r++) {
        const d = h - 1 - r + a;
        const f = d / h;
        const w = Math.abs(f) >= 1 ? 0 : 0.42 + 0.5 * Math.cos(Math.PI * f) + 0.08 * Math.cos(2 * Math.PI * f);
        const m = 2 * cutoff * d;
        const s = m === 0 ? 1 : Math.sin(Math.PI * m) / (Math.PI * m);
        taps[r] = 2 * cutoff * s * w;
        sum += taps[r];
      }
      for (let r = 0; r < 2 * h; r++) kernel[r] = taps[r] / sum;
      this.kernels.push(kernel);
    }
  }

  push(block: Float32Array): Float32Array {
    if (this.flushed) throw new Error('resampler already flushed');
    this.inputCount += block.length;
    if (this.halfWidth === 0) return block.slice();
    this.append(block);
    return this.produce(Infinity);
  }

  flush(): Float32Array {
    if (this.flushed) return new Float32Array(0);
    this.flushed = true;
    if (this.halfWidth === 0) return new Float32Array(0);
    this.append(new Float32Array(this.halfWidth));
    return this.produce(Math.ceil((this.inputCount * this.up) / this.down));
  }

  private append(block: Float32Array): void {
    const needed = this.buffered + block.length;
    if (needed > this.buffer.length) {
      const grown = new Float64Array(Math.max(needed, this.buffer.length * 2));
      grown.set(this.buffer.subarray(0, this.buffered));
      this.buffer = grown;
    }
    this.buffer.set(block, this.buffered);
    this.buffered = needed;
  }

  private produce(limit: number): Float32Array {
    const { up, down, halfWidth: h, buffer, base } = this;
    const end = base + this.buffered;
    // Outputs whose last tap lies inside the available input.
    let last = Math.floor(((end - h) * up - 1) / down);
    if (last + 1 > limit) last = limit - 1;
    const count = Math.max(0, last + 1 - this.outputCount);
    const out = new Float32Array(count);
    const taps = 2 * h;
    for (let j = 0; j < count; j++) {
      const a = (this.outputCount + j) * down;
      const n = Math.floor(a / up);
      const kernel = this.kernels[a % up];
      const first = n - h + 1 - base;
      let acc = 0;
      if (first >= 0 && up === 1) {
        // One phase (48 kHz and other whole multiples): its kernel is even
        // about tap h − 1, so mirrored inputs share one multiplication.
        const mirror = first + 2 * h - 2;
        let acc1 = 0;
        let acc2 = 0;
        let acc3 = 0;
        let t = 0;
        for (; t + 3 < h - 1; t += 4) {
          acc += (buffer[first + t] + buffer[mirror - t]) * kernel[t];
          acc1 += (buffer[first + t + 1] + buffer[mirror - t - 1]) * kernel[t + 1];
          acc2 += (buffer[first + t + 2] + buffer[mirror - t - 2]) * kernel[t + 2];
          acc3 += (buffer[first + t + 3] + buffer[mirror - t - 3]) * kernel[t + 3];
        }
        for (; t < h - 1; t++) acc += (buffer[first + t] + buffer[mirror - t]) * kernel[t];
        acc += acc1 + acc2 + acc3 + buffer[first + h - 1] * kernel[h - 1] + buffer[first + taps - 1] * kernel[taps - 1];
      } else if (first >= 0) {
        // Four sums side by side: the taps come in an even number, and the
        // independent additions keep the processor's pipeline full.
        let acc1 = 0;
        let acc2 = 0;
        let acc3 = 0;
        let t = 0;
        for (; t + 3 < taps; t += 4) {
          const i = first + t;
          acc += buffer[i] * kernel[t];
          acc1 += buffer[i + 1] * kernel[t + 1];
          acc2 += buffer[i + 2] * kernel[t + 2];
          acc3 += buffer[i + 3] * kernel[t + 3];
        }
        for (; t < taps; t++) acc += buffer[first + t] * kernel[t];
        acc += acc1 + acc2 + acc3;
      } else {
        // Before the first input sample the signal counts as silence.
        for (let t = -first; t < taps; t++) acc += buffer[first + t] * kernel[t];
      }
      out[j] = acc;
    }
    this.outputCount += count;
    const keepFrom = Math.max(base, Math.floor((this.outputCount * down) / up) - h + 1);
    const drop = keepFrom - base;
    if (drop > 0) {
      buffer.copyWithin(0, drop, this.buffered);
      this.buffered -= drop;
      this.base = keepFrom;
    }
    return out;
  }
}
