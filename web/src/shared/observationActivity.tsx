// Whether an observation is being recorded right now: the recording screen
// says so, the quit guard and the menu bar read it.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

interface ObservationActivity {
  active: boolean;
  setActive: (active: boolean) => void;
}

const ObservationActivityContext = createContext<ObservationActivity | null>(null);

export function ObservationActivityProvider({ children }: { children: ReactNode }) {
  const [active, setActive] = useState(false);
  const value = useMemo(() => ({ active, setActive }), [active]);
  return <ObservationActivityContext.Provider value={value}>{children}</ObservationActivityContext.Provider>;
}

/** True while a recording has started; false outside the provider. */
export function useObservationActive(): boolean {
  return useContext(ObservationActivityContext)?.active ?? false;
}

/** While mounted, the flag follows `active`; unmounting clears it. */
export function useMarkObservationActive(active: boolean): void {
  const setActive = useContext(ObservationActivityContext)?.setActive;
  useEffect(() => {
    setActive?.(active);
  }, [active, setActive]);
  useEffect(() => () => setActive?.(false), [setActive]);
}
