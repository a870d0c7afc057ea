// The developer switch of the roster.
import { useEffect, useRef } from 'react';
import { preferences } from '../../data/preferences';

/** Turns on developer mode after a Ctrl and Shift chord five times, each press within 2 seconds of the one before. */
export function useDeveloperChord() {
  const chord = useRef({ count: 0, at: 0 });
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const isChord = event.ctrlKey && event.shiftKey && (event.key === 'Control' || event.key === 'Shift');
      if (!isChord) return;
      const now = Date.now();
      chord.current = { count: now - chord.current.at <= 2000 ? chord.current.count + 1 : 1, at: now };
      if (chord.current.count >= 5) {
        chord.current = { count: 0, at: 0 };
        preferences.updateSettings({ devMode: true }).catch((error: unknown) => console.error('[roster] could not turn on developer mode:', error));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
