// Feature switches fixed when the front end is built. A development build
// turns on the ones still being finished.
const env = import.meta.env as Record<string, string | boolean | undefined>;
const dev = Boolean(import.meta.env.DEV);
const isTrue = (name: string) => env[name] === 'true';

export { APP_VERSION } from './telemetry/buildSettings';
export const COMPANION_ENABLED = env.VITE_COMPANION_ENABLED !== 'false';
export const SCHEDULE_ENABLED = isTrue('VITE_SCHEDULE_ENABLED');
export const INTERVIEW_WORKSPACE = isTrue('VITE_INTERVIEW_WORKSPACE');
export const IOA_ENABLED = isTrue('VITE_IOA_ENABLED') || dev;
export const COMPARE_WRITEUP = isTrue('VITE_COMPARE_WRITEUP') || dev;
export const CLASSROOM = isTrue('VITE_CLASSROOM') || dev;
export const MANUAL_ENTRY = isTrue('VITE_MANUAL_ENTRY') || dev;
