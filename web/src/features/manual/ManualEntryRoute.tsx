// The manual entry screen as the frame's route: the selected student, the
// method and options the opener named, and the way back to the hub.
import type { Navigation } from '../../shared/navigation';
import { useToast } from '../../shared/toasts';
import { useDemoMode } from '../demo';
import { ManualEntryFrame } from './ManualEntryFrame';

export default function ManualEntryRoute({ nav }: { nav: Navigation }) {
  const demo = useDemoMode().demoActive;
  const toast = useToast();
  const { selectedStudent, manualEntryMethod, manualEntryLogId, manualEntryEntryId, manualEntryReopenLog, manualEntryReturnTo } = nav.state;
  if (!selectedStudent) return <p className="cv-muted">Select a student to begin.</p>;
  return (
    <ManualEntryFrame
      key={`${String(selectedStudent.id)}:${manualEntryMethod ?? ''}:${manualEntryLogId ?? ''}:${manualEntryEntryId ?? ''}`}
      method={manualEntryMethod ?? ''}
      student={{ id: String(selectedStudent.id), name: String(selectedStudent.name ?? '') }}
      logId={manualEntryLogId}
      entryId={manualEntryEntryId}
      reopenLog={manualEntryReopenLog}
      returnTo={manualEntryReturnTo}
      demo={demo}
      notify={(message) => toast(message, 4000)}
      onDone={nav.finishManualEntryDetail}
    />
  );
}
