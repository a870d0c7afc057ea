// The audio worklet processor "corvane-dictation-capture": runs on the audio
// rendering thread, mixes the microphone to mono, resamples it to 16 kHz and
// posts signed 16-bit chunks of 250 ms to the page, the buffers transferred.
import { CaptureResampler } from './captureResampler';
import { CAPTURE_PROCESSOR_NAME, joinChunks, mixToMono, quantiseSamples } from './pcm';
import { DICTATION_SAMPLE_RATE } from './dictationWav';

declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

const CHUNK_SAMPLES = 4000;

class DictationCaptureProcessor extends AudioWorkletProcessor {
  private readonly resampler = new CaptureResampler(sampleRate, DICTATION_SAMPLE_RATE);
  private pending: Float32Array[] = [];
  private pendingLength = 0;
  private done = false;

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent<{ type?: string }>) => {
      if (event.data?.type !== 'flush' || this.done) return;
      this.done = true;
      this.queue(this.resampler.flush());
      this.post();
      this.port.postMessage({ type: 'done' });
    };
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.done) return false;
    const first = inputs[0];
    if (first && first.length > 0) {
      this.queue(this.resampler.push(mixToMono(first)));
      if (this.pendingLength >= CHUNK_SAMPLES) this.post();
    }
    return true;
  }

  private queue(samples: Float32Array): void {
    if (samples.length === 0) return;
    this.pending.push(samples);
    this.pendingLength += samples.length;
  }

  private post(): void {
    if (this.pendingLength === 0) return;
    const samples = quantiseSamples(joinChunks(this.pending, (n) => new Float32Array(n)));
    this.pending = [];
    this.pendingLength = 0;
    this.port.postMessage({ type: 'pcm', samples }, [samples.buffer]);
  }
}

registerProcessor(CAPTURE_PROCESSOR_NAME, DictationCaptureProcessor);
