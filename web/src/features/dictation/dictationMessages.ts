// What the dictation indicator and its messages say.
import type { DictationPlatform } from './dictationKeys';

export type DictationMessageKind =
  | 'model_missing'
  | 'mic_blocked'
  | 'mic_failed'
  | 'no_speech'
  | 'could_not_place'
  | 'cap_reached'
  | 'transcription_failed'
  | 'inserted_without_cleanup';

/** Messages that dismiss themselves after a few seconds. */
export const FADING_MESSAGES: ReadonlySet<DictationMessageKind> = new Set(['no_speech', 'cap_reached', 'transcription_failed', 'inserted_without_cleanup']);

export const LISTENING_LABEL = 'Dictation is listening';
export const WORKING_LABEL = 'Preparing dictated text';

/** The voice model's size assumed while the catalogue cannot say. */
export const DEFAULT_VOICE_MODEL_BYTES = 661_191_684;

export function modelSizeText(bytes: number | null | undefined): string {
  const size = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : DEFAULT_VOICE_MODEL_BYTES;
  return `~${Math.round(size / 1_000_000).toLocaleString()} MB`;
}

export function dictationMessageText(kind: DictationMessageKind, platform: DictationPlatform, modelBytes?: number | null): string {
  switch (kind) {
    case 'model_missing':
      return `Download the ${modelSizeText(modelBytes)} transcription model to use dictation.`;
    case 'mic_blocked':
      return platform === 'macos'
        ? 'Allow Corvane to use your microphone in System Settings → Privacy & Security → Microphone.'
        : 'Open Settings → Privacy & security → Microphone. Turn on microphone access and let desktop apps use your microphone.';
    case 'mic_failed':
      return 'Couldn’t start the microphone. Check that it’s connected and try again.';
    case 'no_speech':
      return 'No speech was heard. Nothing was inserted.';
    case 'could_not_place':
      return 'Couldn’t insert your text where you started. Copy it below and paste it where you need it.';
    case 'cap_reached':
      return 'Dictation stopped at 5 minutes. Your text was inserted.';
    case 'transcription_failed':
      return 'Couldn’t transcribe this recording. Nothing was inserted. Try again.';
    case 'inserted_without_cleanup':
      return 'Your text was inserted without cleanup.';
  }
}

/** The text split after its first sentence, which the popover emphasises. */
export function firstSentence(text: string): [string, string] {
  const match = /^.*?[.!?](?=\s|$)/.exec(text);
  if (!match) return [text, ''];
  return [match[0], text.slice(match[0].length)];
}
