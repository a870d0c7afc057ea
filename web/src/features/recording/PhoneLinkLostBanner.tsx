// Shown when taps made on the phone cannot reach the recording: the screen
// could not listen for the phone, or the phone went away mid-recording. The
// observer knows to score here.
import './phoneLinkLost.css';

export function PhoneLinkLostBanner({ shown, onDismiss }: { shown: boolean; onDismiss: () => void }) {
  if (!shown) return null;
  return (
    <div className="cv-rec-phone-lost" role="alert">
      <span aria-hidden="true">⚠</span>
      <span>Phone connection lost. Taps from your phone are not being recorded.</span>
      <button type="button" onClick={onDismiss}>Dismiss</button>
    </div>
  );
}
