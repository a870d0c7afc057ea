// Transcription: the speech models, the dictation key and its clean-up
// switch. Speech runs only in the desktop application.
import { useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { INTERVIEW_WORKSPACE } from '../../shared/buildFlags';
import { DictationGroup, useDictationKeyName } from './DictationGroup';
import { Group } from '../../shared/ui/controls';
import { SpeechModelRows } from './SpeechModelRows';

export function TranscriptionSection({ notify }: { notify: (message: string) => void }) {
  const desktop = inDesktopShell();
  const keyName = useDictationKeyName(desktop);
  // Each press of "Change" beside the voice model asks the key button to record.
  const [recordRequest, setRecordRequest] = useState(0);
  if (!desktop) {
    return (
      <Group title="Desktop app only">
        <p className="cv-settings-note">Audio transcription is only available in the desktop app.</p>
      </Group>
    );
  }
  return (
    <>
      <p className="cv-settings-intro">Speech-to-text runs on this computer. Download only what you use.</p>
      <Group title="Speech models">
        <SpeechModelRows
          interviewWorkspace={INTERVIEW_WORKSPACE}
          dictationKey={keyName ? { name: keyName, change: () => setRecordRequest((n) => n + 1) } : null}
        />
      </Group>
      <DictationGroup notify={notify} recordRequest={recordRequest} />
    </>
  );
}
