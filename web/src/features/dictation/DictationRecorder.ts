// One dictation's recording: asks for the microphone, captures it as 16 kHz
// mono 16-bit, and on stop gives the WAV with the timings the log reports.
// It never throws to its caller: refusals and faults come back as outcomes.
import { audioCaptureSupported, prepareDictationAudio } from './audioContext';
import { startCapture, type Capture } from './capture';
import { DICTATION_SAMPLE_RATE, encodeDictationWav } from './dictationWav';

export type RecorderStart =
  | { kind: 'recording' }
  | { kind: 'blocked' }
  | { kind: 'failed'; message: string }
  | { kind: 'stale' };

export interface DictationRecording {
  wav: Blob;
  durationMs: number;
  startDelayMs: number;
  micOpenMs: number;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isPermissionRefusal(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  const text = `${typeof name === 'string' ? name : ''} ${errorMessage(error)}`;
  return text.includes('NotAllowedError') || text.includes('PermissionDeniedError');
}

export class DictationRecorder {
  private stream: MediaStream | null = null;
  private capture: Capture | null = null;
  private stopRequested = false;
  private cancelled = false;
  private requestedAt = 0;
  private micOpenMs = 0;
  private startedAt = 0;

  async start(): Promise<RecorderStart> {
    if (!audioCaptureSupported()) return { kind: 'failed', message: 'audio capture unsupported' };
    this.requestedAt = performance.now();
    void prepareDictationAudio().catch(() => undefined);
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      if (isPermissionRefusal(error)) return { kind: 'blocked' };
      return { kind: 'failed', message: errorMessage(error) };
    }
    this.stream = stream;
    this.micOpenMs = performance.now() - this.requestedAt;
    if (this.overtaken()) {
      this.releaseStream();
      return { kind: 'stale' };
    }
    let capture: Capture;
    try {
      capture = await startCapture(stream);
    } catch (error) {
      this.releaseStream();
      return { kind: 'failed', message: errorMessage(error) };
    }
    if (this.overtaken()) {
      capture.discard();
      this.releaseStream();
      return { kind: 'stale' };
    }
    this.capture = capture;
    this.startedAt = performance.now();
    return { kind: 'recording' };
  }

  async stop(): Promise<DictationRecording | null> {
    this.stopRequested = true;
    const capture = this.capture;
    if (!capture) {
      this.releaseStream();
      return null;
    }
    this.capture = null;
    const durationMs = performance.now() - this.startedAt;
    this.releaseStream();
    const samples = await capture.finish();
    if (samples.length === 0) return null;
    return {
      wav: new Blob([encodeDictationWav(samples, DICTATION_SAMPLE_RATE) as BlobPart], { type: 'audio/wav' }),
      durationMs,
      startDelayMs: this.startedAt - this.requestedAt,
      micOpenMs: this.micOpenMs,
    };
  }

  cancel(): void {
    this.cancelled = true;
    this.capture?.discard();
    this.capture = null;
    this.releaseStream();
  }

  private overtaken(): boolean {
    return this.cancelled || this.stopRequested;
  }

  private releaseStream(): void {
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = null;
  }
}
