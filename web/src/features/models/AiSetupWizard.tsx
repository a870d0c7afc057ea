// The AI setup: a dialog that takes the practitioner from no model to a
// working local AI. Opened from the AI surfaces; closing it leaves a running
// download going, followed by the download bar.
import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { stepContent, type StepContent } from './AiSetupStepView';
import { DEFAULT_MODEL } from './installTarget';
import { saveSetUpModel } from './installModels';
import { failureText, openModelsFolder } from '../../shared/modelCommands';
import { useAiSetup } from './useAiSetup';
import { useSlowHint } from './useSlowHint';
import '../settings/settings.css';
import './models.css';

export interface AiSetupWizardProps {
  open: boolean;
  onClose: () => void;
}

function SetupDialog({ open, onClose, content }: AiSetupWizardProps & { content: StepContent }) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <Dialog.Content className="cv-confirm cv-ai-setup" aria-describedby={undefined}>
          <Dialog.Title className="cv-confirm-title">{content.title}</Dialog.Title>
          <div className="cv-confirm-message cv-ai-setup-body">{content.body}</div>
          <div className="cv-confirm-actions">{content.buttons}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DesktopSetup({ open, onClose }: AiSetupWizardProps) {
  const setup = useAiSetup(open);
  const slow = useSlowHint(open && setup.step.step === 'preparing');
  const [folderNote, setFolderNote] = useState<string | null>(null);
  const openFolder = () => {
    setFolderNote(null);
    openModelsFolder().catch((error: unknown) => setFolderNote(failureText(error)));
  };
  const done = () => {
    saveSetUpModel(setup.target?.saveName ?? DEFAULT_MODEL).catch((error: unknown) =>
      console.error('[ai-setup] could not store the AI settings:', error),
    );
    onClose();
  };
  const content = stepContent({
    ...setup,
    slow,
    onDownload: () => void setup.download(),
    onCancel: () => void setup.cancel(),
    onRetry: setup.retry,
    onDone: done,
    onClose,
    onOpenFolder: openFolder,
    onRecheck: () => void setup.recheck(),
    folderNote,
  });
  return <SetupDialog open={open} onClose={onClose} content={content} />;
}

const BROWSER_CONTENT: StepContent = {
  title: 'Set up AI features',
  body: <p>AI setup is available in the desktop app. Download it from the website to continue.</p>,
  buttons: null,
};

export function AiSetupWizard({ open, onClose }: AiSetupWizardProps) {
  if (inDesktopShell()) return <DesktopSetup open={open} onClose={onClose} />;
  const content = {
    ...BROWSER_CONTENT,
    buttons: (
      <button type="button" className="cv-button cv-button-primary" onClick={onClose}>
        Close
      </button>
    ),
  };
  return <SetupDialog open={open} onClose={onClose} content={content} />;
}
