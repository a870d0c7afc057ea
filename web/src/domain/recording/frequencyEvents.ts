// The frequency recorder's events and the actions it takes, as plain types:
// the recorder and the phone's command mapping both speak them.

export type EventSubject = 'target' | 'peer';

export interface FrequencyEvent {
  id: string;
  /** The behaviour by its position in the session's behaviours, from 0. */
  behaviorIndex: number;
  behaviorName: string;
  /** Recording time of the occurrence, whole seconds from the clock. */
  elapsed: number;
  subject: EventSubject;
  /** Wall-clock time of the tap, ISO 8601. */
  timestamp: string;
  /** "keyboard", "companion", or the source a journal replay writes. */
  source: string;
}

export type EventCountAction =
  | { type: 'add_event'; event: Omit<FrequencyEvent, 'id'> & { id?: string } }
  /** Many adds at once, as that many add_event actions in their order would make them. */
  | { type: 'add_events'; events: readonly (Omit<FrequencyEvent, 'id'> & { id?: string })[] }
  | { type: 'undo'; source?: string }
  | { type: 'remove_event'; id: string }
  | { type: 'redo' }
  | { type: 'set_interval'; interval: number }
  | { type: 'start' }
  | { type: 'tick'; elapsed: number }
  | { type: 'pause' }
  | { type: 'finish'; elapsed?: number };

export interface PauseSpan {
  startMs: number;
  endMs: number | null;
}
