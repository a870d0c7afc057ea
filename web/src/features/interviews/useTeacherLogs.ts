// A student's teacher logs for the screens that list them: loaded while the
// teacher-log switch is on, again when the student changes, when sessions
// change and after this feature's own changes; only the latest load lands.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useHiddenFeature } from '../../shared/hiddenFeatures';
import { useCacheInvalidation } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { createTeacherLogLoader, discardTeacherLog, markNoneReported, type TeacherLogList, type TeacherLogState, type TeacherLogWrites, type TeacherLogReads } from '../../domain/interviews/teacherLogs';

type Repository = TeacherLogReads & TeacherLogWrites;

const empty = (): TeacherLogList => ({ logs: [], counts: new Map() });

export function useTeacherLogs(studentId: string | null, repository: Repository | null = storage.indirectAbc ?? null) {
  const enabled = useHiddenFeature('teacherLog');
  const [list, setList] = useState<TeacherLogList>(empty);
  const [error, setError] = useState<string | null>(null);
  const load = useMemo(
    () =>
      createTeacherLogLoader((next, failure) => {
        setList(next);
        setError(failure);
      }),
    [],
  );
  const reload = useCallback(async () => {
    if (studentId === null) return;
    await load(repository ?? undefined, studentId, enabled);
  }, [load, repository, studentId, enabled]);

  useEffect(() => {
    setList(empty());
    setError(null);
    void reload();
  }, [reload]);
  useCacheInvalidation('sessions', () => void reload());

  /** "Discard form" confirmed; a failure is the caller's to show, and the lists stay. */
  const discard = useCallback(
    async (id: string) => {
      if (!repository) throw new Error('indirectAbc storage unavailable');
      await discardTeacherLog(repository, id);
      await reload();
    },
    [repository, reload],
  );
  /** "Mark none reported" confirmed. */
  const markNone = useCallback(
    async (id: string, state: TeacherLogState) => {
      if (!repository) throw new Error('indirectAbc storage unavailable');
      await markNoneReported(repository, id, state);
      await reload();
    },
    [repository, reload],
  );

  return { enabled, logs: list.logs, counts: list.counts, error, reload, discard, markNoneReported: markNone };
}
