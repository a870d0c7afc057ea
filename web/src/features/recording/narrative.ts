// Anecdotal recording as pure state: timed entries stamped at the moment the
// observer began to write them, general notes without a time, and the edits,
// moves and deletions of either. The screen passes in times, ids and the
// current activity.
import { activityDisplay, type ActivitySet } from '../../domain/abc/activitySets';
import { oneLine, type ObservationEntry } from '../../domain/recording/observationEntries';

export type NarrativeMode = 'timed' | 'general';

export interface NarrativeComposer {
  text: string;
  tags: string[];
  mode: NarrativeMode;
  /** The moment of the first character (or chip), released when the composer is emptied. */
  frozen: { elapsed: number; timestamp: number | null } | null;
}

export interface NarrativeState {
  entries: ObservationEntry[];
  composer: NarrativeComposer;
  editing: { id: string; text: string } | null;
}

export interface Moment {
  elapsed: number;
  /** Wall-clock ms, or null while the clock has not started. */
  now: number | null;
}

export interface Filing {
  activity: string | null;
  activityText: string | null;
}

export type NarrativeAction =
  | { type: 'text'; text: string; moment: Moment }
  | { type: 'toggleTag'; tag: string; moment: Moment }
  | { type: 'mode'; mode: NarrativeMode; moment: Moment }
  | { type: 'save'; id: string; general: boolean; filing: Filing }
  | { type: 'editStart'; id: string }
  | { type: 'editText'; text: string }
  | { type: 'editSave' }
  | { type: 'editCancel' }
  | { type: 'move'; id: string; to: 'log' | 'general'; moment: Moment; filing: Filing }
  | { type: 'delete'; id: string }
  | { type: 'undo' }
  | { type: 'append'; entry: ObservationEntry };

const emptyComposer = (): NarrativeComposer => ({ text: '', tags: [], mode: 'timed', frozen: null });

export const initialNarrative = (entries: readonly ObservationEntry[] = []): NarrativeState => ({
  entries: entries.map((e) => ({ ...e, role: 'primary' })),
  composer: emptyComposer(),
  editing: null,
});

const hasContent = (c: Pick<NarrativeComposer, 'text' | 'tags'>) => c.text.trim() !== '' || c.tags.length > 0;
const freeze = (c: NarrativeComposer, m: Moment): NarrativeComposer => {
  if (!hasContent(c)) return { ...c, frozen: null };
  return c.frozen ? c : { ...c, frozen: { elapsed: m.elapsed, timestamp: m.now } };
};

/** What the composer's clock button shows: the frozen time, the time now, or "General". */
export function composerTimeLabel(c: NarrativeComposer, elapsedNow: number, format: (s: number) => string) {
  if (c.mode === 'general') return { shown: 'General', tooltip: 'Switch to a timed entry', label: 'General note. Switch to a timed entry' };
  const time = format(c.frozen?.elapsed ?? elapsedNow);
  return { shown: time, tooltip: 'Switch to a general note', label: `Timed entry at ${time}. Switch to a general note` };
}

export const composerPlaceholder = (mode: NarrativeMode) => (mode === 'timed' ? 'Student actions at this moment…' : 'Student behavior across the session…');

export function narrativeReducer(state: NarrativeState, action: NarrativeAction): NarrativeState {
  const c = state.composer;
  switch (action.type) {
    case 'text':
      return { ...state, composer: freeze({ ...c, text: action.text }, action.moment) };
    case 'toggleTag': {
      const tags = c.tags.includes(action.tag) ? c.tags.filter((t) => t !== action.tag) : [...c.tags, action.tag];
      return { ...state, composer: freeze({ ...c, tags }, action.moment) };
    }
    case 'mode':
      return { ...state, composer: freeze({ ...c, mode: action.mode }, action.moment) };
    case 'save': {
      const text = oneLine(c.text).trim();
      if (text === '' && c.tags.length === 0) {
        // Ctrl+Enter on an empty composer switches to a general note.
        return action.general ? { ...state, composer: { ...c, mode: 'general' } } : state;
      }
      const general = action.general || c.mode === 'general';
      const entry: ObservationEntry = {
        id: action.id,
        text,
        tags: [...c.tags],
        elapsed: general ? null : (c.frozen?.elapsed ?? 0),
        interval: null,
        timestamp: general ? null : (c.frozen?.timestamp ?? null),
        role: 'primary',
        activity: general ? null : action.filing.activity,
        activityText: general ? null : action.filing.activityText,
      };
      return { ...state, entries: [...state.entries, entry], composer: emptyComposer() };
    }
    case 'editStart': {
      const entry = state.entries.find((e) => e.id === action.id);
      return entry ? { ...state, editing: { id: entry.id, text: entry.text } } : state;
    }
    case 'editText':
      return state.editing ? { ...state, editing: { ...state.editing, text: action.text } } : state;
    case 'editSave': {
      const editing = state.editing;
      if (!editing) return state;
      const text = oneLine(editing.text).trim();
      // An emptied text keeps the old one; Delete is the way to remove an entry.
      const entries = text === '' ? state.entries : state.entries.map((e) => (e.id === editing.id ? { ...e, text } : e));
      return { ...state, entries, editing: null };
    }
    case 'editCancel':
      return state.editing ? { ...state, editing: null } : state;
    case 'move': {
      const entries = state.entries.map((e) => {
        if (e.id !== action.id) return e;
        if (action.to === 'general') return { ...e, elapsed: null, timestamp: null };
        return { ...e, elapsed: action.moment.elapsed, timestamp: action.moment.now, activity: action.filing.activity, activityText: action.filing.activityText };
      });
      return { ...state, entries };
    }
    case 'append':
      return { ...state, entries: [...state.entries, { ...action.entry, role: 'primary' }] };
    case 'delete': {
      if (!state.entries.some((e) => e.id === action.id)) return state;
      return { ...state, entries: state.entries.filter((e) => e.id !== action.id), editing: state.editing?.id === action.id ? null : state.editing };
    }
    case 'undo': {
      if (state.entries.length === 0) return state;
      const removed = state.entries[state.entries.length - 1];
      return { ...state, entries: state.entries.slice(0, -1), editing: state.editing?.id === removed.id ? null : state.editing };
    }
  }
}

export interface ActivityRun {
  key: string;
  label: string;
  entries: ObservationEntry[];
}

/** Timed entries newest first, in runs of the same activity ("No activity" where none). */
export function observationLogRuns(entries: readonly ObservationEntry[], set: Pick<ActivitySet, 'activities'> | null): ActivityRun[] {
  const timed = entries
    .map((e, i) => ({ e, i }))
    .filter(({ e }) => e.elapsed !== null)
    .sort((a, b) => (b.e.elapsed as number) - (a.e.elapsed as number) || b.i - a.i)
    .map(({ e }) => e);
  const runs: ActivityRun[] = [];
  for (const e of timed) {
    const label = e.activity ? activityDisplay(set, e.activity, 'label', e.activity === 'other' ? e.activityText : null) : 'No activity';
    const key = `${e.activity ?? ''}|${label}`;
    const last = runs[runs.length - 1];
    if (last && last.key.startsWith(`${e.activity ?? ''}|`) && last.label === label) last.entries.push(e);
    else runs.push({ key: `${key}|${runs.length}`, label, entries: [e] });
  }
  return runs;
}

export const generalNotes = (entries: readonly ObservationEntry[]) => entries.filter((e) => e.elapsed === null);
