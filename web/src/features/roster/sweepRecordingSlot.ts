// A deleted student's interrupted recording must never be offered back. The
// recovery code loads only when a student is deleted; it logs its own failure.
import { loadRecordingRecovery } from '../recording';

export function sweepRecordingSlot(studentId: string): Promise<boolean> {
  return loadRecordingRecovery().then((m) => m.clearCrashSlotForStudent(studentId));
}
