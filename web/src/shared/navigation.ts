// Which screen fills the window: a state machine held by the application
// component. The page address never changes.
import { useCallback, useMemo, useState } from 'react';
import type { Row } from '../data/runtime';
import { storage } from '../data/storage';
import type { SettingsSectionId } from './settingsOverlay';

export type NavigationLevel = 'picker' | 'hub' | 'roomHub' | 'record' | 'manualEntryDetail' | 'printableTeacherForm';
export type ScreenContent = 'boot' | NavigationLevel;

/** How a manual entry is opened: the teacher log names its log, incident and where to return. */
export interface NavigationState {
  level: NavigationLevel;
  selectedStudent: Row | null;
  selectedRoom: Row | null;
  pickerScope: 'students' | 'rooms';
  config: Row | null;
  recoveredState: Row | null;
  /** A finished recording whose results the hub opens (and saves once) next. */
  pendingRecording: Row | null;
  pendingWriteUpSessionId: string | null;
  /** The session asked for, as read to find its student, so the hub need not read it again. */
  pendingSession: Row | null;
  pendingWriteUpInsertRequest: unknown;
  pendingSessionView: string;
  manualEntryMethod: string | null;
  manualEntryLogId: string | null;
  manualEntryEntryId: string | null;
  manualEntryReopenLog: boolean;
  /** Where the hub opens when the manual entry closes (a destination the opener names). */
  manualEntryReturnTo: string | null;
  printableTeacherFormLogId: string | null;
  /** The hub tab to show on coming back from the teacher-form screens. */
  hubReturnDestination: string | null;
  /** A teacher log whose results the hub opens again once it is finished. */
  hubReturnLogId: string | null;
}

/** Where the teacher-log entry screen opens and where it comes back to. */
export interface ManualEntryOptions {
  logId?: string | null;
  entryId?: string | null;
  returnTo?: string | null;
  reopenLog?: boolean;
}

export interface PrintableTeacherFormOptions {
  /** A stored log to reprint; none for a new form. */
  logId?: string | null;
  returnTo?: string | null;
}

export const INITIAL_NAVIGATION: NavigationState = {
  level: 'picker',
  selectedStudent: null,
  selectedRoom: null,
  pickerScope: 'students',
  config: null,
  recoveredState: null,
  pendingRecording: null,
  pendingWriteUpSessionId: null,
  pendingSession: null,
  pendingWriteUpInsertRequest: null,
  pendingSessionView: 'writeUp',
  manualEntryMethod: null,
  manualEntryLogId: null,
  manualEntryEntryId: null,
  manualEntryReopenLog: false,
  manualEntryReturnTo: null,
  printableTeacherFormLogId: null,
  hubReturnDestination: null,
  hubReturnLogId: null,
};

export function resolveScreen(
  nav: Pick<NavigationState, 'level' | 'config' | 'selectedStudent' | 'selectedRoom'>,
  { startupResolved, classroom, settingsOpen }: { startupResolved: boolean; classroom: boolean; settingsOpen: boolean },
): { content: ScreenContent; feedback: ScreenContent | 'settings' } {
  const content = resolveContent(nav, startupResolved, classroom);
  return { content, feedback: settingsOpen ? 'settings' : content };
}

function resolveContent(
  nav: Pick<NavigationState, 'level' | 'config' | 'selectedStudent' | 'selectedRoom'>,
  startupResolved: boolean,
  classroom: boolean,
): ScreenContent {
  if (nav.level === 'record' && nav.config) return 'record';
  if (nav.level === 'manualEntryDetail' && nav.selectedStudent) return 'manualEntryDetail';
  if (nav.level === 'printableTeacherForm' && nav.selectedStudent) return 'printableTeacherForm';
  if (!startupResolved) return 'boot';
  switch (nav.level) {
    case 'hub':
      return nav.selectedStudent ? 'hub' : 'picker';
    case 'roomHub':
      return classroom && nav.selectedRoom ? 'roomHub' : 'picker';
    case 'picker':
    case 'record':
    case 'manualEntryDetail':
    case 'printableTeacherForm':
      return 'picker';
    default:
      throw new Error(`Unhandled navigation level: ${String(nav.level)}`);
  }
}

