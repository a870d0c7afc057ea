// The onboarding feature's public entry: what other features use of it.

export { ResultsTourAutoStart, useStartTour, WriteUpTourAutoStart } from './tourAutoStart';
export { TourCloser } from './tours';
