// Guided tours: short step-by-step walks that highlight parts of a screen.
// The provider is all that the page starts with; the overlay, the scrolling
// and the tours themselves load when a screen uses them.
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type { OpenTour, TourSeenKey, TourStep } from './tourTypes';
import type { OpenTour, TourSeenKey, TourStep } from './tourTypes';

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
    // The preferences load with the first tour closed, not with the page.
    void import('../../data/preferences').then(({ preferences }) => preferences.markTourSeen(open.seenKey)).catch(() => {});
  }, []);

  const open = useCallback<TourApi['open']>(async (steps, seenKey, cancelled = () => false) => {
    if (current.current) return false;
    const present = steps.filter((step) => document.querySelector(step.selector) !== null);
    const first = present[0] ? document.querySelector(present[0].selector) : null;
    if (!first) return false;
    const mine = ++opening.current;
    const { bringIntoView } = await import('./tourMotion');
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
    const { bringIntoView } = await import('./tourMotion');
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

/** Closes whatever tour is open when the screen that holds it goes away. */
export function TourCloser() {
  const { close } = useTour();
  useEffect(() => () => close(), [close]);
  return null;
}
