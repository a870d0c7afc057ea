// One transcription run as the interview import waits for it: the first of
// the complete event, the error event, the command's own end or the user's
// cancel settles it; whatever comes later is ignored.
import { shellObject } from '../../ipc/shell';
import {
  TRANSCRIPTION_COMPLETE_EVENT,
  TRANSCRIPTION_ERROR_EVENT,
  cancelTranscription,
  checkCompletePayload,
  errorPayloadMessage,
  transcribeAudio,
  type TranscribeArgs,
  type TranscriptionResult,
} from './transcriptionCommands';

type Unlisten = () => void;

export interface TranscriptionBridge {
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  transcribe(args: TranscribeArgs): Promise<void>;
  cancel(): Promise<void>;
}

export function abortError(): Error {
  const error = new Error('aborted');
  error.name = 'AbortError';
  return error;
}

/** The bridge of the desktop shell. */
export function shellTranscriptionBridge(): TranscriptionBridge {
  return {
    listen: async (event, handler) => {
      const shell = shellObject();
      if (!shell) throw new Error('Interview transcription needs the Corvane desktop application.');
      return shell.listen(event, (delivered) => handler(delivered.payload));
    },
    transcribe: transcribeAudio,
    cancel: cancelTranscription,
  };
}

export function runTranscription(
  bridge: TranscriptionBridge,
  args: TranscribeArgs,
  signal?: AbortSignal,
): Promise<TranscriptionResult> {
  return new Promise<TranscriptionResult>((resolve, reject) => {
    let settled = false;
    const unlisteners: Unlisten[] = [];
    const onAbort = () => {
      void bridge.cancel().catch(() => undefined);
      settle(() => reject(abortError()));
    };
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      for (const unlisten of unlisteners.splice(0)) unlisten();
      finish();
    };
    if (signal?.aborted) {
      onAbort();
      return;
    }
    signal?.addEventListener('abort', onAbort);

    const listening = Promise.all([
      bridge.listen(TRANSCRIPTION_COMPLETE_EVENT, (payload) => {
        const checked = checkCompletePayload(payload);
        if (checked.ok) settle(() => resolve(checked.value));
        else settle(() => reject(new Error(`malformed transcription payload: ${checked.message}`)));
      }),
      bridge.listen(TRANSCRIPTION_ERROR_EVENT, (payload) => {
        settle(() => reject(new Error(errorPayloadMessage(payload))));
      }),
    ]);
    listening
      .then((unlistens) => {
        if (settled) {
          for (const unlisten of unlistens) unlisten();
          return;
        }
        unlisteners.push(...unlistens);
        return bridge.transcribe(args).then(
          () => settle(() => reject(new Error('transcription ended without a result'))),
          (error: unknown) => settle(() => reject(error instanceof Error ? error : new Error(String(error)))),
        );
      })
      .catch((error: unknown) => settle(() => reject(error instanceof Error ? error : new Error(String(error)))));
  });
}
