// The voice-notes model's download inside the phone menu: its size and a
// download button; progress with Cancel while it runs; after a failure the
// reason and a retry.
import { useCallback, useSyncExternalStore } from 'react';
import { offeredVoiceModelSize, useSpeechModelDownload, voiceModelStore } from '../speechModels';

export function VoiceModelDownloadBlock() {
  const model = useSyncExternalStore(voiceModelStore.subscribe, voiceModelStore.getSnapshot);
  const finished = useCallback(() => void voiceModelStore.refresh(), []);
  const download = useSpeechModelDownload(finished);
  const downloading = download.downloading === 'voice';
  const failure = download.failures.voice ?? null;
  const modelId = model.model?.id ?? null;
  return (
    <section className="cv-phone-menu-section" aria-label="Voice notes model">
      <p className="cv-phone-menu-text">{`Voice notes need a one-time transcription download. ${offeredVoiceModelSize(model)}.`}</p>
      {downloading ? (
        <div className="cv-phone-menu-progress" role="status">
          <progress max={100} value={download.percent} aria-label="Voice notes download" />
          <span>{`Downloading… ${download.percent}%`}</span>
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
          <button type="button" className="cv-phone-action cv-phone-action-primary" disabled={!modelId || download.downloading !== null} onClick={() => modelId && download.start('voice', [modelId])}>
            {failure ? 'Retry download' : 'Download voice notes model'}
          </button>
        </>
      )}
    </section>
  );
}
