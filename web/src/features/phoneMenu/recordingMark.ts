// Whether a recording is under way anywhere in the window: every recording
// screen holds a mark while its recording is not finished. The voice-outage
// notice stays quiet while any mark is held (the phone menu says it then).
import { useEffect } from 'react';

let held = 0;
const listeners = new Set<() => void>();

export const recordingMarkActive = () => held > 0;

export function subscribeRecordingMarks(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function change(by: 1 | -1) {
  const before = held > 0;
  held += by;
  if (before !== held > 0) listeners.forEach((l) => l());
}

/** Holds the mark while `active`; letting go when it turns false or the screen goes. */
export function useRecordingActiveMark(active: boolean): void {
  useEffect(() => {
    if (!active) return undefined;
    change(1);
    return () => change(-1);
  }, [active]);
}
