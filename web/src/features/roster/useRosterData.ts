// What the roster shows, read through the shared cache: the active and the
// archived students, the groups, and each student's session summary from one
// grouped read (never the session rows themselves: a full caseload's sessions
// run to tens of megabytes).
import { useEffect, useMemo, useState } from 'react';
import { toCommandError } from '../../ipc';
import { cacheKeys, useCachedQuery } from '../../data/dataCache';
import type { Student, StudentGroup } from '../../data/records/roster';
import { storage } from '../../data/storage';
import type { StudentSessionSummaryRow } from '../../data/repositories/sessions';
import { preferences } from '../../data/preferences';
import { summarizeStudents, type SessionSummary, type SortMode, type ViewMode } from './rosterLogic';
import { keepPickerPreferences, loadPickerPreferences, pickerPreferencesInHand } from './rosterReads';

const NO_SUMMARIES: Record<string, SessionSummary> = Object.freeze({}) as Record<string, SessionSummary>;

export function useRosterData() {
  // A refused list is shown as such: inside a shell without the roster
  // commands the screen says so instead of waiting forever.
  const [error, setError] = useState<string | null>(null);
  const students = useCachedQuery<Student[]>(cacheKeys.students, () =>
    (storage.students.list() as Promise<Student[]>).then(
      (rows) => {
        setError(null);
        return rows;
      },
      (failure: unknown) => {
        setError(toCommandError(failure).message);
        throw failure;
      },
    ),
  );
  const archived = useCachedQuery<Student[]>(cacheKeys.archivedStudents, () => storage.students.listArchived() as Promise<Student[]>);
  const groups = useCachedQuery<StudentGroup[]>(cacheKeys.groups, () => storage.groups.list());
  // Kept between visits: coming back from a student's hub shows the list at
  // once, and any change to the sessions reads the summaries again.
  const rows = useCachedQuery<StudentSessionSummaryRow[]>(cacheKeys.sessionSummaries, () =>
    // The same key and read as the menu's recent students: whichever asks first reads for both.
    storage.sessions.studentSummaries().catch((error: unknown) => {
      console.error('[roster] session summary failed:', error);
      throw error;
    }),
  );
  const summaries = useMemo(() => (rows ? summarizeStudents(rows) : NO_SUMMARIES), [rows]);
  return { students, archived, groups, summaries, error };
}

export function usePickerPreferences() {
  const [prefs, setPrefs] = useState(pickerPreferencesInHand() ?? { sort: 'recent' as SortMode, view: 'table' as ViewMode });
  useEffect(() => {
    if (pickerPreferencesInHand()) return;
    let alive = true;
    void loadPickerPreferences().then((loaded) => alive && setPrefs(loaded));
    return () => {
      alive = false;
    };
  }, []);
  const change = useMemo(
    () => (next: { sort: SortMode; view: ViewMode }) => {
      keepPickerPreferences(next);
      setPrefs(next);
      preferences
        .updateSettings({ studentPickerSort: next.sort, studentPickerView: next.view })
        .catch((error: unknown) => console.error('[roster] could not store the list preferences:', error));
    },
    [],
  );
  return [prefs, change] as const;
}
