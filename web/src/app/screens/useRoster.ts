import { useEffect, useState } from 'react';
import { toCommandError } from '../../ipc';
import { cacheKeys, loadCached, peekCache, useCacheInvalidation } from '../../data/dataCache';
import { storage } from '../../data/storage';
import type { Row } from '../../data/runtime';

/**
 * The roster for the picker, with its failure kept: inside the desktop shell a
 * command whose subsystem is not there yet is refused, and the screen says so
 * instead of waiting forever.
 */
export function useRoster(): { students: Row[] | undefined; error: string | null } {
  const [students, setStudents] = useState<Row[] | undefined>(() => peekCache<Row[]>(cacheKeys.students));
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  useCacheInvalidation(cacheKeys.students, () => setVersion((v) => v + 1));

  useEffect(() => {
    let alive = true;
    loadCached(cacheKeys.students, () => storage.students.list()).then(
      (rows) => {
        if (!alive) return;
        setStudents(Array.isArray(rows) ? rows : []);
        setError(null);
      },
      (failure: unknown) => {
        if (!alive) return;
        console.error(`[dataCache] query failed for ${cacheKeys.students}:`, failure);
        setError(toCommandError(failure).message);
      },
    );
    return () => {
      alive = false;
    };
  }, [version]);

  return { students, error };
}
