// The kinds of start-up failure the recovery window explains, and how a
// restore can end when it fails.

export const STARTUP_FAILURE_KINDS = [
  'dataDir',
  'anotherInstance',
  'openLive',
  'migration',
  'alertPublication',
  'demo',
  'locked',
  'keyStore',
  'unencrypted',
  'newerData',
  'versionMarker',
] as const;

export const RESTORE_FAILURE_OUTCOMES = [
  'liveUntouched',
  'beforeSwap',
  'reopenFailed',
  'durabilityUnconfirmed',
  'sidecarsRemain',
  'unknown',
] as const;
