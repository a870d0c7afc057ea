// The six-digit comparison code, and the prompt that asks to compare it with
// the phone's before pairing.
import { Row } from '../../../shared/ui/controls';
import { PhoneGlyph, Spinner } from './companionGlyphs';
import { formatPairingCode } from './pairingView';

export function PairingCodeDisplay({ code }: { code: string }) {
  const [first, second] = formatPairingCode(code).split(' ');
  return (
    <span className="cv-pairing-code">
      <span>{first}</span>
      <span className="cv-pairing-code-divider" aria-hidden="true" />
      <span className="cv-companion-reader-only"> </span>
      <span>{second}</span>
    </span>
  );
}

export interface PairingCodePromptProps {
  code: string | null;
  waiting: boolean;
  onPair: () => void;
  onCancel: () => void;
  cancelPending: boolean;
  desktop: boolean;
}

export function PairingCodePrompt({ code, waiting, onPair, onCancel, cancelPending, desktop }: PairingCodePromptProps) {
  const disabled = !desktop || cancelPending;
  return (
    <Row
      label="Check that your iPhone shows this code"
      glyph={<PhoneGlyph />}
      hint={
        <>
          {code && <PairingCodeDisplay code={code} />}
          <span className="cv-pairing-code-hint">If it matches, choose Pair here and on your iPhone.</span>
        </>
      }
    >
      <div className="cv-pairing-code-controls">
        {waiting ? (
          <span className="cv-pairing-waiting">
            <Spinner />
            Waiting for your iPhone…
          </span>
        ) : (
          <button type="button" className="cv-button cv-button-primary" disabled={disabled} onClick={onPair}>
            Pair
          </button>
        )}
        <button type="button" className="cv-button cv-companion-outline" disabled={disabled} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Row>
  );
}
