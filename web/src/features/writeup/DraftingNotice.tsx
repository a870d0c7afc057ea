// The drafting's last notice in a write-up workspace: in view wherever the
// practitioner has scrolled to (it keeps to the top of the visible area while
// its workspace is on screen), as text, with a button that takes it away.
export function DraftingNotice({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div className="cv-writeup-notice-box" role="status">
      <p className="cv-writeup-drafting-notice">{text}</p>
      <button type="button" className="cv-button" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
