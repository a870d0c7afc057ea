// Whom to observe on one day, across the whole roster. Reloads whenever any
// screen changes a plan.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useCacheInvalidation } from '../../data/dataCache';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { plansForDay, todayKey } from '../../domain/plans/schedule';
import { errorText } from './usePlannedObservations';

export function useDaySchedule({ todayOverride, selectedDate }: { todayOverride?: string | null; selectedDate?: string | null } = {}) {
  const [state, setState] = useState({
    scheduledForDay: [] as Row[],
    openForDay: [] as Row[],
    hasAnyPlans: false,
    loading: true,
    error: null as string | null,
  });
  const latest = useRef(0);

  const reload = useCallback(async () => {
    const load = ++latest.current;
    const day = selectedDate || todayOverride || todayKey();
    try {
      const plans = (await storage.plannedObservations.listAll()) ?? [];
      if (load !== latest.current) return;
      setState({ ...plansForDay(plans, day), hasAnyPlans: plans.length > 0, loading: false, error: null });
    } catch (failure) {
      if (load !== latest.current) return;
      setState((current) => ({ ...current, loading: false, error: errorText(failure) }));
    }
  }, [todayOverride, selectedDate]);

  useEffect(() => {
    void reload();
  }, [reload]);
  useCacheInvalidation('plannedObservations', () => void reload());

  return { ...state, reload };
}
