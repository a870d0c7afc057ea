// A readiness reply as the native side sends it for an empty speech-model
// folder on Linux, changed as a test needs.
import type { AudioModelsStatus } from '../speechModelCommands';

type Role = 'long_form' | 'voice_notes' | 'diarization';
const ONNX_REASON = "Corvane's speech engine on this computer runs Whisper models only, and this is an ONNX model.";
const entry = (id: string, role: Role, size_bytes: number, available = true) => ({
  id,
  label: id,
  description: '',
  size_bytes,
  ready: false,
  role,
  available,
  unavailable_reason: available ? null : ONNX_REASON,
});

export function audioModelsStatus(changes: Partial<AudioModelsStatus> = {}): AudioModelsStatus {
  return {
    whisper: false,
    whisper_small_en: false,
    sortformer: false,
    parakeet: false,
    voice_ready: false,
    voice_engine: null,
    voice_model_id: 'whisper-small-en',
    long_form_ready: false,
    all_required_ready: false,
    models: [
      entry('whisper-medium-en', 'long_form', 1533774781),
      entry('whisper-small-en', 'voice_notes', 487614201),
      entry('sortformer', 'diarization', 492243003, false),
      entry('parakeet-tdt-v2-int8', 'voice_notes', 661191684, false),
    ],
    download_total_bytes: 2021388982,
    platform_supported: true,
    diarization_supported: false,
    download_source: false,
    ...changes,
  };
}
