// Transcription: the dictation key and its clean-up switch. Speech runs only in
// the desktop application.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { inDesktopShell } from '../../ipc';
import { defaultDictationKey, preferences, type DictationKey } from '../../data/preferences';
import { INTERVIEW_WORKSPACE } from '../../app/buildFlags';
import { Group, Row, SwitchRow } from './controls';
import { SpeechModelRows } from './SpeechModelRows';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';

const MODIFIERS = new Set(['AltLeft', 'AltRight', 'ControlLeft', 'ControlRight', 'MetaLeft', 'MetaRight', 'ShiftLeft', 'ShiftRight']);

const MODIFIER_NAMES: Record<string, string> = {
  AltLeft: 'Left Alt',
  AltRight: 'Right Alt',
  ControlLeft: 'Left Ctrl',
  ControlRight: 'Right Ctrl',
  MetaLeft: 'Left Super',
  MetaRight: 'Right Super',
  ShiftLeft: 'Left Shift',
  ShiftRight: 'Right Shift',
};

const keyName = (code: string) => MODIFIER_NAMES[code] ?? code.replace(/^Key/, '').replace(/^Digit/, '');

export function describeDictationKey(key: DictationKey): string {
  if (key.kind === 'modifier') return keyName(key.code);
  const parts = [key.ctrl && 'Ctrl', key.alt && 'Alt', key.shift && 'Shift', key.meta && 'Super', keyName(key.code)];
  return parts.filter(Boolean).join('+');
}

/** The key a press stands for: a lone modifier on release, or a key with the modifiers held. */
export function captureDictationKey(event: Pick<KeyboardEvent, 'type' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): DictationKey | null {
  if (MODIFIERS.has(event.code)) return event.type === 'keyup' ? { kind: 'modifier', code: event.code } : null;
  if (event.type !== 'keydown' || !event.code) return null;
  return { kind: 'combo', code: event.code, ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey };
}

export function TranscriptionSection({ notify }: { notify: (message: string) => void }) {
  const desktop = inDesktopShell();
  const [key, setKey] = useState<DictationKey | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [cleanup, setCleanup] = useState(true);

  useEffect(() => {
    if (!desktop) return;
    preferences.loadDictationKey().then(setKey, () => setKey(defaultDictationKey()));
    preferences.loadDictationCleanup().then(setCleanup, () => {});
  }, [desktop]);

  if (!desktop) {
    return (
      <Group title="Desktop app only">
        <p className="cv-settings-note">Audio transcription is only available in the desktop app.</p>
      </Group>
    );
  }

  const capture = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!capturing) return;
    // Escape with nothing held gives the capture up instead of becoming the key.
    if (event.type === 'keydown' && event.code === 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      setCapturing(false);
      return;
    }
    event.preventDefault();
    const next = captureDictationKey(event);
    if (!next) return;
    setCapturing(false);
    const previous = key;
    setKey(next);
    preferences.saveDictationKey(next).catch(() => {
      setKey(previous);
      notify(SAVE_FAILED_MESSAGE);
    });
  };

  // Clean-up needs a downloaded local model; none can be downloaded on this computer yet, so it stays off.
  const cleanupAvailable = false;
  return (
    <>
      <p className="cv-settings-intro">Speech-to-text runs on this computer. Download only what you use.</p>
      <Group title="Speech models">
        <SpeechModelRows interviewWorkspace={INTERVIEW_WORKSPACE} />
      </Group>
      <Group title="Dictation">
        <Row label="Dictation key">
          <div className="cv-key-capture">
            <button
              type="button"
              aria-pressed={capturing}
              onClick={() => setCapturing((c) => !c)}
              onKeyDown={capture}
              onKeyUp={capture}
              onBlur={() => setCapturing(false)}
            >
              {capturing ? 'Press a key…' : key ? describeDictationKey(key) : ''}
            </button>
            <button
              type="button"
              onClick={() => {
                const previous = key;
                setKey(defaultDictationKey());
                preferences.resetDictationKey().catch(() => {
                  setKey(previous);
                  notify(SAVE_FAILED_MESSAGE);
                });
              }}
            >
              Reset
            </button>
          </div>
        </Row>
        <SwitchRow
          label="Clean up dictation"
          hint={
            cleanupAvailable
              ? 'Uses local AI to remove filler words, repeated words, and false starts, and fix punctuation and capitalization.'
              : 'To use cleanup, download an AI model and turn on Local AI in Settings › AI Assistant. Dictation works without cleanup.'
          }
          checked={cleanup}
          disabled={!cleanupAvailable}
          onChange={(on) => {
            setCleanup(on);
            preferences.saveDictationCleanup(on).catch(() => {
              setCleanup(!on);
              notify(SAVE_FAILED_MESSAGE);
            });
          }}
        />
      </Group>
    </>
  );
}
