// Voice notes from the phone during a live session: the phone says when a
// clip was pressed and sent, the bridge hands over its audio, and the clip
// becomes a voice-note entry at the moment of the press. The phone is told
// how each clip fares. Clip ids are numbers everywhere here, whatever form
// the phone's command gave them, so the press, the audio and the entry of
// one clip always meet under the same key.

import type { VoiceClipStatus } from '../companion';

export const CLIP_WATCHDOG_MS = 5_000;
export const CLIP_PROCESSING_LIMIT_MS = 60_000;
export const CLIP_TIMED_OUT = 'voice clip processing timed out';

/** What the desktop tells the phone of a clip; "ready" is the phone's own. */
export type ClipStatus = Exclude<VoiceClipStatus, 'ready'>;

/**
 * A clip id as one key: an unsigned 32-bit number, from a number or its
 * decimal text as the bridge reads it ("+17" and "017" are 17), so that the
 * press and the audio the bridge numbers always meet.
 */
export function clipKey(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && /^\+?\d{1,20}$/.test(value) ? Number(value) : NaN;
  return Number.isInteger(n) && n >= 0 && n <= 0xffff_ffff ? n : null;
}

/**
 * The clips being transcribed or transcribed already, per live session, for
 * the whole page: a clip delivered twice is transcribed once, also when the
 * second copy reaches a recording screen mounted again for the same session.
 */
export const voiceClipClaims = new Map<string, Map<number, 'processing' | 'succeeded'>>();

function sessionClaims(sessionToken: string): Map<number, 'processing' | 'succeeded'> {
  let claims = voiceClipClaims.get(sessionToken);
  if (!claims) {
    claims = new Map();
    voiceClipClaims.set(sessionToken, claims);
  }
  return claims;
}

export interface VoiceNote {
  text: string;
  elapsedMs: number;
  interval: number | null;
  timestamp: number;
  source: 'voice_companion';
  clipId: number;
}

interface Press {
  elapsedMs: number;
  interval: number | null;
  timestamp: number;
}

export interface VoiceClipDeps {
  /** The live session the clips belong to. */
  sessionToken: string;
  sendStatus(clipId: number, status: ClipStatus): void;
  /** The session's elapsed time and interval at a wall-clock moment (now when null). */
  sessionPoint(atMs: number | null): { elapsedMs: number; interval: number | null };
  now(): number;
  sessionFinished(): boolean;
  /** The voice model's readiness; null when it cannot be read. */
  voiceReady(): Promise<boolean | null>;
  modelDir(): Promise<string>;
  transcribe(request: { clipId: number; data: string; modelDir: string; gattMs: number | null; byteCount: number | null }): Promise<string>;
  addEntry(note: VoiceNote): void;
  timers: { set(run: () => void, ms: number): () => void };
  log(message: string, detail?: unknown): void;
}

