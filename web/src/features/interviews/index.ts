// The interviews feature as other features' screens and the app frame use it.
// The frame mounts the recording with the page; the interview screens and the
// pipeline load when they are first shown or needed.
import { lazy } from 'react';

export const InterviewsSection = lazy(() => import('./screens/InterviewsSection').then((m) => ({ default: m.InterviewsSection })));
export { RecordingProvider, useOptionalRecording, useRecording, type Recording } from './recording/RecordingContext';
export { RecordingOverlay } from './recording/RecordingOverlay';
