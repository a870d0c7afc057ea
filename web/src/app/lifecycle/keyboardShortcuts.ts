// Page-wide keyboard shortcuts: each mounted list is active while enabled;
// a key-down runs the first matching entry of its list.
import { useEffect, useRef } from 'react';

export interface ShortcutEntry {
  key: string;
  code?: string;
  meta?: boolean;
  shift?: boolean;
  alt?: boolean;
  nativeInEditable?: boolean;
  handler: (event: KeyboardEvent) => void;
  description: string;
}

const activeLists = new Set<{ current: ShortcutEntry[] }>();

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable;
}

function usableCode(code: string | undefined): boolean {
  return !!code && code !== 'Unidentified';
}

export function matchShortcut(entries: readonly ShortcutEntry[], event: KeyboardEvent): ShortcutEntry | null {
  const commandKey = event.ctrlKey || event.metaKey;
  const editable = isEditable(event.target);
  if (editable && !commandKey) return null;
  for (const entry of entries) {
    if (editable && entry.nativeInEditable) continue;
    if (commandKey !== !!entry.meta || event.shiftKey !== !!entry.shift || event.altKey !== !!entry.alt) continue;
    if (entry.code && usableCode(event.code)) {
      if (event.code === entry.code) return entry;
    } else if (event.key.toLowerCase() === entry.key.toLowerCase()) {
      return entry;
    }
  }
  return null;
}

/** Whether any active list has an entry for this key-down. */
export function isShortcutClaimed(event: KeyboardEvent): boolean {
  for (const list of activeLists) if (matchShortcut(list.current, event)) return true;
  return false;
}

export function useKeyboardShortcuts(entries: ShortcutEntry[], enabled = true): void {
  const list = useRef(entries);
  list.current = entries;
  useEffect(() => {
    if (!enabled) return;
    const holder = list;
    activeLists.add(holder);
    const onKeyDown = (event: KeyboardEvent) => {
      const entry = matchShortcut(holder.current, event);
      if (!entry) return;
      event.preventDefault();
      if (!event.repeat) entry.handler(event);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      activeLists.delete(holder);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [enabled]);
}
