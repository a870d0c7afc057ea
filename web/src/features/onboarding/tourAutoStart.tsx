// The two tours and the pieces screens mount where a tour belongs: the results
// tour's "Show tour" and the auto-start of each tour on demo data.
import { useCallback, useEffect } from 'react';
import { useDemoActive } from '../demo';
import { preferences, SETTINGS_KEYS } from '../../data/preferences';
import { useTour, type TourSeenKey, type TourStep } from './tours';

export interface TourDefinition {
  seenKey: TourSeenKey;
  /** Where the tour belongs: it starts by itself once this is on the page. */
  anchor: string;
  steps: TourStep[];
}

export const RESULTS_TOUR: TourDefinition = {
  seenKey: SETTINGS_KEYS.resultsTourSeen,
  anchor: '[data-tour="tour-function"]',
  steps: [
    {
      selector: '[data-tour="tour-sankey"]',
      content: {
        eyebrow: 'Antecedent · behavior · consequence',
        text: 'Every antecedent, behavior, and consequence you coded, laid out as flow. The width of each path is how often that sequence occurred.',
      },
    },
    {
      selector: '[data-tour="tour-function"]',
      content: {
        eyebrow: 'Review function coding',
        text: 'Choose Function from Group by to group entries by the functions coded for their consequences. Entries with uncategorized tags or no consequence are included. Review and correct the coding in the table while the session is fresh.',
      },
    },
    {
      selector: '[data-tour="tour-compose"]',
      content: {
        eyebrow: 'Write-up',
        text: 'Open the draft for this observation, or start one. A local model can draft from what you coded; the figures stay computed from your data, not generated. You review, adjust, and sign.',
      },
    },
    {
      selector: '[data-tour="tour-export"]',
      content: { eyebrow: 'Export', text: 'Export the session as a document or CSV. Your write-up and figures are ready to drop into a report.' },
    },
  ],
};

export const WRITE_UP_TOUR: TourDefinition = {
  seenKey: SETTINGS_KEYS.writeUpTourSeen,
  anchor: '[data-tour="tour-writeup-record"]',
  steps: [
    {
      selector: '[data-tour="tour-writeup-provenance"]',
      content: {
        eyebrow: 'Where this draft came from',
        text: 'This one was written for the sample from the six entries in the record. Your own write-ups start from a local model’s draft, or from a blank page.',
      },
    },
    {
      selector: '[data-tour="tour-writeup-record"]',
      content: { eyebrow: 'The record', text: 'The observation stays beside the draft, so every figure and entry you cite is in view while you write.' },
    },
    {
      selector: '[data-tour="tour-writeup-status"]',
      content: {
        eyebrow: 'Yours to edit',
        text: 'Change anything. When you are done, Finalize locks the write-up read-only and freezes the title; Reopen to edit unlocks it again. This sample is a draft, so try Finalize.',
      },
    },
  ],
};

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** For the results screen's "Show tour": the results tour at once, whatever its seen flag. */
export function useStartTour(): () => Promise<boolean> {
  const { open } = useTour();
  return useCallback(() => open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey), [open]);
}

function useAutoStart(definition: TourDefinition) {
  const demoActive = useDemoActive();
  const { open } = useTour();
  useEffect(() => {
    if (!demoActive) return;
    let mounted = true;
    void (async () => {
      if (await preferences.loadTourSeen(definition.seenKey)) return;
      for (let frame = 0; frame < 60 && mounted && !document.querySelector(definition.anchor); frame += 1) await nextFrame();
      if (!mounted || !document.querySelector(definition.anchor)) return;
      await open(definition.steps, definition.seenKey, () => !mounted || !document.querySelector(definition.anchor));
    })();
    return () => {
      mounted = false;
    };
  }, [demoActive, open, definition]);
}

/** Starts the results tour once per visit of the screen while demo mode is on and the tour is unseen. */
export function ResultsTourAutoStart() {
  useAutoStart(RESULTS_TOUR);
  return null;
}

/** Starts the write-up tour once per visit of the screen while demo mode is on and the tour is unseen. */
export function WriteUpTourAutoStart() {
  useAutoStart(WRITE_UP_TOUR);
  return null;
}
