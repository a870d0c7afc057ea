// The speech-model rows of Settings › Transcription: each model group with
// its state, its download with progress, and a cancel while it runs.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  checkAudioModels,
  formatModelSize,
  getAudioModelsDir,
  speechModelRows,
  useSpeechModelDownload,
  voiceModelStore,
  type SpeechModelDownload,
  type SpeechModelRow,
} from '../speechModels';
import { Row } from '../../shared/ui/controls';

const CHECK_FAILED = 'Corvane could not check the speech models. Close Settings and open it again.';

/** The dictation key named beside the installed voice model, with the way to change it. */
export interface DictationKeyNote {
  name: string;
  change: () => void;
}

export function SpeechModelRows({ interviewWorkspace, dictationKey = null }: { interviewWorkspace: boolean; dictationKey?: DictationKeyNote | null }) {
  const [rows, setRows] = useState<SpeechModelRow[] | null>(null);
  const [checkFailed, setCheckFailed] = useState(false);

  const refresh = useCallback(() => {
    getAudioModelsDir()
      .then(checkAudioModels)
      .then(
        (status) => {
          setCheckFailed(false);
          setRows(status ? speechModelRows(status, interviewWorkspace) : []);
        },
        () => setCheckFailed(true),
      );
  }, [interviewWorkspace]);
  useEffect(refresh, [refresh]);

  const finished = useCallback(() => {
    refresh();
    void voiceModelStore.refresh();
  }, [refresh]);
  const download = useSpeechModelDownload(finished);

  if (checkFailed) return <p className="cv-settings-note" role="alert">{CHECK_FAILED}</p>;
  if (rows === null) return <p className="cv-settings-note" role="status">Checking models…</p>;
  return (
    <>
      {rows.map((row) => (
        <SpeechModelRowView key={row.key} row={row} download={download} dictationKey={row.key === 'voice' ? dictationKey : null} />
      ))}
    </>
  );
}

function SpeechModelRowView({ row, download, dictationKey }: { row: SpeechModelRow; download: SpeechModelDownload; dictationKey: DictationKeyNote | null }) {
  const mine = download.downloading === row.key;
  const failure = download.failures[row.key];
  // The button pressed gives way to the other one; the focus follows it.
  const control = useRef<HTMLButtonElement>(null);
  const hadFocus = useRef(false);
  useEffect(() => {
    if (hadFocus.current) control.current?.focus();
    hadFocus.current = false;
  }, [mine]);
  const press = (action: () => void) => () => {
    hadFocus.current = true;
    action();
  };

  if (!row.available)
    return (
      <Row label={row.label} hint={row.description}>
        <span className="cv-speech-model-state">Not available on this computer</span>
      </Row>
    );
  // Without a download source the model is put in its folder by hand, and
  // the button checks the folder again.
  const retryLabel = row.byHand ? 'Check again' : 'Retry download';
  return (
    <>
      <Row label={row.label} hint={row.description}>
        {row.ready ? (
          <div className="cv-speech-model-installed">
            <span className="cv-speech-model-state">Installed</span>
            {dictationKey && (
              <span className="cv-speech-model-state">
                {`Press ${dictationKey.name} in a text field to dictate. `}
                <button type="button" className="cv-link" aria-label="Change dictation key" onClick={dictationKey.change}>
                  Change
                </button>
              </span>
            )}
          </div>
        ) : mine ? (
          <div className="cv-speech-model-download">
            <div className="cv-speech-model-line">
              <span className="cv-speech-model-state" role="status">{`Downloading… ${download.percent}%`}</span>
              <button ref={control} type="button" className="cv-button" onClick={press(download.cancel)}>
                Cancel
              </button>
            </div>
            <progress max={100} value={download.percent} aria-label={`${row.label} download`} />
          </div>
        ) : (
          <>
            <span className="cv-speech-model-state">{formatModelSize(row.missingBytes)}</span>
            <button
              ref={control}
              type="button"
              className="cv-button"
              disabled={download.downloading !== null}
              onClick={press(() => download.start(row.key, row.modelIds))}
            >
              {failure ? retryLabel : 'Download'}
            </button>
          </>
        )}
      </Row>
      {failure && !mine && !row.ready && (
        <div className="cv-settings-row cv-speech-model-failure-row">
          <p className="cv-speech-model-failure" role="alert">
            {failure}
          </p>
          {row.byHand && (
            <button type="button" className="cv-button" onClick={() => download.openFolder(row.key, row.modelIds[0]!)}>
              Open folder
            </button>
          )}
        </div>
      )}
    </>
  );
}
