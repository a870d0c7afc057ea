// A tour's steps, the setting that remembers it was seen, and an open tour.

export interface TourStep {
  /** The element to highlight. */
  selector: string;
  content: { eyebrow: string; text: string };
}

export type TourSeenKey = 'settings:resultsTourSeen' | 'settings:writeUpTourSeen';

export interface OpenTour {
  steps: TourStep[];
  index: number;
  seenKey: TourSeenKey;
}
