// The interviews feature as other features' screens and the app frame use it.
// The frame mounts the recording with the page; the interview screens and the
// pipeline load when they are first shown or needed.
import { lazy } from 'react';

export const InterviewsSection = lazy(() => import('./screens/InterviewsSection').then((m) => ({ default: m.InterviewsSection })));
export { RecordingProvider, useOptionalRecording, useRecording, type Recording } from './recording/RecordingContext';
export { RecordingOverlay } from './recording/RecordingOverlay';

export { IndirectDataSection, TeacherLogsAlert, TeacherReportSection } from './TeacherLogLists';
export { logDates, opensResults, teacherLogCountText } from './teacherLogResults';
export { useTeacherLogs } from './useTeacherLogs';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadTeacherLogEntry = () => import('./TeacherLogEntry');
export const loadTeacherLogResults = () => import('./TeacherLogResults');
