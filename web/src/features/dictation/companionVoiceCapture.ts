// The phone's voice notes during one recording run, on the real services:
// the bridge's "companion:l2cap_audio" clips go to the voice-clip tracker,
// which asks the voice model's readiness, has the audio engine transcribe
// each clip (process_voice_clip) and hands the note to the recording screen.
// The screen gives what only it knows: its clock, whether the run finished,
// where an entry goes and how a clip's status reaches the phone.
import { subscribeL2capAudio } from '../companion';
import { checkAudioModels, getAudioModelsDir, getVoiceModelDir } from '../speechModels';
import { transcribeCompanionClip } from './voiceClipCommands';
import { createVoiceClipTracker, type VoiceClipDeps } from './voiceClips';

export type VoiceCaptureScreen = Pick<VoiceClipDeps, 'sessionToken' | 'sendStatus' | 'sessionPoint' | 'sessionFinished' | 'addEntry'> & {
  /** The console tag of the screen's lines, "useCompanionVoiceCapture" when none is given. */
  logTag?: string;
};

/** The voice model's readiness from the native side; null when it cannot be read. */
async function voiceModelReady(): Promise<boolean | null> {
  const status = await checkAudioModels(await getAudioModelsDir());
  return status ? status.voice_ready : null;
}

const browserTimers: VoiceClipDeps['timers'] = {
  set(run, ms) {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

/**
 * Starts taking the phone's clips for one run. The returned handlers take the
 * phone's "voice_clip_start" and "voice_clip_sent" commands; `stop` ends the
 * subscription and forgets the run's clips.
 */
export function startCompanionVoiceCapture(screen: VoiceCaptureScreen) {
  const tag = screen.logTag ?? 'useCompanionVoiceCapture';
  const tracker = createVoiceClipTracker({
    sessionToken: screen.sessionToken,
    sendStatus: screen.sendStatus,
    sessionPoint: screen.sessionPoint,
    sessionFinished: screen.sessionFinished,
    addEntry: screen.addEntry,
    now: () => Date.now(),
    voiceReady: voiceModelReady,
    modelDir: getVoiceModelDir,
    transcribe: transcribeCompanionClip,
    timers: browserTimers,
    log: (message, detail) => console.warn(`[${tag}] ${message}`, detail),
  });
  const unsubscribe = subscribeL2capAudio(
    (clip) => void tracker.audioArrived(clip),
    (error) => console.warn(`[${tag}] companion:l2cap_audio listen failed:`, error),
  );
  return {
    clipStarted: tracker.clipStarted,
    clipSent: tracker.clipSent,
    restore: tracker.restore,
    /** The screen goes; the session may go on on a screen mounted again. */
    stop(): void {
      unsubscribe();
      tracker.stop();
    },
    /** The run finished: the session's clips are forgotten. */
    finish(): void {
      unsubscribe();
      tracker.finish();
    },
  };
}

export type CompanionVoiceCapture = ReturnType<typeof startCompanionVoiceCapture>;
