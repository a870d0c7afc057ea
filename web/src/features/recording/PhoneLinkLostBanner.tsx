// Shown when taps made on the phone cannot reach the recording: the screen
// could not listen for the phone, or the phone went away mid-recording. The
// observer knows to score here. Dismissed, it hands the keyboard to the
// screen's main control (the screen names it, else its Start and Pause
// button), never to the page itself.
import { useRef } from 'react';
import { placeFocus } from './focusOrigin';
import './phoneLinkLost.css';

export function PhoneLinkLostBanner({ shown, onDismiss, mainControl }: { shown: boolean; onDismiss: () => void; mainControl?: () => HTMLElement | null | undefined }) {
  const banner = useRef<HTMLDivElement>(null);
  if (!shown) return null;
  const dismiss = () => {
    const usable = (el: HTMLElement | null | undefined): el is HTMLElement => !!el?.isConnected && !(el as HTMLButtonElement).disabled;
    const named = mainControl?.();
    // The screen's Start and Pause button carries data-rec-transport.
    const transport = banner.current?.closest('.cv-rec')?.querySelector<HTMLElement>('[data-rec-transport]');
    const next = usable(named) ? named : usable(transport) ? transport : null;
    onDismiss();
    if (next) placeFocus(next);
  };
  return (
    <div ref={banner} className="cv-rec-phone-lost" role="alert">
      <span aria-hidden="true">⚠</span>
      <span>Phone connection lost. Taps from your phone are not being recorded.</span>
      <button type="button" onClick={dismiss}>Dismiss</button>
    </div>
  );
}