export function useNavigation() {
  const [state, setState] = useState<NavigationState>(INITIAL_NAVIGATION);
  // Where the teacher-form screens were to come back to belongs to the student left behind.
  const goToPicker = useCallback(
    () => setState((s) => ({ ...s, level: 'picker', selectedStudent: null, selectedRoom: null, config: null, hubReturnDestination: null, hubReturnLogId: null })),
    [],
  );
  const selectStudent = useCallback(
    (student: Row) => setState((s) => ({ ...s, level: 'hub', selectedStudent: student, hubReturnDestination: null, hubReturnLogId: null })),
    [],
  );
  const selectRoom = useCallback((room: Row) => setState((s) => ({ ...s, level: 'roomHub', selectedRoom: room })), []);
  const startObservation = useCallback((config: Row) => setState((s) => ({ ...s, level: 'record', config, recoveredState: null })), []);
  const restoreSession = useCallback(
    (saved: Row) => setState((s) => ({ ...s, level: 'record', config: (saved.config as Row) ?? null, recoveredState: saved })),
    [],
  );
  const finishRecording = useCallback(
    () => setState((s) => ({ ...s, level: s.selectedStudent ? 'hub' : 'picker', config: null, recoveredState: null })),
    [],
  );
  const finishRecordingToWriteUp = useCallback(
    (sessionId: string) =>
      setState((s) => ({ ...s, level: 'hub', config: null, recoveredState: null, pendingWriteUpSessionId: sessionId, pendingSession: null, pendingSessionView: 'writeUp' })),
    [],
  );
  /** "View Results": the student's hub opens the recording's results screen, which saves it. */
  const finishRecordingToResults = useCallback(
    (recording: Row) =>
      setState((s) => {
        const config = (recording.config ?? {}) as Row;
        const same = s.selectedStudent && s.selectedStudent.id === config.studentId;
        const student = same ? s.selectedStudent : config.studentId ? { id: config.studentId, name: config.studentName } : s.selectedStudent;
        return { ...s, level: student ? 'hub' : 'picker', selectedStudent: student, config: null, recoveredState: null, pendingRecording: recording };
      }),
    [],
  );
  /** The hub has taken the finished recording over. */
  const clearPendingRecording = useCallback(() => setState((s) => ({ ...s, pendingRecording: null })), []);
  const finishRoomRecording = useCallback(() => setState((s) => ({ ...s, level: 'roomHub', config: null, recoveredState: null })), []);
  /** `returnTo` names the hub tab to show afterwards; `reopenLog` asks the hub to reopen the log's results then. */
  const startManualEntryDetail = useCallback(
    (method: string, options: ManualEntryOptions = {}) =>
      setState((s) => ({
        ...s,
        level: 'manualEntryDetail',
        manualEntryMethod: method,
        manualEntryLogId: options.logId ?? null,
        manualEntryEntryId: options.entryId ?? null,
        manualEntryReopenLog: options.reopenLog === true,
        manualEntryReturnTo: options.returnTo ?? null,
        hubReturnDestination: options.returnTo ?? null,
        hubReturnLogId: options.reopenLog && options.logId ? options.logId : null,
      })),
    [],
  );
  /** Back to the student's hub, at the place the opener named. */
  const finishManualEntryDetail = useCallback(
    () =>
      setState((s) => ({
        ...s,
        level: 'hub',
        hubReturnDestination: s.manualEntryReturnTo,
        hubReturnLogId: s.manualEntryReopenLog ? s.manualEntryLogId : null,
        manualEntryMethod: null,
        manualEntryLogId: null,
        manualEntryEntryId: null,
        manualEntryReopenLog: false,
        manualEntryReturnTo: null,
      })),
    [],
  );
  /** A `logId` reprints that log; `returnTo` names the hub tab to show afterwards. */
  const startPrintableTeacherForm = useCallback(
    (options: PrintableTeacherFormOptions = {}) =>
      setState((s) => ({ ...s, level: 'printableTeacherForm', printableTeacherFormLogId: options.logId ?? null, hubReturnDestination: options.returnTo ?? null, hubReturnLogId: null })),
    [],
  );
  /** The hub has taken over where to come back to. */
  const clearHubReturn = useCallback(() => setState((s) => ({ ...s, hubReturnDestination: null, hubReturnLogId: null })), []);
  const finishPrintableTeacherForm = useCallback(
    (destination?: string) =>
      setState((s) => ({ ...s, level: 'hub', printableTeacherFormLogId: null, hubReturnDestination: destination ?? s.hubReturnDestination })),
    [],
  );
  /** Opens a session's student hub on that session; a session or student that is gone changes nothing. */
  const openSessionById = useCallback(async (sessionId: string, view = 'writeUp') => {
    const session = await storage.sessions.get(sessionId);
    if (!session?.studentId) return;
    const student = await storage.students.get(String(session.studentId));
    if (!student) return;
    setState((s) => ({ ...s, level: 'hub', selectedStudent: student, pendingWriteUpSessionId: sessionId, pendingSession: session, pendingSessionView: view }));
  }, []);
  /** The session the hub was asked to show has been shown and closed again. */
  const closePendingSession = useCallback(
    () => setState((s) => ({ ...s, pendingWriteUpSessionId: null, pendingSession: null, pendingWriteUpInsertRequest: null, pendingSessionView: 'writeUp' })),
    [],
  );
  const setPickerScope = useCallback((pickerScope: 'students' | 'rooms') => setState((s) => ({ ...s, pickerScope })), []);

  const actions = useMemo(
    () => ({
      goToPicker,
      selectStudent,
      selectRoom,
      startObservation,
      restoreSession,
      finishRecording,
      finishRecordingToWriteUp,
      finishRecordingToResults,
      clearPendingRecording,
      finishRoomRecording,
      startManualEntryDetail,
      finishManualEntryDetail,
      startPrintableTeacherForm,
      finishPrintableTeacherForm,
      clearHubReturn,
      setPickerScope,
      openSessionById,
      closePendingSession,
    }),
    [goToPicker, selectStudent, selectRoom, startObservation, restoreSession, finishRecording, finishRecordingToWriteUp, finishRecordingToResults, clearPendingRecording, finishRoomRecording, startManualEntryDetail, finishManualEntryDetail, startPrintableTeacherForm, finishPrintableTeacherForm, clearHubReturn, setPickerScope, openSessionById, closePendingSession],
  );
  return { state, ...actions };
}

export type Navigation = ReturnType<typeof useNavigation>;

/** What every screen of the frame is given. */
export interface ScreenProps {
  nav: Navigation;
  /** Opens Settings, at a section when one is named. */
  openSettings: (section?: SettingsSectionId) => void;
  /** Called once the screen shows what it opened with (the roster: its list). */
  onShown?: () => void;
}
