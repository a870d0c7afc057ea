// The voice model's readiness, one store shared by every screen that needs
// it: asked on the first subscription and again after every download.
import { checkAudioModels, getAudioModelsDir, type AudioModelEntry, type AudioModelsStatus } from './speechModelCommands';

export const DEFAULT_VOICE_MODEL_BYTES = 661191684;

export interface VoiceModelState {
  /** False until the first check has answered. */
  known: boolean;
  ready: boolean;
  model: AudioModelEntry | null;
  /** False in a build without a download source: the model is put in its folder by hand. */
  downloadSource: boolean;
}

/**
 * The voice model the application offers: the reply's own id, else the first
 * voice-notes model, never one this computer's engine cannot run.
 */
export function offeredVoiceModel(status: AudioModelsStatus): AudioModelEntry | null {
  const runnable = status.models.filter((m) => m.available);
  return runnable.find((m) => m.id === status.voice_model_id) ?? runnable.find((m) => m.role === 'voice_notes') ?? null;
}

/** "~661 MB": the offered model's size in whole millions of bytes, grouped as the user's locale groups digits. */
export function offeredVoiceModelSize(state: VoiceModelState): string {
  return `~${Math.round((state.model?.size_bytes ?? DEFAULT_VOICE_MODEL_BYTES) / 1e6).toLocaleString()} MB`;
}

let state: VoiceModelState = { known: false, ready: false, model: null, downloadSource: true };
const listeners = new Set<() => void>();
let asked = false;

function publish(next: VoiceModelState) {
  state = next;
  for (const listener of listeners) listener();
}

export const voiceModelStore = {
  getSnapshot: (): VoiceModelState => state,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    if (!asked) {
      asked = true;
      void voiceModelStore.refresh();
    }
    return () => listeners.delete(listener);
  },
  /** Asks the native side again; a failed check leaves what was known. */
  async refresh(): Promise<void> {
    try {
      const status = await checkAudioModels(await getAudioModelsDir());
      if (status) publish({ known: true, ready: status.voice_ready, model: offeredVoiceModel(status), downloadSource: status.download_source });
    } catch {
      // Readiness stays as it was; the next check tries again.
    }
  },
};
