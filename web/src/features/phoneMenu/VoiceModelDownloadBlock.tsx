// The voice-notes model's section of the phone menu, titled "Voice notes":
// its size and a download button; progress with Cancel while it runs; after
// a failure the reason and a retry. In a build without a download source the
// reason says where the file goes, the folder can be opened from here, and
// the retry checks the folder again.
import { useCallback, useSyncExternalStore } from 'react';
import { offeredVoiceModelSize, useSpeechModelDownload, voiceModelStore } from '../speechModels';

export function VoiceNotesModelSection() {
  const model = useSyncExternalStore(voiceModelStore.subscribe, voiceModelStore.getSnapshot);
  const finished = useCallback(() => void voiceModelStore.refresh(), []);
  const download = useSpeechModelDownload(finished);
  const downloading = download.downloading === 'voice';
  const failure = download.failures.voice ?? null;
  const modelId = model.model?.id ?? null;
  const size = offeredVoiceModelSize(model);
  const byHand = !model.downloadSource;
  return (
    <section className="cv-phone-menu-section" aria-labelledby="cv-voice-notes-title">
      <h2 id="cv-voice-notes-title" className="cv-phone-menu-heading">
        Voice notes
      </h2>
      <p className="cv-phone-menu-text">{`Download the ${size} transcription model to transcribe phone voice notes and dictate into text fields.`}</p>
      {downloading ? (
        <div className="cv-phone-menu-progress" role="status">
          <progress max={100} value={download.percent} aria-label="Voice notes download" />
          <span>{`${download.percent}%`}</span>
          <button type="button" className="cv-phone-action" onClick={download.cancel}>
            Cancel
          </button>
        </div>
      ) : (
        <>
          {failure && (
            <p className="cv-phone-menu-failure" role="alert">
              {failure}
            </p>
          )}
          <div className="cv-phone-menu-buttons">
            <button type="button" className="cv-phone-action cv-phone-action-primary" disabled={!modelId || download.downloading !== null} onClick={() => modelId && download.start('voice', [modelId])}>
              {failure ? (byHand ? 'Check again' : 'Retry download') : `Download (${size})`}
            </button>
            {failure && byHand && modelId && (
              <button type="button" className="cv-phone-action" onClick={() => download.openFolder('voice', modelId)}>
                Open folder
              </button>
            )}
          </div>
        </>
      )}
    </section>
  );
}

/** The phone menu's download block of the voice-notes model. */
export const VoiceModelDownloadBlock = VoiceNotesModelSection;
