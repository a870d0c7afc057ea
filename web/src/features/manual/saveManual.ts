// The one write of an entry typed in from paper: the recording's own save,
// which stores the session through `sessions.save`, then the usage event.
import type { SessionsRepository } from '../../data/repositories/sessions';
import { storage } from '../../data/storage';
import { saveRecordedSession, type BuildSessionOptions } from '../../domain/recording/sessionRecord';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { captureEvent } from '../../shared/telemetry/analytics';

export const DEMO_NOT_SAVED = 'Demo mode: nothing was saved';

export async function saveManualSession(
  built: { recording: FinishedRecording; options: BuildSessionOptions },
  demo: boolean,
  sessions: Pick<SessionsRepository, 'get' | 'save'> = storage.sessions,
): Promise<string> {
  const id = await saveRecordedSession(built.recording, built.options, sessions, demo);
  if (!demo) captureEvent('observation_saved', { method: String(built.options.overrides?.method ?? built.recording.config.method), source: 'manual' });
  return id;
}

/** A failure's own text, or the fallback. */
export const failureText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback);
