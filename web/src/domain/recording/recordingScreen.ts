// What every live recording screen shares with the screen around it: the
// configuration it is handed, the crash-slot copy it keeps while it runs, and
// the finished recording it hands on to the completion view.
import type { PauseRecord } from './run';

/** One behaviour of an observation as the set-up hands it over. */
export interface ConfiguredBehavior {
  name: string;
  definition?: string;
  definitionId?: string | null;
  key?: string | null;
}

/** The configuration of one live observation, from the set-up to the recording screen (and into the crash slot). */
export interface SessionConfig {
  studentName: string;
  studentId: string | null;
  behaviors: ConfiguredBehavior[];
  method: string;
  totalMin: number | null;
  intervalSec: number | null;
  continuous?: boolean;
  promptEachInterval?: boolean;
  totalIntervals: number | null;
  signalEnabled?: boolean;
  peerEnabled?: boolean;
  peerEveryN?: number | null;
  trackActivity?: boolean;
  activitySet?: Record<string, unknown>;
  school?: string;
  teacher?: string;
  context?: string;
  abcTags?: { antecedents: unknown[]; consequences: unknown[] };
  quickPhrases?: string[];
  timerMode?: 'timed' | 'open';
  latencyStimulus?: string;
  sessionCode?: string;
  [member: string]: unknown;
}

/**
 * A finished recording as the completion view receives it: the run's times and
 * pauses with the method's own lists. Members a method does not record stay absent.
 */
export interface FinishedRecording {
  config: SessionConfig;
  /** Recording time in whole seconds at the finish. */
  elapsed: number;
  /** Exact observed seconds when the clock knows them (frequency sessions stop between ticks). */
  observedSeconds?: number | null;
  /** Wall-clock ms of the first start and of the finish; null when the clock never started. */
  startTime: number | null;
  endTime: number | null;
  pauses: PauseRecord[];
  data?: unknown[];
  peerData?: unknown[] | null;
  frequencyEvents?: unknown[];
  abcEntries?: unknown[];
  abcSessionAdditions?: unknown;
  narrativeEntries?: unknown[];
  durationEntries?: unknown[];
  latencyEntries?: unknown[];
  logEntries?: unknown[];
  activityLog?: unknown[];
  sessionNotes?: string;
  /** Members the screen computed for the stored record (an open-ended interval session's row count and span). */
  extra?: Record<string, unknown>;
}

/**
 * The props of every method's recording screen. The recorder around it (which
 * the frame routes to) shows the completion view once the run has finished.
 */
export interface RecordingScreenProps {
  config: SessionConfig;
  /** The crash slot being resumed, or null for a new recording. */
  initialState: Record<string, unknown> | null;
  /** The run has finished: the recorder shows the completion view for this recording. */
  onRunFinished: (recording: FinishedRecording) => void;
  /** The observer discarded the recording: the screen has cancelled its pending slot save; the recorder clears the slot and leaves. */
  onDiscard: () => void;
  /** Opens Settings at its companion section (the phone menu's reconnect). */
  onOpenSettings?: () => void;
}
