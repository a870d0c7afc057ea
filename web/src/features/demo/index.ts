// Demo mode: the switch between the live records and a demo caseload, and the
// demo data set it seeds (loaded only when demo mode is turned on).
export { DemoModeProvider, useDemoActive, useDemoMode, type DemoModeContextValue } from './demoMode';
export { lastSeededText, SAMPLE_ROSTER_SEEDED_AT, SEED_AGAIN, seedSampleRoster } from './sampleRoster';
