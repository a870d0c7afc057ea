// What every scoring screen carries beside its recording area: the session
// context, the activity bar and the notes log. The hook keeps them (they go
// into the crash slot and the finished recording); the panel shows them.
import { useMemo, useState } from 'react';
import { activitySlotContent, sessionActivitySet } from '../../domain/recording/activityLog';
import { ActivityBar } from './ActivityBar';
import { NotesPanel } from './NotesPanel';
import { readObservationEntries } from '../../domain/recording/observationEntries';
import { RecordingSidePanel } from './RecordingFrame';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { useActivityTracker, usePhoneActivityChanges } from './useActivityTracker';
import { useNotesLog } from './useNotesLog';
import { useWritingAids } from './useWritingAids';
import { ContextField } from './WrittenFrame';

export interface RecordingSideOptions {
  /** The recording moment now, read between renders too. */
  moment: () => { elapsed: number; interval: number | null; started: boolean; startTime: number | null; finished: boolean };
  /** Starts the clock when a note is added before the first start; none on the timed screen. */
  autoStart?: () => void;
}

export function useRecordingSide(initialState: Record<string, unknown> | null, config: SessionConfig, { moment, autoStart }: RecordingSideOptions) {
  const [sessionNotes, setSessionNotes] = useState<string>(() =>
    typeof initialState?.sessionNotes === 'string' ? initialState.sessionNotes : typeof config.context === 'string' ? config.context : '',
  );
  const activitySet = useMemo(() => sessionActivitySet(config.activitySet), [config.activitySet]);
  const now = moment();
  const activities = useActivityTracker({ studentId: config.studentId, initialLog: initialState?.activityLog, startTime: now.startTime, elapsed: () => moment().elapsed });
  const notes = useNotesLog({
    initial: readObservationEntries({ logEntries: initialState?.logEntries ?? [] }),
    moment,
    activity: () => {
      const open = activities.currentLog().at(-1);
      return open && open.endElapsed === null ? { activity: open.activity, activityText: open.text } : { activity: null, activityText: null };
    },
    autoStart,
  });
  const aids = useWritingAids({ studentId: config.studentId, studentName: config.studentName, teacher: config.teacher });
  // The phone's activity changes reach the tracker through the one interpretation.
  usePhoneActivityChanges(activities, () => moment().finished);
  return {
    logEntries: notes.entries,
    sessionNotes,
    setSessionNotes,
    notes,
    activities,
    activitySet,
    tracksActivity: activitySet !== null && config.trackActivity !== false,
    aids,
    /** What the crash slot keeps of the side. */
    slotContent: () => ({ ...activitySlotContent(activities.currentLog()), logEntries: notes.current(), sessionNotes }),
  };
}

export type RecordingSide = ReturnType<typeof useRecordingSide>;

export function RecordingSideContent({ side }: { side: RecordingSide }) {
  return (
    <RecordingSidePanel>
      <ContextField value={side.sessionNotes} onChange={side.setSessionNotes} />
      {side.tracksActivity && <ActivityBar tracker={side.activities} set={side.activitySet} />}
      {/* The screen's own key handling opens the composer on N, after its behaviour keys. */}
      <NotesPanel notes={side.notes} aids={side.aids} keyboard={false} />
    </RecordingSidePanel>
  );
}
