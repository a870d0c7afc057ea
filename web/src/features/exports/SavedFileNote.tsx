// A file that was saved but that no application opened: where it is, said
// quietly as the success it is, and a button that shows its folder in the
// desktop's file manager.
import { useState } from 'react';
import { OPEN_FOLDER, openExportFolder } from '../../shared/exportSaving';
import './savedFileNote.css';

export function SavedFileNote({ path, text }: { path: string; text: string }) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const open = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await openExportFolder(path);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <span className="cv-saved-note">
      <span role="status">{text}</span>
      <button type="button" className="cv-button cv-small" aria-busy={busy || undefined} onClick={() => void (busy ? undefined : open())}>
        {OPEN_FOLDER}
      </button>
      {failure && <span role="alert">{failure}</span>}
    </span>
  );
}
