// One student's open plans and the operations on them. Each operation reloads
// the list only when its write went through, and lets a failure reach the caller.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { lastEntry as latestOf } from './planForm';

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function usePlannedObservations(studentId: string | null | undefined) {
  const [planned, setPlanned] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const current = useRef(studentId);
  current.current = studentId;

  const reload = useCallback(async () => {
    if (!studentId) {
      setPlanned([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const plans = await storage.plannedObservations.listForStudent(studentId);
      if (current.current !== studentId) return;
      setPlanned((plans ?? []).filter((plan) => plan.status !== 'completed'));
      setError(null);
    } catch (failure) {
      if (current.current !== studentId) return;
      setError(errorText(failure));
      setPlanned([]);
    } finally {
      if (current.current === studentId) setLoading(false);
    }
  }, [studentId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const create = useCallback(
    async (plan: Row) => {
      const id = await storage.plannedObservations.save(plan);
      await reload();
      return id;
    },
    [reload],
  );
  const update = useCallback(
    async (id: string, changes: Row) => {
      await storage.plannedObservations.update(id, changes);
      await reload();
    },
    [reload],
  );
  const remove = useCallback(
    async (id: string) => {
      await storage.plannedObservations.delete(id);
      await reload();
    },
    [reload],
  );
  const markCompleted = useCallback(
    (planId: string, sessionId: string) => update(planId, { status: 'completed', completedSessionId: sessionId }),
    [update],
  );
  const lastEntry = useMemo(() => (studentId && planned.length > 0 ? latestOf(planned) : null), [studentId, planned]);

  return { planned, loading, error, reload, create, update, remove, markCompleted, lastEntry };
}
