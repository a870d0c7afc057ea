// Transcription: the dictation key and its clean-up switch. Speech runs only in
// the desktop application.
import { inDesktopShell } from '../../ipc';
import { DictationGroup } from './DictationGroup';
import { Group } from './controls';

export function TranscriptionSection({ notify }: { notify: (message: string) => void }) {
  if (!inDesktopShell()) {
    return (
      <Group title="Desktop app only">
        <p className="cv-settings-note">Audio transcription is only available in the desktop app.</p>
      </Group>
    );
  }
  return (
    <>
      <p className="cv-settings-intro">Speech-to-text runs on this computer. Download only what you use.</p>
      <DictationGroup notify={notify} />
    </>
  );
}
