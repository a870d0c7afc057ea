// The setup's keys: mod+Enter begins, mod+/ shows the shortcuts, Escape leaves.
import { useEffect } from 'react';

const isMod = (e: KeyboardEvent | React.KeyboardEvent) => e.ctrlKey || e.metaKey;

export function useSetupKeys({ beginBlocked, begin, shortcutsOpen, setShortcutsOpen, leave }: {
  /** An ABC setup begins only from its last stage. */
  beginBlocked: boolean;
  begin: () => Promise<void>;
  shortcutsOpen: boolean;
  setShortcutsOpen: React.Dispatch<React.SetStateAction<boolean>>;
  leave: () => Promise<void>;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isMod(e) && e.key === 'Enter') {
        if (beginBlocked) return;
        e.preventDefault();
        void begin();
      } else if (isMod(e) && e.key === '/') {
        e.preventDefault();
        setShortcutsOpen((o) => !o);
      } else if (e.key === 'Escape' && !e.defaultPrevented) {
        if (shortcutsOpen) setShortcutsOpen(false);
        else if (document.querySelector('[role="dialog"], [role="alertdialog"]') === null) void leave();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
}
