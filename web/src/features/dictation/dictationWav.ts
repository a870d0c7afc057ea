// The WAV that dictation sends: a 44-byte header, then the samples, all
// numbers little-endian.

export const DICTATION_SAMPLE_RATE = 16000;

export function encodeDictationWav(samples: Int16Array, sampleRate: number = DICTATION_SAMPLE_RATE): Uint8Array {
  const dataLength = samples.length * 2;
  const bytes = new Uint8Array(44 + dataLength);
  const view = new DataView(bytes.buffer);
  const tag = (at: number, text: string) => {
    for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i);
  };
  tag(0, 'RIFF');
  view.setUint32(4, 36 + dataLength, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // integer PCM
  view.setUint16(22, 1, true); // one channel
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  tag(36, 'data');
  view.setUint32(40, dataLength, true);
  for (let i = 0; i < samples.length; i++) view.setInt16(44 + i * 2, samples[i], true);
  return bytes;
}

const SLICE_BYTES = 32768;

/** Standard base64 with "=" padding, the bytes turned into characters a slice at a time. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += SLICE_BYTES) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + SLICE_BYTES)));
  }
  return btoa(parts.join(''));
}

/** The recorded WAV's base64, as `transcribeDictation` sends it. */
export async function dictationWavToBase64(wav: Blob): Promise<string> {
  return bytesToBase64(new Uint8Array(await wav.arrayBuffer()));
}
