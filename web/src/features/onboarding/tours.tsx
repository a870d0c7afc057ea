// Guided tours: short step-by-step walks that highlight parts of a screen.
// The provider and the auto-start pieces are small; the overlay that draws a
// tour loads the first time one opens.
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useDemoMode } from '../../data/demoMode';
import { preferences, SETTINGS_KEYS } from '../../data/preferences';

export interface TourStep {
  /** The element to highlight. */
  selector: string;
  content: { eyebrow: string; text: string };
}

export type TourSeenKey = typeof SETTINGS_KEYS.resultsTourSeen | typeof SETTINGS_KEYS.writeUpTourSeen;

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

function insideAll(element: Element): boolean {
  const rect = element.getBoundingClientRect();
  const inside = (area: { top: number; left: number; bottom: number; right: number }) =>
    rect.top >= area.top && rect.left >= area.left && rect.bottom <= area.bottom && rect.right <= area.right;
  if (!inside({ top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth })) return false;
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    if (/(auto|scroll)/.test(`${style.overflowY}${style.overflowX}`) && !inside(parent.getBoundingClientRect())) return false;
  }
  return true;
}

/**
 * Scrolls the element to the middle of its scroll area unless it is fully in
 * view, then waits until it stands still: three unchanged frames, and after a
 * smooth scroll a first movement or fifteen frames; ninety frames at most.
 */
export async function bringIntoView(element: Element): Promise<void> {
  let smooth = false;
  if (!insideAll(element)) {
    smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    element.scrollIntoView({ block: 'center', inline: 'center', behavior: smooth ? 'smooth' : 'auto' });
  }
  let last = element.getBoundingClientRect();
  const start = last;
  let unchanged = 0;
  let moved = false;
  for (let frame = 1; frame <= 90; frame += 1) {
    await nextFrame();
    const now = element.getBoundingClientRect();
    const same = now.top === last.top && now.left === last.left && now.width === last.width && now.height === last.height;
    unchanged = same ? unchanged + 1 : 0;
    if (now.top !== start.top || now.left !== start.left) moved = true;
    last = now;
    if (unchanged >= 3 && (!smooth || moved || frame >= 15)) return;
  }
}

export interface OpenTour {
  steps: TourStep[];
  index: number;
  seenKey: TourSeenKey;
}

export interface TourApi {
  isOpen: boolean;
  /** Resolves to true when the tour was shown. */
  open(steps: TourStep[], seenKey: TourSeenKey, cancelled?: () => boolean): Promise<boolean>;
  close(): void;
}

const TourContext = createContext<TourApi>({ isOpen: false, open: async () => false, close: () => {} });

export const useTour = () => useContext(TourContext);

const TourOverlay = lazy(() => import('./TourOverlay'));

export function TourProvider({ children }: { children: ReactNode }) {
  const [tour, setTour] = useState<OpenTour | null>(null);
  const current = useRef<OpenTour | null>(null);
  const opening = useRef(0);
  const moving = useRef(0);
  current.current = tour;

  const close = useCallback(() => {
    const open = current.current;
    if (!open) return;
    current.current = null;
    opening.current += 1;
    setTour(null);
    void preferences.markTourSeen(open.seenKey);
  }, []);

  const open = useCallback<TourApi['open']>(async (steps, seenKey, cancelled = () => false) => {
    if (current.current) return false;
    const present = steps.filter((step) => document.querySelector(step.selector) !== null);
    const first = present[0] ? document.querySelector(present[0].selector) : null;
    if (!first) return false;
    const mine = ++opening.current;
    await bringIntoView(first);
    if (cancelled() || mine !== opening.current || current.current || !first.isConnected) return false;
    const next = { steps: present, index: 0, seenKey };
    current.current = next;
    setTour(next);
    return true;
  }, []);

  const goTo = useCallback(async (index: number) => {
    const open = current.current;
    const step = open?.steps[index];
    const element = step ? document.querySelector(step.selector) : null;
    if (!open || !element) return;
    const mine = ++moving.current;
    await bringIntoView(element);
    // A newer move, or a closed tour, wins over this one.
    if (mine !== moving.current || current.current !== open) return;
    const next = { ...open, index };
    current.current = next;
    setTour(next);
  }, []);

  const api = useMemo<TourApi>(() => ({ isOpen: tour !== null, open, close }), [tour, open, close]);
  return (
    <TourContext.Provider value={api}>
      {children}
      {tour && (
        <Suspense fallback={null}>
          <TourOverlay tour={tour} onMove={goTo} onClose={close} />
        </Suspense>
      )}
    </TourContext.Provider>
  );
}

/** For the results screen's "Show tour": the results tour at once, whatever its seen flag. */
export function useStartTour(): () => Promise<boolean> {
  const { open } = useTour();
  return useCallback(() => open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey), [open]);
}

function useAutoStart(definition: TourDefinition) {
  const { demoActive } = useDemoMode();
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

/** Closes whatever tour is open when the screen that holds it goes away. */
export function TourCloser() {
  const { close } = useTour();
  useEffect(() => () => close(), [close]);
  return null;
}
