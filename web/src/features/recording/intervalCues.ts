// Interval cues: short sine tones through the web view's audio output. Each
// tone opens its own output so that a cue never waits on an earlier one, and a
// failure to play is ignored: a missing sound must not stop a recording.

export type SignalStyle = 'off' | 'beep' | 'chime';

export interface Tone {
  hz: number;
  ms: number;
  /** Start after the cue begins. */
  delayMs: number;
}

export const CUE_TONES: Readonly<Record<Exclude<SignalStyle, 'off'>, readonly Tone[]>> = {
  beep: [{ hz: 880, ms: 150, delayMs: 0 }],
  chime: [
    { hz: 523, ms: 200, delayMs: 0 },
    { hz: 659, ms: 250, delayMs: 120 },
  ],
};

export const END_TONES: readonly Tone[] = [
  { hz: 1000, ms: 100, delayMs: 0 },
  { hz: 1200, ms: 200, delayMs: 150 },
];

/** The gain a tone starts at; it falls to 0.001 over the tone. */
export const startGain = (volume: number) => (Math.min(100, Math.max(0, volume)) / 100) * 0.3;

type AudioContextCtor = new () => AudioContext;

/**
 * How long after its tone an output is closed even when the tone never ended:
 * an output that cannot start (no audio device, a refused start) never plays
 * its tone, and left open it would hold an audio pipeline for the rest of the
 * session, one more at every cue.
 */
export const CLOSE_AFTER_TONE_MS = 1000;

function playTone(tone: Tone, volume: number, Ctor: AudioContextCtor) {
  let ctx: AudioContext | null = null;
  let closed = false;
  const close = () => {
    if (closed || ctx === null) return;
    closed = true;
    try {
      void ctx.close().catch(() => {});
    } catch {
      // Closed already.
    }
  };
  try {
    ctx = new Ctor();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = tone.hz;
    const t0 = ctx.currentTime;
    gain.gain.setValueAtTime(startGain(volume), t0);
    gain.gain.exponentialRampToValueAtTime(0.001, t0 + tone.ms / 1000);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.onended = close;
    osc.start(t0);
    osc.stop(t0 + tone.ms / 1000);
    setTimeout(close, tone.ms + CLOSE_AFTER_TONE_MS);
  } catch {
    // No audio output: the screen pulse still marks the interval.
    close();
  }
}

function audioCtor(): AudioContextCtor | null {
  const w = globalThis as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

export function playTones(tones: readonly Tone[], volume: number, Ctor: AudioContextCtor | null = audioCtor()) {
  if (!Ctor || !(volume > 0)) return;
  for (const tone of tones) {
    if (tone.delayMs === 0) playTone(tone, volume, Ctor);
    else setTimeout(() => playTone(tone, volume, Ctor), tone.delayMs);
  }
}

export function playIntervalCue(style: SignalStyle, volume: number, Ctor?: AudioContextCtor | null) {
  if (style === 'off') return;
  playTones(CUE_TONES[style] ?? CUE_TONES.beep, volume, Ctor === undefined ? audioCtor() : Ctor);
}

export function playEndCue(style: SignalStyle, volume: number, Ctor?: AudioContextCtor | null) {
  if (style === 'off') return;
  playTones(END_TONES, volume, Ctor === undefined ? audioCtor() : Ctor);
}
