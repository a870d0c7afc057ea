// The download flow of the speech-model rows: one row at a time, progress
// from the native side's events, and the outcome of the download command.
import { useCallback, useRef, useState } from 'react';
import { parseEventPayload, toCommandError, useShellEvent } from '../../ipc';
import {
  AUDIO_MODEL_PROGRESS_EVENT,
  DOWNLOAD_ALREADY_RUNNING,
  DOWNLOAD_CANCELLED,
  audioModelProgressSchema,
  cancelAudioDownload,
  downloadAudioModels,
  getAudioModelsDir,
  openSpeechModelFolder,
} from './speechModelCommands';

export interface SpeechModelDownload {
  /** The row downloading now, or null. */
  downloading: string | null;
  percent: number;
  /** The failure text of each row whose last download failed. */
  failures: Record<string, string>;
  start: (key: string, modelIds: string[]) => void;
  cancel: () => void;
  /** Shows the folder a model's file goes in; a failure to do so is the row's failure text. */
  openFolder: (key: string, modelId: string) => void;
}

export function useSpeechModelDownload(onFinished: () => void): SpeechModelDownload {
  const [downloading, setDownloading] = useState<string | null>(null);
  const [percent, setPercent] = useState(0);
  const [failures, setFailures] = useState<Record<string, string>>({});
  // The run the screen follows; a cancelled or superseded one is ignored.
  const run = useRef(0);

  useShellEvent(AUDIO_MODEL_PROGRESS_EVENT, (event) => {
    if (downloading === null) return;
    const progress = parseEventPayload(AUDIO_MODEL_PROGRESS_EVENT, audioModelProgressSchema, event.payload);
    setPercent(Math.round(progress?.percent ?? 0));
  });

  const start = useCallback(
    (key: string, modelIds: string[]) => {
      if (downloading !== null) return;
      const mine = ++run.current;
      setDownloading(key);
      setPercent(0);
      setFailures((all) => {
        const { [key]: _cleared, ...rest } = all;
        return rest;
      });
      const settle = (failure: string | null) => {
        if (run.current !== mine) return;
        run.current += 1;
        setDownloading(null);
        setPercent(0);
        if (failure === null || failure === DOWNLOAD_ALREADY_RUNNING) onFinished();
        else if (failure !== DOWNLOAD_CANCELLED) setFailures((all) => ({ ...all, [key]: failure }));
      };
      getAudioModelsDir()
        .then((folder) => downloadAudioModels(folder, modelIds))
        .then(
          () => settle(null),
          (error: unknown) => settle(toCommandError(error).message),
        );
    },
    [downloading, onFinished],
  );

  const cancel = useCallback(() => {
    run.current += 1;
    setDownloading(null);
    setPercent(0);
    void cancelAudioDownload().catch(() => {});
  }, []);

  const openFolder = useCallback((key: string, modelId: string) => {
    openSpeechModelFolder(modelId).catch((error: unknown) => setFailures((all) => ({ ...all, [key]: toCommandError(error).message })));
  }, []);

  return { downloading, percent, failures, start, cancel, openFolder };
}
