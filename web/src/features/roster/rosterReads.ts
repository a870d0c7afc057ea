// The roster's own reads, begun as soon as storage opens, while the roster's
// code is still on its way: its lists are then in the shared cache when the
// first screen draws, instead of being asked for only once it is on screen.
import { cacheKeys, loadCached } from '../../data/dataCache';
import { pickerSortOf, pickerViewOf, preferences } from '../../data/preferences';
import { loadSessionSummaries, storage } from '../../data/storage';
import type { SortMode, ViewMode } from './rosterLogic';

export interface PickerPreferences {
  sort: SortMode;
  view: ViewMode;
}

let begun = false;

/**
 * Starts the roster's reads into the cache, once per page. A read that fails
 * is not reported here: the screen then reads for itself and shows why.
 */
export function readRosterAhead(): void {
  if (begun) return;
  begun = true;
  const quietly = (read: Promise<unknown>) => void read.catch(() => undefined);
  performance.mark('boot-roster-asked');
  quietly(loadCached(cacheKeys.students, () => storage.students.list()).then(() => performance.mark('boot-roster-listed')));
  quietly(loadCached(cacheKeys.archivedStudents, () => storage.students.listArchived()));
  quietly(loadCached(cacheKeys.groups, () => storage.groups.list()));
  // Shared with the menu's recent students, as the screen's own read is.
  quietly(loadSessionSummaries());
  quietly(loadPickerPreferences());
}

// The list's sort and view, read once per page and kept here; every change
// lands here at once and is written behind.
let pickerPrefs: PickerPreferences | null = null;
let loading: Promise<PickerPreferences> | null = null;

export const pickerPreferencesInHand = (): PickerPreferences | null => pickerPrefs;

export function loadPickerPreferences(): Promise<PickerPreferences> {
  loading ??= preferences
    .loadSettings()
    .then((settings) => (pickerPrefs ??= { sort: pickerSortOf(settings) as SortMode, view: pickerViewOf(settings) as ViewMode }))
    .catch(() => (pickerPrefs ??= { sort: 'recent', view: 'table' }));
  return loading;
}

export function keepPickerPreferences(next: PickerPreferences): void {
  pickerPrefs = next;
}
