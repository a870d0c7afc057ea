// The offer to download the voice-notes model, shown beside a paired phone
// until the model is there or the practitioner chooses Later.
import { useCallback, useState, useSyncExternalStore } from 'react';
import { offeredVoiceModelSize, useSpeechModelDownload, voiceModelStore } from '../../speechModels';
import { Group, Row } from '../../../shared/ui/controls';
import { KeepsFocus } from './KeepsFocus';

export const VOICE_OFFER_DISMISSED_KEY = 'corvane.voiceModelOfferDismissed';

function readDismissed(): boolean {
  try {
    return globalThis.localStorage?.getItem(VOICE_OFFER_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

function storeDismissed(): void {
  try {
    globalThis.localStorage?.setItem(VOICE_OFFER_DISMISSED_KEY, '1');
  } catch {
    // Hidden for this visit only.
  }
}

/** Shown only when `eligible` (a phone paired and its pairing complete). */
export function VoiceNotesOffer({ eligible }: { eligible: boolean }) {
  const model = useSyncExternalStore(voiceModelStore.subscribe, voiceModelStore.getSnapshot);
  const [dismissed, setDismissed] = useState(readDismissed);
  const finished = useCallback(() => void voiceModelStore.refresh(), []);
  const download = useSpeechModelDownload(finished);
  if (!eligible || !model.known || model.ready || dismissed) return null;

  const downloading = download.downloading === 'voice';
  const failure = download.failures.voice ?? null;
  const modelId = model.model?.id ?? null;
  const later = () => {
    storeDismissed();
    setDismissed(true);
  };
  return (
    <KeepsFocus changeKey={downloading ? 'downloading' : failure ? 'failed' : 'offered'}>
    <Group title="Voice notes">
      <Row
        label="Turn on voice notes"
        hint={
          <>
            {`Voice notes from Companion need a one-time transcription download. ${offeredVoiceModelSize(model)}.`}
            {downloading && (
              <span className="cv-companion-download" role="status">
                <progress max={100} value={download.percent} aria-label="Voice notes download" />
                {`Downloading… ${download.percent}%`}
              </span>
            )}
            {!downloading && failure && (
              <span className="cv-speech-model-failure" role="alert">
                {failure}
              </span>
            )}
          </>
        }
      >
        {downloading ? (
          <button type="button" className="cv-button cv-companion-outline" onClick={download.cancel}>
            Cancel
          </button>
        ) : (
          <>
            <button type="button" className="cv-button" onClick={later}>
              Later
            </button>
            <button
              type="button"
              className="cv-button cv-button-primary"
              disabled={!modelId || download.downloading !== null}
              onClick={() => modelId && download.start('voice', [modelId])}
            >
              {failure ? 'Retry download' : 'Download now'}
            </button>
          </>
        )}
      </Row>
    </Group>
    </KeepsFocus>
  );
}
