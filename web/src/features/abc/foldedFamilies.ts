// Which refinement families the diagrams show folded. One choice for every
// diagram on the page, kept in local storage so it survives a reload; a change
// in one diagram redraws them all.
import { useSyncExternalStore } from 'react';

export const FOLDED_FAMILIES_KEY = 'cv-contingency-parts-folded';

type Folded = Readonly<Record<string, true>>;

const listeners = new Set<() => void>();
let cache: { raw: string | null; value: Folded } | null = null;
// Set when storage refused a write (private mode, quota): the page keeps the choice itself.
let unsaved: string | null = null;

function readRaw(): string | null {
  if (unsaved !== null) return unsaved;
  try {
    return localStorage.getItem(FOLDED_FAMILIES_KEY);
  } catch {
    return null;
  }
}

export function foldedFamilies(): Folded {
  const raw = readRaw();
  if (cache && cache.raw === raw) return cache.value;
  let value: Record<string, true> = {};
  try {
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      value = Object.create(null) as Record<string, true>;
      for (const [id, on] of Object.entries(parsed)) if (on === true) value[id] = true;
    }
  } catch {
    // A damaged value reads as nothing folded; the next toggle writes a sound one.
  }
  cache = { raw, value };
  return value;
}

export function setFamilyFolded(familyId: string, folded: boolean): void {
  const next: Record<string, true> = { ...foldedFamilies() };
  if (folded) next[familyId] = true;
  else delete next[familyId];
  const raw = JSON.stringify(next);
  try {
    localStorage.setItem(FOLDED_FAMILIES_KEY, raw);
    unsaved = null;
  } catch {
    unsaved = raw;
  }
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  const onStorage = (event: StorageEvent) => event.key === FOLDED_FAMILIES_KEY && listener();
  window.addEventListener('storage', onStorage);
  return () => {
    listeners.delete(listener);
    window.removeEventListener('storage', onStorage);
  };
}

export function useFoldedFamilies(): Folded {
  return useSyncExternalStore(subscribe, foldedFamilies, foldedFamilies);
}
