// The plans feature's public entry: what other features use of it.

export { DaySchedule } from './DaySchedule';
export { openScheduledEntry, StudentPlans } from './StudentPlans';
export { usePlannedObservations } from './usePlannedObservations';
