// The case's target behaviours as the session setup offers them.
import { useEffect, useState } from 'react';
import { loadStudentTargets, type StudentTarget } from '../../domain/interviews/studentTargets';
import { subscribeStudentRecords } from '../../data/settingsRecords';

/**
 * The case's target behaviours with the student's definitions, read again
 * whenever they change, for the setup to offer as "Use targets". Without
 * them the setup opens as it would for any student.
 */
export function useCaseTargets(studentId: string | null, setupOpen: boolean): StudentTarget[] {
  const [found, setFound] = useState<{ studentId: string; targets: StudentTarget[] } | null>(null);
  // The Library may have renamed a definition since: the setup reads them again as it opens.
  const [reads, setReads] = useState(0);
  useEffect(() => {
    if (setupOpen) setReads((n) => n + 1);
  }, [setupOpen]);
  useEffect(() => {
    if (!studentId) return;
    let live = true;
    const load = () =>
      loadStudentTargets(studentId).then(
        (targets) => live && setFound({ studentId, targets }),
        (error: unknown) => {
          console.error('[StudentHubScreen] Failed to resolve case behaviors:', error);
          if (live) setFound({ studentId, targets: [] });
        },
      );
    void load();
    const unsubscribe = subscribeStudentRecords('caseBehaviors', studentId, () => void load());
    return () => {
      live = false;
      unsubscribe();
    };
  }, [studentId, reads]);
  return found && found.studentId === studentId ? found.targets : [];
}
