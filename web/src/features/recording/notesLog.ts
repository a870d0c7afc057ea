// The notes log beside the scoring of the interval, frequency and timed
// screens: a composer that freezes the moment it opens, and the list of notes.
// Pure: the screen passes in ids, times and the current activity.
import { oneLine, type ObservationEntry } from '../../domain/recording/observationEntries';

export interface FrozenMoment {
  elapsed: number;
  interval: number | null;
  /** Wall-clock ms, or null before the clock first started. */
  timestamp: number | null;
}

export type NoteComposer =
  | { mode: 'new'; frozen: FrozenMoment; text: string; tags: string[] }
  | { mode: 'edit'; id: string; text: string; tags: string[] };

export interface NotesState {
  entries: ObservationEntry[];
  composer: NoteComposer | null;
}

export type NotesAction =
  | { type: 'open'; moment: FrozenMoment }
  | { type: 'edit'; id: string }
  | { type: 'text'; text: string }
  | { type: 'toggleTag'; tag: string }
  | { type: 'commit'; id: string; activity: string | null; activityText: string | null }
  | { type: 'cancel' }
  | { type: 'delete'; id: string }
  | { type: 'append'; entry: ObservationEntry };

export const initialNotes = (entries: readonly ObservationEntry[] = []): NotesState => ({ entries: [...entries], composer: null });

/** The composer holds something worth keeping: text or a chip. */
export const composerHasContent = (c: Pick<NoteComposer, 'text' | 'tags'>) => c.text.trim() !== '' || c.tags.length > 0;

export function notesReducer(state: NotesState, action: NotesAction): NotesState {
  const c = state.composer;
  switch (action.type) {
    case 'append':
      return { ...state, entries: [...state.entries, action.entry] };
    case 'open':
      // A composer already open keeps the moment it froze.
      if (c) return state;
      return { ...state, composer: { mode: 'new', frozen: action.moment, text: '', tags: [] } };
    case 'edit': {
      const entry = state.entries.find((e) => e.id === action.id);
      if (!entry || (c && composerHasContent(c) && !(c.mode === 'edit' && c.id === action.id))) return state;
      return { ...state, composer: { mode: 'edit', id: entry.id, text: entry.text, tags: [...entry.tags] } };
    }
    case 'text':
      return c ? { ...state, composer: { ...c, text: action.text } } : state;
    case 'toggleTag': {
      if (!c) return state;
      const tags = c.tags.includes(action.tag) ? c.tags.filter((t) => t !== action.tag) : [...c.tags, action.tag];
      return { ...state, composer: { ...c, tags } };
    }
    case 'commit': {
      if (!c) return state;
      const text = oneLine(c.text).trim();
      if (c.mode === 'edit') {
        // Emptying a note while editing keeps the note; Delete removes it.
        if (text === '' && c.tags.length === 0) return { ...state, composer: null };
        return { entries: state.entries.map((e) => (e.id === c.id ? { ...e, text, tags: [...c.tags] } : e)), composer: null };
      }
      if (text === '' && c.tags.length === 0) return { ...state, composer: null };
      const entry: ObservationEntry = {
        id: action.id,
        text,
        tags: [...c.tags],
        elapsed: c.frozen.elapsed,
        interval: c.frozen.interval,
        timestamp: c.frozen.timestamp,
        role: 'note',
        activity: action.activity,
        activityText: action.activityText,
      };
      return { entries: [...state.entries, entry], composer: null };
    }
    case 'cancel':
      return c ? { ...state, composer: null } : state;
    case 'delete': {
      if (!state.entries.some((e) => e.id === action.id)) return state;
      const composer = c?.mode === 'edit' && c.id === action.id ? null : c;
      return { entries: state.entries.filter((e) => e.id !== action.id), composer };
    }
  }
}

/** Whether committing this composer adds a note (and so starts a clock that has not started). */
export const commitAddsNote = (c: NoteComposer | null) => c?.mode === 'new' && composerHasContent(c);
