// "Send to phone" in the set-up's footer: the button, disabled with its
// reason while the phone or the set-up is not ready, and the popover that
// names the observation and sends it.
import { useEffect, useId, useRef } from 'react';
import type { SendSetup } from './checkoutPacket';
import { failureText } from './sendFailures';
import { sendBlocker } from './sendReadiness';
import { usePhoneLink } from './usePhoneLink';
import { useSendToPhone, type SendToPhoneDeps } from './useSendToPhone';
import './checkout.css';

export interface SendToPhoneProps {
  method: string;
  peerEnabled: boolean;
  /** The set-up's reason Begin is not available, the student's name aside. */
  setupProblem: string | null;
  getSetup: () => SendSetup;
  isDemo: boolean;
  deps: SendToPhoneDeps;
}

export default function SendToPhone({ method, peerEnabled, setupProblem, getSetup, isDemo, deps }: SendToPhoneProps) {
  const link = usePhoneLink('SetupScreen');
  const blocker = sendBlocker(link, { method, peerEnabled }, setupProblem);
  const ready = blocker === null;
  const send = useSendToPhone({ getSetup, isDemo, ready, deps });
  const trigger = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const retryButton = useRef<HTMLButtonElement>(null);
  // Set when the popover closes by a choice here: the button takes the focus back.
  const refocus = useRef(false);
  const reasonId = useId();
  const titleId = useId();
  const { open, phase } = send;

  // The label takes the focus when the popover opens; Retry does after an
  // unanswered send; the button does once the popover has closed. All in one
  // effect, after the render, so that a focus still pending from an earlier
  // render (the label's, after a failure) never lands after the button's.
  useEffect(() => {
    if (!open) {
      if (refocus.current) trigger.current?.focus();
      refocus.current = false;
      return;
    }
    if (phase === 'no_response') retryButton.current?.focus();
    else if (phase !== 'sending') field.current?.focus();
  }, [open, phase]);

  const close = (cancel: boolean) => {
    refocus.current = true;
    if (cancel) send.cancel();
    else send.close();
  };
  const text = send.failure ? failureText(send.failure) : null;
  const canSend = ready && phase !== 'sending' && send.label.trim() !== '';

  return (
    <span className="cv-send-phone">
      <button
        ref={trigger}
        type="button"
        className="cv-button"
        aria-disabled={!ready && !open ? true : undefined}
        aria-describedby={blocker ? reasonId : undefined}
        aria-expanded={open}
        title={blocker ?? undefined}
        onClick={() => (open ? close(false) : ready && send.openPopover())}
      >
        Send to phone
      </button>
      {blocker && !open && (
        <span id={reasonId} className="cv-send-phone__reason">
          {blocker}
        </span>
      )}
      {open && (
        <div
          className="setup-popover cv-send-phone__popover"
          role="dialog"
          aria-labelledby={titleId}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              e.preventDefault();
              close(false);
            } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) e.stopPropagation();
          }}
        >
          <h3 id={titleId}>Send to Phone</h3>
          <label className="setup-field">
            <span className="setup-label">Label</span>
            <input
              ref={field}
              className="setup-input"
              value={send.label}
              readOnly={phase === 'no_response' || phase === 'sending'}
              onChange={(e) => send.setLabel(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && !e.ctrlKey && !e.metaKey && phase !== 'no_response' && void send.send()}
            />
          </label>
          {blocker && <p className="cv-send-phone__reason">{blocker}</p>}
          {phase === 'sending' && (
            <p className="cv-muted" role="status">
              Sending…
            </p>
          )}
          {text && (phase === 'failed' || phase === 'no_response') && (
            <div className="cv-send-phone__failure" role="alert">
              <p>{text.message}</p>
              {text.supportCode && <p className="cv-muted">{text.supportCode}</p>}
            </div>
          )}
          <div className="setup-row cv-send-phone__buttons">
            <button type="button" className="cv-button" onClick={() => close(phase === 'no_response')}>
              Cancel
            </button>
            {phase === 'no_response' ? (
              <button ref={retryButton} type="button" className="cv-button cv-primary" disabled={!ready} onClick={() => void send.send()}>
                Retry
              </button>
            ) : (
              <button type="button" className="cv-button cv-primary" disabled={!canSend} onClick={() => void send.send()}>
                Send
              </button>
            )}
          </div>
        </div>
      )}
    </span>
  );
}
