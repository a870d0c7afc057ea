// The text of a frame banner, read out politely, with its "Dismiss" button.
export function BannerNotice({ className, text, onDismiss }: { className: string; text: string; onDismiss: () => void }) {
  return (
    <div className={className}>
      <span aria-live="polite">{text}</span>
      <button type="button" className="cv-banner-dismiss" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
