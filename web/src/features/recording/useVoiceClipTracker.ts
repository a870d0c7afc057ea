// The phone's voice notes on a recording screen: the phone's "voice_clip_start"
// and "voice_clip_sent" commands go to the voice-clip capture, each clip's
// status goes back to the phone over the live session's channel, and a
// transcribed clip becomes a note at the moment the observer pressed. The
// voice model is loaded when the screen mounts, so the first clip is quick.
import { useEffect, useRef } from 'react';
import { COMPANION_ENABLED } from '../../shared/buildFlags';
import { updateCompanionVoiceStatus } from '../companion';
import { voiceNoteEntry } from '../../domain/recording/commandMapping';
import { startCompanionVoiceCapture, type ClipStatus, type CompanionVoiceCapture, preloadVoiceModel } from '../dictation';
import { checkAudioModels, getAudioModelsDir, getVoiceModelDir } from '../speechModels';
import { commandElapsed, type SessionClock } from '../../domain/recording/clock';
import type { SessionCommand } from '../../domain/recording/input';
import type { EntryRole, ObservationEntry } from '../../domain/recording/observationEntries';

export interface VoiceClipTrackerOptions {
  logTag: string;
  /** The run's clock as it stands now. */
  clock: () => SessionClock;
  /** The current interval; screens without intervals give none. */
  interval?: () => number | null;
  finished: boolean;
  /** The live session's token: a clip is transcribed once per session, whichever screen shows it. */
  sessionToken: string;
  /** The role a voice note takes, "note" when none is given. */
  role?: EntryRole;
  /** Where the notes go; the entries there at mount were restored from a crashed session. */
  notes: { current(): readonly ObservationEntry[]; append(entry: ObservationEntry): void };
  enabled?: boolean;
}

/** Tells the phone how a clip fares; a refused push is of no consequence to the recording. */
function pushClipStatus(clipId: number, status: ClipStatus): void {
  updateCompanionVoiceStatus(clipId, status).catch(() => {});
}

async function preloadWhenConfigured(): Promise<void> {
  const status = await checkAudioModels(await getAudioModelsDir());
  if (status?.voice_engine) await preloadVoiceModel(await getVoiceModelDir());
}

/**
 * Returns the router of the phone's voice-clip commands: true when the command
 * was one and has been taken, false for every other command.
 */
export function useVoiceClipTracker(options: VoiceClipTrackerOptions): (command: SessionCommand) => boolean {
  const enabled = options.enabled ?? COMPANION_ENABLED;
  const latest = useRef(options);
  latest.current = options;
  const capture = useRef<CompanionVoiceCapture | null>(null);

  useEffect(() => {
    if (!enabled) return;
    preloadWhenConfigured().catch((error: unknown) => console.warn(`[${latest.current.logTag}] voice model preload failed:`, error));
  }, [enabled]);

  const { finished } = options;
  useEffect(() => {
    if (!enabled) return undefined;
    const voice = startCompanionVoiceCapture({
      logTag: latest.current.logTag,
      sessionToken: latest.current.sessionToken,
      sendStatus: pushClipStatus,
      sessionFinished: () => latest.current.finished,
      sessionPoint: (atMs) => {
        const now = latest.current;
        const clock = now.clock();
        const elapsed = commandElapsed(atMs, Date.now(), clock) ?? clock.elapsed;
        return { elapsedMs: elapsed * 1000, interval: now.interval?.() ?? null };
      },
      addEntry: (note) => {
        const now = latest.current;
        now.notes.append(
          voiceNoteEntry({
            transcript: note.text,
            frozenElapsed: Math.round(note.elapsedMs / 1000),
            frozenInterval: note.interval,
            frozenAtMs: note.timestamp,
            nowMs: Date.now(),
            role: now.role ?? 'note',
            clipId: String(note.clipId),
          }),
        );
      },
    });
    if (!latest.current.finished) voice.restore(latest.current.notes.current().map((e) => ({ clipId: e._clipId })));
    capture.current = voice;
    return () => {
      capture.current = null;
      // A finished run forgets its clips; a screen that merely goes leaves
      // them claimed for the screen that takes the session on.
      if (latest.current.finished) voice.finish();
      else voice.stop();
    };
  }, [enabled, finished]);

  const route = useRef((command: SessionCommand): boolean => {
    if (command.cmd !== 'voice_clip_start' && command.cmd !== 'voice_clip_sent') return false;
    const voice = capture.current;
    const fields = command as unknown as { clip_id: unknown; press_ts_ms?: unknown; byte_count?: unknown };
    if (voice && command.cmd === 'voice_clip_start') voice.clipStarted(fields);
    else if (voice) voice.clipSent(fields);
    return true;
  });
  return route.current;
}
