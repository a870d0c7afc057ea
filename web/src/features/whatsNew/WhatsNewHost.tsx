// What's new in the frame: opens by itself once after an update (see
// autoOpen) and whenever the Help menu asks; closing it in any way marks the
// notes seen.
import { useEffect, useState } from 'react';
import { markSeen, runAutoOpen } from './autoOpen';
import { currentNotes } from './notesEntry';
import type { MigrationAlertStatus } from './releaseNotes';
import { WhatsNewDialog } from './WhatsNewDialog';

export default function WhatsNewHost({
  storageReady,
  migrationAlert,
  menuRequests,
}: {
  storageReady: boolean;
  migrationAlert: MigrationAlertStatus;
  /** Raised by the frame each time the menu asks for the notes. */
  menuRequests: number;
}) {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!storageReady) return;
    let alive = true;
    void runAutoOpen(currentNotes, migrationAlert).then((show) => {
      if (alive && show) setOpen(true);
    });
    return () => {
      alive = false;
    };
  }, [storageReady, migrationAlert]);

  useEffect(() => {
    if (menuRequests > 0) setOpen(true);
  }, [menuRequests]);

  const close = () => {
    setOpen(false);
    if (currentNotes) void markSeen(currentNotes.version);
  };
  return <WhatsNewDialog open={open} entry={currentNotes} onClose={close} />;
}
