// Stands in front of the frame until the user has agreed to the current terms
// and answered the consent question. The decision is small and ships with the
// first paint; the onboarding screens load only when they are needed.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { storage } from '../../data/storage';
import { decideEntry, type EntryDecision, type LegalChanges, type OnboardingEntry, type OnboardingSettings } from './entryDecision';

const OnboardingFlow = lazy(() => import('./OnboardingFlow'));

/** A decision that never arrives gives the full onboarding after this long. */
export const DECISION_TIMEOUT_MS = 15_000;

// The facade's settings on the database in use, which at start-up is the live one.
export const onboardingSettings: OnboardingSettings = {
  get: (key) => storage.get(key),
  set: (key, value) => storage.set(key, value),
};

function Busy() {
  return (
    <>
      <div className="cv-titlebar" />
      <div className="cv-boot" role="status" aria-busy="true">
        Starting Corvane
      </div>
    </>
  );
}

export function FirstRunCoordinator({
  storageReady,
  startupResolved,
  starting = <Busy />,
  children,
}: {
  storageReady: boolean;
  startupResolved: boolean;
  /** What the window shows until the decision is in hand. */
  starting?: ReactNode;
  children: ReactNode;
}) {
  const [entry, setEntry] = useState<OnboardingEntry>('loading');
  const [changes, setChanges] = useState<LegalChanges | null>(null);
  // The records are read as soon as storage is open, side by side with the
  // rest of start-up, so that the decision is in hand when start-up resolves;
  // it takes effect only then.
  const reading = useRef<Promise<EntryDecision> | null>(null);
  useEffect(() => {
    if (storageReady && !reading.current) reading.current = decideEntry(onboardingSettings);
  }, [storageReady]);

  useEffect(() => {
    if (!storageReady || !startupResolved) return;
    let live = true;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      setEntry((current) => (current === 'loading' ? 'full' : current));
    }, DECISION_TIMEOUT_MS);
    const decision = reading.current ?? decideEntry(onboardingSettings);
    void decision.then((decision) => {
      if (!live) return;
      clearTimeout(timer);
      // A late decision keeps the full onboarding the timer chose, but still tells what changed.
      if (!timedOut) setEntry(decision.entry);
      setChanges(decision.changes);
    });
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [storageReady, startupResolved]);

  if (entry === 'complete') return <>{children}</>;
  if (entry === 'loading') return <>{starting}</>;
  return (
    <Suspense fallback={starting}>
      <OnboardingFlow entry={entry} changes={changes} settings={onboardingSettings} onComplete={() => setEntry('complete')} />
    </Suspense>
  );
}
