// A student's interviews and the job manager's state, read again whenever a
// job moves on.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import type { Interview } from '../record/interviewTypes';
import { interviewJobs, interviewRepository } from '../jobs/interviewJobs';

export function useJobState() {
  const jobs = interviewJobs();
  return useSyncExternalStore(
    (listener) => jobs.subscribe(listener),
    () => jobs.getState(),
  );
}

export function useInterviews(studentId: string) {
  const job = useJobState();
  const [interviews, setInterviews] = useState<Interview[]>([]);
  const [error, setError] = useState<string | null>(null);
  const reload = useCallback(async () => {
    try {
      setInterviews(await interviewRepository.listForStudent(studentId));
      setError(null);
    } catch (e) {
      setError(`The interviews could not be loaded: ${e instanceof Error ? e.message : String(e)}. Try again.`);
    }
  }, [studentId]);
  useEffect(() => {
    void reload();
  }, [reload, job]);
  // While a job runs its steps change the stored interview without changing the manager's state.
  useEffect(() => {
    if (job.phase === 'idle') return;
    const timer = setInterval(() => void reload(), 1000);
    return () => clearInterval(timer);
  }, [job.phase, reload]);
  return { interviews, error, reload, job };
}
