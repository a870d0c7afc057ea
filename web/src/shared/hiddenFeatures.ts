// Two features unlocked by pressing a key chord five times in a row.
import { useSyncExternalStore } from 'react';
import { storage } from '../data/storage';

const FEATURES = {
  teacherLog: { code: 'KeyL', key: 'settings:teacherLogUnlocked', name: 'Teacher Log' },
  graphs: { code: 'KeyG', key: 'settings:graphsUnlocked', name: 'Graphs' },
} as const;
export type HiddenFeature = keyof typeof FEATURES;

const unlocked = new Set<HiddenFeature>();
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

export function useHiddenFeature(feature: HiddenFeature): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => unlocked.has(feature),
  );
}

export function installHiddenFeatureKeys(toast: (message: string) => void): () => void {
  void (async () => {
    for (const feature of Object.keys(FEATURES) as HiddenFeature[]) {
      try {
        if ((await storage.realAdapter.get(FEATURES[feature].key)) === true) unlocked.add(feature);
      } catch {
        // Locked unless the stored flag says otherwise.
      }
    }
    notify();
  })();

  let count = 0;
  let chord: HiddenFeature | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const onKey = (event: KeyboardEvent) => {
    if (!event.ctrlKey || !event.shiftKey || event.metaKey || event.altKey) return;
    const feature = (Object.keys(FEATURES) as HiddenFeature[]).find((f) => FEATURES[f].code === event.code);
    if (!feature) return;
    clearTimeout(timer);
    timer = setTimeout(() => (count = 0), 2000);
    if (feature !== chord) [chord, count] = [feature, 0];
    count += 1;
    if (count < 5) return;
    count = 0;
    const on = !unlocked.has(feature);
    if (on) unlocked.add(feature);
    else unlocked.delete(feature);
    notify();
    toast(`${FEATURES[feature].name} is ${on ? 'on' : 'off'}`);
    void storage.realAdapter.set(FEATURES[feature].key, on).catch(() => {});
  };
  window.addEventListener('keydown', onKey);
  return () => {
    clearTimeout(timer);
    window.removeEventListener('keydown', onKey);
  };
}
