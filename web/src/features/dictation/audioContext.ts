// One audio context for the whole page, created on first need at the
// device's own rate with the capture worklet added once, and kept suspended
// while no capture runs: opening a context and loading the worklet takes
// noticeable time, so the first dictation should not pay for it.
import captureWorkletUrl from './captureWorklet.ts?worker&url';

let shared: Promise<AudioContext> | null = null;
let activeCaptures = 0;

/** The shared context, ready for captures; a failed creation is retried on the next call. */
export function prepareDictationAudio(): Promise<AudioContext> {
  shared ??= (async () => {
    const context = new AudioContext();
    try {
      await context.audioWorklet.addModule(captureWorkletUrl);
      if (activeCaptures === 0) await context.suspend();
      return context;
    } catch (error) {
      shared = null;
      void context.close().catch(() => undefined);
      throw error;
    }
  })();
  return shared;
}

/** Whether this page can capture at all. */
export function audioCaptureSupported(): boolean {
  return typeof AudioContext !== 'undefined' && typeof AudioWorkletNode !== 'undefined';
}

/** Counts a capture as active and resumes the context. */
export async function beginCapture(context: AudioContext): Promise<void> {
  activeCaptures += 1;
  await context.resume();
}

/** Counts a capture as ended; the context is suspended when none is left. */
export function endCapture(context: AudioContext): void {
  activeCaptures = Math.max(0, activeCaptures - 1);
  if (activeCaptures === 0) void context.suspend().catch(() => undefined);
}
