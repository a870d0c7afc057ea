// The IOA button of the setup's footer: it opens the agreement code panel,
// which makes a code from this setup or takes one pasted from a colleague.
import { useState } from 'react';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { applySetup, type SetupForm } from '../../domain/setup/setupLogic';
import { generateSessionCode, joinWithCode } from '../sharing';
import AgreementCodePanel, { agreementButtonText } from './AgreementCodePanel';

export function AgreementCodeButton({ form, setForm, config, passphrase }: {
  form: SetupForm;
  setForm: React.Dispatch<React.SetStateAction<SetupForm>>;
  config: () => SessionConfig;
  passphrase: () => Promise<string>;
}) {
  const [codePanelOpen, setCodePanelOpen] = useState(false);
  const [codeError, setCodeError] = useState<string | null>(null);
  const generateCode = async () => {
    setCodeError(null);
    try {
      const c = config();
      const code = await generateSessionCode(
        { method: c.method, behaviors: c.behaviors, intervalSec: c.intervalSec, totalMin: c.totalMin, peerEnabled: c.peerEnabled, peerEveryN: c.peerEveryN },
        { passphrase: await passphrase() },
      );
      setForm((f) => ({ ...f, sessionCode: code }));
    } catch (error) {
      setCodeError(error instanceof Error ? error.message : String(error));
    }
  };
  const enterCode = async (pasted: string): Promise<boolean> => {
    setCodeError(null);
    try {
      const joined = await joinWithCode({ method: form.method, behaviors: [] as unknown[], sessionCode: null }, pasted, { passphrase: await passphrase() });
      setForm((f) => ({ ...applySetup(f, joined as Parameters<typeof applySetup>[1], { template: false }), sessionCode: joined.sessionCode ?? null }));
      return true;
    } catch (error) {
      setCodeError(error instanceof Error ? error.message : String(error));
      return false;
    }
  };
  return (
    <span className="setup-ioa">
      <button type="button" className="cv-button setup-ioa-button" aria-expanded={codePanelOpen} onClick={() => (setCodeError(null), setCodePanelOpen((o) => !o))}>
        {agreementButtonText(form.sessionCode)}
      </button>
      {codePanelOpen && (
        <AgreementCodePanel
          code={form.sessionCode}
          canGenerate={form.behaviors.some((b) => b.name.trim() !== '')}
          error={codeError}
          onGenerate={generateCode}
          onApply={enterCode}
          onClose={() => (setCodeError(null), setCodePanelOpen(false))}
        />
      )}
    </span>
  );
}
