// True once a state has lasted a few seconds, for the "this can take a
// while" wording of slow starts.
import { useEffect, useState } from 'react';

export const SLOW_START_MS = 5000;

export function useSlowHint(active: boolean, afterMs = SLOW_START_MS): boolean {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!active) return;
    const timer = setTimeout(() => setSlow(true), afterMs);
    return () => clearTimeout(timer);
  }, [active, afterMs]);
  return slow;
}
