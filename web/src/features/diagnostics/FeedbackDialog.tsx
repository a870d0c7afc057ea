// The Send Feedback dialog: a kind, a text, an optional reply address and an
// optional diagnostics bundle that the user reads in full before sending.
import * as Dialog from '@radix-ui/react-dialog';
import { useId, useRef, useState } from 'react';
import { useToast } from '../../shared/toasts';
import { captureEvent } from '../../shared/telemetry/analytics';
import { gatherDiagnostics, nothingCollected, renderBundleText, type DiagnosticsBundle, type DiagnosticsSources } from './diagnosticsBundle';
import {
  buildSubmission,
  FEEDBACK_KINDS,
  FEEDBACK_URL,
  MAX_FEEDBACK_LENGTH,
  mayContainPersonalInformation,
  sendFeedback,
  submitAddress,
  type FeedbackKind,
} from './feedback';
import '../settings/settings.css';
import './feedback.css';

export const PERSONAL_INFORMATION_WARNING =
  'Your feedback may contain personal information. Please remove any student names or identifiers before submitting.';
export const NOT_CONFIGURED_NOTICE =
  'This copy of Corvane has no feedback address set up, so feedback cannot be sent from here. Nothing you enter leaves this computer.';

export interface FeedbackDialogProps {
  currentScreen: string | null;
  externalOpen: boolean;
  onClose: () => void;
  /** Where diagnostics come from and where feedback goes; the page's own unless a test gives its own. */
  sources?: DiagnosticsSources;
  feedbackAddress?: string;
  post?: typeof fetch;
}

interface Attachment {
  bundle: DiagnosticsBundle;
  preview: string;
}

