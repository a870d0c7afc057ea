// The activity tracker of a recording screen: the pure activity log held in a
// reference, the remembered custom activities of the student, and the
// stamping of wall-clock times once the clock first starts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useShellEvent } from '../../ipc';
import { acceptPhoneCommand, dispatchSessionCommand } from '../../domain/recording/input';
import { useLiveRecording } from './RecordingFrame';
import { OTHER_ID } from '../../domain/abc/activitySets';
import {
  closeActivityLog, currentActivity, loadActivityHistory, readActivityLog, rememberActivityText, saveActivityHistory,
  stampActivityStart, updateActivityLog, type ActivityLogEntry,
} from '../../domain/recording/activityLog';

export interface ActivityTrackerOptions {
  studentId: string | null | undefined;
  initialLog?: unknown;
  /** Wall-clock ms of the clock's first start, or null before it. */
  startTime: number | null;
  elapsed: () => number;
}

export function useActivityTracker({ studentId, initialLog, startTime, elapsed }: ActivityTrackerOptions) {
  // Each change is a function of the log as it stands, applied in order between renders too.
  const { state: log, send: change, ref } = useLiveRecording<ActivityLogEntry[], (log: ActivityLogEntry[]) => ActivityLogEntry[]>(
    () => readActivityLog(initialLog),
    (current, edit) => edit(current),
  );
  const [history, setHistory] = useState<string[]>(() => loadActivityHistory(studentId));
  const latest = useRef({ startTime, elapsed, studentId });
  latest.current = { startTime, elapsed, studentId };

  useEffect(() => {
    if (startTime !== null) change((current) => stampActivityStart(current, startTime));
  }, [startTime, change]);

  const choose = useCallback(
    (id: string | null, text: string | null = null) => {
      const { startTime: started, elapsed: now, studentId: student } = latest.current;
      change((current) => updateActivityLog(current, id, text, now(), started === null ? null : Date.now()));
      if (id === OTHER_ID && text && text.trim() !== '') {
        setHistory((before) => {
          const after = rememberActivityText(before, text);
          saveActivityHistory(student, after);
          return after;
        });
      }
    },
    [change],
  );

  return {
    log,
    current: currentActivity(log),
    history,
    choose,
    /** The log as it stands right now (between renders too). */
    currentLog: useCallback(() => ref.current, [ref]),
    /** The log for the completion view: the open activity closed at the final time. */
    closed: useCallback((finalElapsed: number) => closeActivityLog(ref.current, finalElapsed, latest.current.startTime === null ? null : Date.now()), [ref]),
    /** The phone's "activity_change" command. */
    onActivityChange: useCallback(
      (input: { activity?: unknown; activity_text?: unknown }) => {
        const id = typeof input.activity === 'string' && input.activity !== '' ? input.activity : null;
        choose(id, typeof input.activity_text === 'string' ? input.activity_text : null);
      },
      [choose],
    ),
  };
}

export type ActivityTracker = ReturnType<typeof useActivityTracker>;

/** The phone's activity changes, for screens whose own command handling leaves them to the tracker. */
export function usePhoneActivityChanges(tracker: ActivityTracker, finished: () => boolean) {
  useShellEvent('companion:cmd', (event) => {
    const command = acceptPhoneCommand(event.payload, () => {});
    if (command?.cmd === 'activity_change') dispatchSessionCommand(command, { activity_change: tracker.onActivityChange as never }, { finished: finished() });
  });
}
