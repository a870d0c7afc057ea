// The ingest mounted in the window's frame. "View" on a returned observation
// opens its student, after asking when a recording would be lost by it.
import { useCallback } from 'react';
import { useBundleIngest } from '../features/bundleIngest';
import { storage } from '../data/storage';
import type { Row } from '../data/runtime';
import { useObservationActive } from '../shared/observationActivity';
import { askWarning } from '../shared/shellServices';

export const RECORDING_IN_PROGRESS_TITLE = 'Recording in progress';
export const RECORDING_IN_PROGRESS_TEXT = 'A recording is in progress. Opening this student will discard it. Open anyway?';

export default function BundleIngestHost({ selectStudent }: { selectStudent: (student: Row) => void }) {
  const recording = useObservationActive();
  const openStudent = useCallback(
    async (studentId: string) => {
      if (recording && !(await askWarning(RECORDING_IN_PROGRESS_TITLE, RECORDING_IN_PROGRESS_TEXT))) return;
      const student = await storage.students.get(studentId, { isDemo: false });
      if (student) selectStudent(student as unknown as Row);
    },
    [recording, selectStudent],
  );
  useBundleIngest((studentId) => {
    openStudent(studentId).catch((error: unknown) => console.warn('[useBundleIngest] could not open the student:', error));
  });
  return null;
}