export default function FeedbackDialog({
  currentScreen,
  externalOpen,
  onClose,
  sources,
  feedbackAddress = FEEDBACK_URL,
  post,
}: FeedbackDialogProps) {
  const toast = useToast();
  const [kind, setKind] = useState<FeedbackKind>('general');
  const [text, setText] = useState('');
  const [email, setEmail] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [sending, setSending] = useState(false);
  const [attachment, setAttachment] = useState<Attachment | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [reviewed, setReviewed] = useState(false);
  const gathering = useRef(0);
  const textId = useId();
  const emailId = useId();
  const noteId = useId();
  const configured = submitAddress(feedbackAddress) !== null;

  const reset = () => {
    setKind('general');
    setText('');
    setEmail('');
    setConfirmed(false);
    setSending(false);
    setAttachment(null);
    setPreparing(false);
    setPreviewOpen(false);
    setReviewed(false);
    gathering.current += 1;
  };

  const close = () => {
    reset();
    onClose();
  };

  const onDiagnosticsChange = async (checked: boolean) => {
    setPreviewOpen(false);
    setReviewed(false);
    if (!checked) {
      setAttachment(null);
      return;
    }
    const mine = ++gathering.current;
    setPreparing(true);
    const bundle = await gatherDiagnostics(sources);
    if (mine !== gathering.current) return;
    setPreparing(false);
    if (nothingCollected(bundle)) {
      toast("Couldn't gather diagnostics: nothing was collected");
      return;
    }
    setAttachment({ bundle, preview: renderBundleText(bundle) });
  };

  const togglePreview = () => {
    setPreviewOpen((open) => !open);
    setReviewed(true);
  };

  const checked = attachment !== null || preparing;
  const warn = mayContainPersonalInformation(attachment ? `${text}\n${attachment.preview}` : text);
  const canSend = configured && text.trim() !== '' && confirmed && !sending && !preparing && (attachment === null || reviewed);
  const placeholder = FEEDBACK_KINDS.find((k) => k.value === kind)!.placeholder;

  const send = async () => {
    if (!canSend) return;
    setSending(true);
    const submission = buildSubmission({ kind, text, email, screen: currentScreen, diagnostics: attachment?.bundle ?? null });
    const result = await sendFeedback(submission, feedbackAddress, post);
    if (result === 'sent') {
      captureEvent('feedback_submitted', { type: kind });
      toast('Feedback sent. Thank you.', 2000);
      close();
      return;
    }
    setSending(false);
    if (result === 'rate-limited') toast('Too many submissions. Try again later.', 2000);
    else if (result === 'failed') toast("Couldn't send feedback. Try again later.", 2000);
  };

  return (
    <Dialog.Root open={externalOpen} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <Dialog.Content
          className="cv-feedback"
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            document.getElementById(textId)?.focus();
          }}
        >
          <Dialog.Title className="cv-feedback-title">Send Feedback</Dialog.Title>
          {!configured && (
            <p className="cv-feedback-notice" role="note">
              {NOT_CONFIGURED_NOTICE}
            </p>
          )}
          <div className="cv-feedback-kinds" role="group" aria-label="Kind of feedback">
            {FEEDBACK_KINDS.map((k) => (
              <button
                key={k.value}
                type="button"
                className="cv-button cv-feedback-kind"
                aria-pressed={k.value === kind}
                onClick={() => setKind(k.value)}
              >
                {k.label}
              </button>
            ))}
          </div>

          <label htmlFor={emailId} className="cv-feedback-label">
            Your email (optional)
          </label>
          <input
            id={emailId}
            type="email"
            className="cv-feedback-input"
            placeholder="you@example.com"
            value={email}
            aria-describedby={noteId}
            onChange={(event) => setEmail(event.target.value)}
          />
          <span id={noteId} className="cv-feedback-hint">
            So we can follow up on your feedback.
          </span>

          <textarea
            id={textId}
            className="cv-feedback-input"
            rows={5}
            maxLength={MAX_FEEDBACK_LENGTH}
            aria-label="Feedback"
            placeholder={placeholder}
            value={text}
            onChange={(event) => setText(event.target.value)}
          />

          {warn && (
            <p className="cv-feedback-warning" role="alert">
              {PERSONAL_INFORMATION_WARNING}
            </p>
          )}

          <div className="cv-feedback-diagnostics">
            <label className="cv-feedback-check">
              <input type="checkbox" checked={checked} disabled={preparing} onChange={(event) => void onDiagnosticsChange(event.target.checked)} />
              <span>
                <strong>Include diagnostics</strong>
                <span className="cv-feedback-hint">
                  App and OS version, Local AI state, model and database stats, recent log activity (event types and timestamps, with message
                  text stripped) and Send to Phone support codes. No student names, notes or observations are included.
                </span>
              </span>
            </label>
            {preparing && <p className="cv-feedback-hint" role="status">Preparing diagnostics…</p>}
            {attachment && (
              <>
                <button type="button" className="cv-feedback-review" aria-expanded={previewOpen} onClick={togglePreview}>
                  {previewOpen ? 'Hide details' : "Review what's included"}
                </button>
                {previewOpen && (
                  <pre className="cv-feedback-preview" tabIndex={0} aria-label="Diagnostics to be sent">
                    {attachment.preview}
                  </pre>
                )}
              </>
            )}
          </div>

          <label className="cv-feedback-check">
            <input type="checkbox" checked={confirmed} onChange={(event) => setConfirmed(event.target.checked)} />
            <span>
              {attachment
                ? "I confirm this feedback and the diagnostics I'm attaching contain no student names or identifying information."
                : 'I confirm this feedback does not contain student names or identifying information.'}
            </span>
          </label>

          <div className="cv-feedback-footer">
            {attachment && !reviewed && <span className="cv-feedback-hint">Review the attachment before sending.</span>}
            <Dialog.Close className="cv-button">Cancel</Dialog.Close>
            <button type="button" className="cv-button cv-button-primary" disabled={!canSend} onClick={send}>
              {sending ? 'Sending...' : 'Send Feedback'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
