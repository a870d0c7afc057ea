// The notes log of a recording screen: the pure notes state held in a
// reference, so that a key and a click arriving between two renders each see
// every earlier change.
import { useCallback, useRef } from 'react';
import { useLiveRecording } from './RecordingFrame';
import { newEntryId, type ObservationEntry } from '../../domain/recording/observationEntries';
import { commitAddsNote, initialNotes, notesReducer, type FrozenMoment, type NotesAction, type NotesState } from './notesLog';

export interface NotesLogOptions {
  initial?: readonly ObservationEntry[];
  /** The recording moment now: elapsed seconds, current interval, and whether the clock has started. */
  moment: () => { elapsed: number; interval: number | null; started: boolean };
  /** The activity a new note is filed under. */
  activity?: () => { activity: string | null; activityText: string | null };
  /**
   * Starts the clock when a note is added before the first start. The duration
   * screen passes none: its clock starts only with an episode.
   */
  autoStart?: () => void;
}

export function useNotesLog({ initial, moment, activity, autoStart }: NotesLogOptions) {
  const { state, send: apply, ref } = useLiveRecording<NotesState, NotesAction>(() => initialNotes(initial), notesReducer);
  const latest = useRef({ moment, activity, autoStart });
  latest.current = { moment, activity, autoStart };

  const open = useCallback(() => {
    const m = latest.current.moment();
    const frozen: FrozenMoment = { elapsed: m.elapsed, interval: m.interval, timestamp: m.started ? Date.now() : null };
    apply({ type: 'open', moment: frozen });
  }, [apply]);

  const commit = useCallback(() => {
    const adds = commitAddsNote(ref.current.composer);
    const { activity: current, autoStart: start, moment: now } = latest.current;
    const filed = current?.() ?? { activity: null, activityText: null };
    apply({ type: 'commit', id: newEntryId('note'), ...filed });
    if (adds && start && !now().started) start();
  }, [apply, ref]);

  return {
    entries: state.entries,
    composer: state.composer,
    open,
    commit,
    edit: useCallback((id: string) => apply({ type: 'edit', id }), [apply]),
    setText: useCallback((text: string) => apply({ type: 'text', text }), [apply]),
    toggleTag: useCallback((tag: string) => apply({ type: 'toggleTag', tag }), [apply]),
    cancel: useCallback(() => apply({ type: 'cancel' }), [apply]),
    remove: useCallback((id: string) => apply({ type: 'delete', id }), [apply]),
    /** A finished entry from elsewhere (a voice note from the phone), kept as it is. */
    append: useCallback((entry: ObservationEntry) => apply({ type: 'append', entry }), [apply]),
    /** Entries as they stand right now, for a save that runs between renders. */
    current: useCallback(() => ref.current.entries, [ref]),
  };
}

export type NotesLog = ReturnType<typeof useNotesLog>;
