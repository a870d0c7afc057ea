// A capture on a microphone stream: the stream's source feeds a worklet
// node of the capture processor, whose 16-bit chunks are collected in order.
import { beginCapture, endCapture, prepareDictationAudio } from './audioContext';
import { CAPTURE_PROCESSOR_NAME, joinChunks } from './pcm';

export interface Capture {
  /** Flushes the processor's tail and gives every sample collected. */
  finish(): Promise<Int16Array>;
  /** Ends the capture without waiting for the tail. */
  discard(): void;
}

type CaptureMessage = { type: 'pcm'; samples: Int16Array } | { type: 'done' };

export async function startCapture(stream: MediaStream): Promise<Capture> {
  const context = await prepareDictationAudio();
  const source = context.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(context, CAPTURE_PROCESSOR_NAME);
  const chunks: Int16Array[] = [];
  let tailArrived: (() => void) | null = null;
  node.port.onmessage = (event: MessageEvent<CaptureMessage>) => {
    if (event.data.type === 'pcm') chunks.push(event.data.samples);
    else if (event.data.type === 'done') tailArrived?.();
  };
  source.connect(node);
  node.connect(context.destination);

  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    node.port.onmessage = null;
    node.port.postMessage({ type: 'flush' });
    source.disconnect();
    node.disconnect();
    endCapture(context);
  };
  try {
    await beginCapture(context);
  } catch (error) {
    end();
    throw error;
  }
  return {
    async finish() {
      if (!ended) {
        const done = new Promise<void>((resolve) => (tailArrived = resolve));
        node.port.postMessage({ type: 'flush' });
        await done;
      }
      end();
      return joinChunks(chunks, (n) => new Int16Array(n));
    },
    discard: end,
  };
}
