// The setup's agreement code controls: Observer A makes a code and reads its
// reference aloud; Observer B pastes A's code to copy A's setup.
import { useEffect, useId, useRef, useState } from 'react';
import { sessionCodeReference } from '../sharing';

export interface AgreementCodePanelProps {
  /** The code the setup holds, if any. */
  code: string | null;
  /** A code needs at least one named behaviour to carry. */
  canGenerate: boolean;
  error: string | null;
  onGenerate: () => Promise<void>;
  /** Reads the pasted text; resolves true when the setup took it. */
  onApply: (pasted: string) => Promise<boolean>;
  onClose: () => void;
}

/** The footer button that opens the panel; it says when the setup holds a code. */
export const agreementButtonText = (code: string | null) => (code ? 'IOA · active' : 'IOA');

async function copyText(text: string, field: HTMLInputElement | null) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Where the page may not write the clipboard directly, copying the selected field still works.
    field?.select();
    document.execCommand('copy');
  }
}

export default function AgreementCodePanel({ code, canGenerate, error, onGenerate, onApply, onClose }: AgreementCodePanelProps) {
  const [joining, setJoining] = useState(false);
  const [pasted, setPasted] = useState('');
  const codeField = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const fieldId = useId();
  useEffect(() => {
    panel.current?.querySelector<HTMLElement>('button:not(:disabled), input')?.focus();
  }, []);

  const apply = async () => {
    if (pasted.trim() === '') return;
    if (await onApply(pasted)) {
      setPasted('');
      setJoining(false);
    }
  };

  return (
    <div
      ref={panel}
      className="setup-popover setup-ioa-panel"
      role="dialog"
      aria-label="Interobserver agreement"
      onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onClose())}
    >
      {code ? (
        <>
          <span className="setup-label">Share with Observer B</span>
          <span className="setup-ioa-ref">Ref: {sessionCodeReference(code)}</span>
          <div className="setup-row">
            <input ref={codeField} className="setup-input setup-ioa-code" readOnly value={code} aria-label="IOA code" onClick={(e) => e.currentTarget.select()} onFocus={(e) => e.currentTarget.select()} />
            <button type="button" className="cv-button" onClick={() => void copyText(code, codeField.current)}>
              Copy
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="setup-row">
            <button type="button" className="cv-button" disabled={!canGenerate} onClick={() => void onGenerate()}>
              Generate IOA code
            </button>
            {!joining && (
              <button type="button" className="cv-button" onClick={() => setJoining(true)}>
                Join as Observer B
              </button>
            )}
          </div>
          {joining && (
            <div className="setup-field">
              <label className="setup-label" htmlFor={fieldId}>
                Enter IOA code (Observer B)
              </label>
              <div className="setup-row">
                <input
                  id={fieldId}
                  autoFocus
                  className="setup-input setup-ioa-code"
                  value={pasted}
                  placeholder="Paste CV-... code here"
                  onChange={(e) => setPasted(e.target.value)}
                  onKeyDown={(e) => e.key === 'Enter' && void apply()}
                />
                <button type="button" className="cv-button" disabled={pasted.trim() === ''} onClick={() => void apply()}>
                  Apply
                </button>
              </div>
            </div>
          )}
        </>
      )}
      {error && (
        <p className="setup-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
