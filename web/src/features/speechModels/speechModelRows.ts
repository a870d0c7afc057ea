// What the speech-model rows of the transcription settings show, worked out
// from the readiness reply.
import type { AudioModelsStatus } from './speechModelCommands';
import { offeredVoiceModel } from './voiceModelStore';

export interface SpeechModelRow {
  /** "voice", "interviews", or "unavailable:" and the model's id. */
  key: string;
  label: string;
  description: string;
  modelIds: string[];
  ready: boolean;
  missingBytes: number;
  /** False for a model this computer's engine cannot run: shown with its reason, never offered. */
  available: boolean;
  /** The build names no download source: the files are put in their folder by hand. */
  byHand: boolean;
}

export const VOICE_ROW_DESCRIPTION = 'Dictate into text fields in Corvane and transcribe voice notes recorded in Companion.';

/** "~1.5 GB" from a thousand million bytes up, "~661 MB" below. */
export function formatModelSize(bytes: number): string {
  if (bytes >= 1e9) return `~${(bytes / 1e9).toFixed(1)} GB`;
  return `~${Math.round(bytes / 1e6)} MB`;
}

export function speechModelRows(status: AudioModelsStatus, interviewWorkspace: boolean): SpeechModelRow[] {
  const voice = offeredVoiceModel(status);
  const byHand = !status.download_source;
  const rows: SpeechModelRow[] = [];
  if (voice) {
    rows.push({
      key: 'voice',
      label: 'Dictation and voice notes',
      description: VOICE_ROW_DESCRIPTION,
      modelIds: [voice.id],
      ready: status.voice_ready,
      missingBytes: status.voice_ready ? 0 : voice.size_bytes,
      available: true,
      byHand,
    });
  }
  if (interviewWorkspace) {
    const interview = status.models.filter((m) => m.available && (m.role === 'long_form' || m.role === 'diarization'));
    if (interview.length > 0) {
      rows.push({
        key: 'interviews',
        label: 'Interviews',
        description: status.diarization_supported
          ? 'Transcribe recorded interviews and label who’s speaking.'
          : 'Transcribe recorded interviews.',
        modelIds: interview.map((m) => m.id),
        ready: interview.every((m) => m.ready),
        missingBytes: interview.filter((m) => !m.ready).reduce((sum, m) => sum + m.size_bytes, 0),
        available: true,
        byHand,
      });
    }
  }
  for (const model of status.models.filter((m) => !m.available)) {
    rows.push({
      key: `unavailable:${model.id}`,
      label: model.label,
      description: model.unavailable_reason ?? 'Not available on this computer.',
      modelIds: [model.id],
      ready: false,
      missingBytes: 0,
      available: false,
      byHand,
    });
  }
  return rows;
}