export function createVoiceClipTracker(deps: VoiceClipDeps) {
  const presses = new Map<number, Press>();
  const arrived = new Set<number>();
  const watchdogs = new Map<number, () => void>();
  const announced = new Map<number, number>();
  // The clips this screen is transcribing; their claims go when it stops.
  const processing = new Set<number>();
  let voiceReady = false;
  // Counts stops: a transcription that outlives its screen adds nothing.
  let run = 0;
  const claims = () => sessionClaims(deps.sessionToken);
  const release = (id: number) => {
    processing.delete(id);
    if (claims().get(id) === 'processing') claims().delete(id);
  };

  const clearWatchdog = (id: number) => {
    watchdogs.get(id)?.();
    watchdogs.delete(id);
  };

  const withLimit = <T>(work: Promise<T>) =>
    new Promise<T>((resolve, reject) => {
      const clear = deps.timers.set(() => reject(new Error(CLIP_TIMED_OUT)), CLIP_PROCESSING_LIMIT_MS);
      work.then(
        (value) => {
          clear();
          resolve(value);
        },
        (error: unknown) => {
          clear();
          reject(error);
        },
      );
    });

  const stop = (): void => {
    run += 1;
    for (const clear of watchdogs.values()) clear();
    watchdogs.clear();
    presses.clear();
    arrived.clear();
    announced.clear();
    for (const id of [...processing]) release(id);
  };

  return {
    clipStarted(command: { clip_id: unknown; press_ts_ms?: unknown }): void {
      const id = clipKey(command.clip_id);
      if (id === null || presses.has(id)) return;
      const pressedAt = typeof command.press_ts_ms === 'number' && Number.isFinite(command.press_ts_ms) ? command.press_ts_ms : null;
      const point = deps.sessionPoint(pressedAt);
      presses.set(id, { ...point, timestamp: pressedAt ?? deps.now() });
      deps.sendStatus(id, 'receiving');
    },

    clipSent(command: { clip_id: unknown; byte_count?: unknown }): void {
      const id = clipKey(command.clip_id);
      if (id === null) return;
      if (typeof command.byte_count === 'number' && Number.isInteger(command.byte_count) && command.byte_count >= 0) announced.set(id, command.byte_count);
      if (arrived.has(id)) return;
      clearWatchdog(id);
      watchdogs.set(
        id,
        deps.timers.set(() => {
          watchdogs.delete(id);
          if (!arrived.has(id)) deps.sendStatus(id, 'send_failed');
        }, CLIP_WATCHDOG_MS),
      );
    },

    async audioArrived(event: { clip_id: unknown; data: unknown; gatt_ms?: unknown }): Promise<void> {
      const id = clipKey(event.clip_id);
      if (id === null || typeof event.data !== 'string') return;
      const started = run;
      arrived.add(id);
      clearWatchdog(id);
      if (deps.sessionFinished()) {
        deps.sendStatus(id, 'send_failed');
        return;
      }
      if (!voiceReady) {
        const ready = await deps.voiceReady().catch(() => null);
        if (ready === false) {
          deps.sendStatus(id, 'voice_model_unavailable');
          return;
        }
        if (ready === true) voiceReady = true;
      }
      const claim = claims().get(id);
      if (claim) {
        deps.sendStatus(id, claim === 'succeeded' ? 'entry_added' : 'transcribing');
        return;
      }
      claims().set(id, 'processing');
      processing.add(id);
      deps.sendStatus(id, 'transcribing');
      try {
        const text = await withLimit(
          deps.modelDir().then((modelDir) =>
            deps.transcribe({
              clipId: id,
              data: event.data as string,
              modelDir,
              gattMs: typeof event.gatt_ms === 'number' ? event.gatt_ms : null,
              byteCount: announced.get(id) ?? null,
            }),
          ),
        );
        if (run !== started) return;
        const press = presses.get(id);
        if (!press) {
          release(id);
          deps.log('voice clip had no recorded start:', id);
          deps.sendStatus(id, 'transcribe_failed');
          return;
        }
        deps.addEntry({ text, elapsedMs: press.elapsedMs, interval: press.interval, timestamp: press.timestamp, source: 'voice_companion', clipId: id });
        presses.delete(id);
        announced.delete(id);
        processing.delete(id);
        claims().set(id, 'succeeded');
        deps.sendStatus(id, 'entry_added');
      } catch (error) {
        if (run !== started) return;
        release(id);
        deps.log('voice clip processing failed:', error);
        deps.sendStatus(id, 'transcribe_failed');
      }
    },

    /** A reopened session: clips already in its entries are not added twice. */
    restore(entries: readonly { clipId?: unknown }[]): void {
      for (const entry of entries) {
        const id = clipKey(entry.clipId);
        if (id !== null) claims().set(id, 'succeeded');
      }
    },

    /**
     * The screen goes: its clips are forgotten and what it was transcribing
     * is given up, but the session's transcribed clips stay claimed for a
     * screen that takes the session on.
     */
    stop,

    /** The session finished: its claims are dropped as well. */
    finish(): void {
      stop();
      voiceClipClaims.delete(deps.sessionToken);
    },
  };
}

export type VoiceClipTracker = ReturnType<typeof createVoiceClipTracker>;
