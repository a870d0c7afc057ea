// Corrections of one stored ABC entry from the entries table: a note's text,
// the behaviours, the time. The change is applied to the entry as stored (read
// afresh inside the student's queue), never to the screen's copy, so a tag
// edit that landed meanwhile is kept.
import type { Row } from '../../data/runtime';

export type AbcEntryChange =
  | { fact: 'aText' | 'bText' | 'cText'; text: string }
  | { fact: 'behavior'; behaviors: string[]; behaviorDefinitionIds: (string | null)[] }
  | { fact: 'time'; elapsed: number };

const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** The entry with the change applied, or null when it would change nothing. */
export function patchAbcEntry(entry: Row, change: AbcEntryChange): Row | null {
  switch (change.fact) {
    case 'aText':
    case 'cText': {
      const part = change.fact === 'aText' ? 'antecedent' : 'consequence';
      const side = isObject(entry[part]) ? (entry[part] as Row) : { tags: [] };
      const next = change.text.trim();
      if (next === trimmed(side.text)) return null;
      return { ...entry, [part]: { ...side, text: next } };
    }
    case 'bText': {
      const next = change.text.trim();
      if (next === trimmed(entry.behaviorDescription)) return null;
      return { ...entry, behaviorDescription: next };
    }
    case 'behavior': {
      const before = JSON.stringify([entry.behaviors ?? [], entry.behaviorDefinitionIds ?? []]);
      if (before === JSON.stringify([change.behaviors, change.behaviorDefinitionIds])) return null;
      return { ...entry, behaviors: [...change.behaviors], behaviorDefinitionIds: [...change.behaviorDefinitionIds] };
    }
    case 'time': {
      if (!Number.isFinite(change.elapsed) || change.elapsed < 0 || change.elapsed === entry.elapsed) return null;
      // A time typed in no longer matches the wall-clock stamp taken when the entry was recorded.
      return { ...entry, elapsed: change.elapsed, _timeEdited: true };
    }
  }
}

/** The stored list with the entry of that id patched; null when the entry is gone or nothing changes. */
export function patchStoredEntries(entries: readonly unknown[], entryId: string, patch: (entry: Row) => Row | null): Row[] | null {
  const at = entries.findIndex((e) => isObject(e) && e.id === entryId);
  if (at < 0) return null;
  const next = patch(entries[at] as Row);
  if (next === null) return null;
  return entries.map((e, i) => (i === at ? next : e)) as Row[];
}
