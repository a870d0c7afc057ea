// What the AI setup shows at each step: its title, its text and its buttons.
import type { ReactNode } from 'react';
import type { ActiveDownload } from './downloadState';
import { combinedProgress, type InstallTarget } from './installTarget';
import { type AiGenerationStatus, NO_MODEL_SERVER } from '../../shared/modelCommands';
import { sizeText } from './modelRows';
import type { SetupErrorKind, SetupStep } from './useAiSetup';

export interface StepViewProps {
  step: SetupStep;
  target: InstallTarget | null;
  snapshot: InstallTarget | null;
  activeDownload: ActiveDownload | null;
  aiStatus: AiGenerationStatus | null;
  slow: boolean;
  onDownload: () => void;
  onCancel: () => void;
  onRetry: () => void;
  onDone: () => void;
  onClose: () => void;
  /** Opens the models folder in the file manager. */
  onOpenFolder: () => void;
  /** Looks again for a file put in place by hand. */
  onRecheck: () => void;
  /** Why the folder could not be opened, if it could not. */
  folderNote: string | null;
}

export interface StepContent {
  title: string;
  body: ReactNode;
  buttons: ReactNode;
}

const ON_YOUR_COMPUTER = 'Corvane drafts summaries and write-up sections on your computer. The text stays on your computer.';

const ERROR_TITLES: Record<SetupErrorKind, string> = {
  download: 'The download didn’t finish',
  stopped: 'The download didn’t finish',
  'model-check': 'Couldn’t load your models',
  engine: 'The local engine didn’t start',
};

function errorText(kind: SetupErrorKind, proxyText?: string): string {
  if (kind === 'stopped') return 'Try again to pick up where it left off.';
  if (kind === 'download') return proxyText ?? 'Check your connection and try again.';
  if (kind === 'model-check') return 'The engine started, but reading your model list failed. Try again.';
  return 'The AI engine failed to start. Try again, or check Settings › AI Assistant.';
}

function Button({ label, primary, onClick }: { label: string; primary?: boolean; onClick: () => void }) {
  return (
    <button type="button" className={primary ? 'cv-button cv-button-primary' : 'cv-button'} onClick={onClick}>
      {label}
    </button>
  );
}

function Progress({ value, label }: { value: number; label: string }) {
  return (
    <div className="cv-ai-setup-progress">
      <progress max={100} value={value} aria-label="Setup progress" />
      <span>{label}</span>
    </div>
  );
}

function downloadLabel(download: ActiveDownload | null, percent: number): string {
  if (download?.isVerifying) return 'Checking file…';
  return `${download?.isResuming ? 'Resuming ' : ''}${percent}% ${download?.speed ?? ''}`.trimEnd();
}

export function stepContent(props: StepViewProps): StepContent {
  const { step, onClose } = props;
  const skip = <Button label="Skip for now" onClick={onClose} />;
  switch (step.step) {
    case 'preparing':
      return {
        title: 'Setting up…',
        body: (
          <p>
            {props.slow
              ? 'Preparing the AI engine. The first start after an install or update can take up to a minute.'
              : 'Starting the local engine and checking your model.'}
          </p>
        ),
        buttons: skip,
      };
    case 'needs-model': {
      const target = props.target;
      const line = target?.displayName
        ? `${target.displayName} · ${sizeText(target.baseMb + target.adapterMb)}`
        : "The AI drafting model isn't installed yet.";
      return {
        title: 'Download the AI model',
        body: (
          <>
            <p>{ON_YOUR_COMPUTER} It’s a one-time download.</p>
            <p className="cv-ai-setup-model">{line}</p>
          </>
        ),
        buttons: (
          <>
            {skip}
            <Button label="Download" primary onClick={props.onDownload} />
          </>
        ),
      };
    }
    case 'downloading': {
      const download = props.activeDownload;
      const weights = props.snapshot ?? props.target;
      const percent = weights ? (combinedProgress(weights, download?.progress ?? 0, props.aiStatus) ?? 0) : 0;
      return {
        title: 'Downloading the AI model',
        body: (
          <>
            <p>{ON_YOUR_COMPUTER}</p>
            <Progress value={download?.isVerifying ? 100 : percent} label={downloadLabel(download, percent)} />
          </>
        ),
        buttons: download?.isVerifying ? null : <Button label="Cancel" onClick={props.onCancel} />,
      };
    }
    case 'finishing': {
      const weights = props.snapshot ?? props.target;
      const percent = weights ? (combinedProgress(weights, null, props.aiStatus) ?? 0) : 0;
      return {
        title: 'Finishing setup',
        body: (
          <>
            <p>{ON_YOUR_COMPUTER}</p>
            <Progress value={percent} label={`${percent}%`} />
          </>
        ),
        buttons: <Button label="Close" onClick={onClose} />,
      };
    }
    case 'place-file':
      return {
        title: 'Add the AI model file',
        body: (
          <>
            <p>{NO_MODEL_SERVER} Corvane drafts summaries and write-up sections on your computer, from a model file you copy there once.</p>
            <p className="cv-ai-setup-place">
              Copy the file <code>{step.file}</code> into <code>{step.folder}</code>, then come back here: Corvane finds it there.
            </p>
            {step.problem && (
              <p className="cv-ai-setup-problem" role="alert">
                {step.problem}
              </p>
            )}
            {props.folderNote && <p role="alert">{props.folderNote}</p>}
          </>
        ),
        buttons: (
          <>
            {skip}
            <Button label="Check again" onClick={props.onRecheck} />
            <Button label="Open models folder" primary onClick={props.onOpenFolder} />
          </>
        ),
      };
    case 'blocked':
      return {
        title: 'AI can’t draft yet',
        body: <p>{step.reason}</p>,
        buttons: (
          <>
            <Button label="Close" onClick={onClose} />
            <Button label="Check again" primary onClick={props.onRetry} />
          </>
        ),
      };
    case 'ready':
      return {
        title: 'You’re all set!',
        body: <p>AI features are ready. Look for the sparkle icon to start drafting with AI.</p>,
        buttons: (
          <>
            <Button label="Not now" onClick={onClose} />
            <Button label="Done" primary onClick={props.onDone} />
          </>
        ),
      };
    case 'error': {
      const again = step.kind === 'download' || step.kind === 'stopped' ? 'Try again' : 'Retry';
      return {
        title: ERROR_TITLES[step.kind],
        body: <p>{errorText(step.kind, step.proxyText)}</p>,
        buttons: (
          <>
            {skip}
            <Button label={again} primary onClick={props.onRetry} />
          </>
        ),
      };
    }
  }
}
