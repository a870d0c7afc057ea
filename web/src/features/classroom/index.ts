// The classroom feature's public entry: what other features use of it.

export { BUILT_IN_COUNTERS, resumeFromDraft, startRecording } from './classroomModel';
export type { ClassroomCounter, ClassroomRecordingState } from './classroomModel';
export { ClassroomRecording } from './ClassroomRecording';
export { ClassroomResults } from './ClassroomResults';
export { ClassroomSetup } from './ClassroomSetup';
