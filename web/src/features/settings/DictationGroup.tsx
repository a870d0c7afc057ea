// Settings › Transcription › Dictation: the dictation key and the clean-up switch.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { defaultDictationKey, preferences, type DictationKey } from '../../data/preferences';
import {
  describeDictationKey,
  dictationPlatform,
  KEY_REJECTION_TEXT,
  KEY_WARNING_TEXT,
  localCleanupModel,
  recordShortcutKey,
  setRecordingShortcut,
  START_RECORDING,
  validateDictationKey,
  DICTATION_SETTINGS_CHANGED,
} from '../dictation';
import { Group, Row, SwitchRow } from '../../shared/ui/controls';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';

export const DICTATION_KEY_HINT = 'In a text field, tap to start and tap again to stop, or hold while speaking and release to stop. Press Esc to cancel.';
const CLEANUP_HINT = 'Uses local AI to remove filler words, repeated words, and false starts, and fix punctuation and capitalization.';
const CLEANUP_UNAVAILABLE_HINT = 'To use cleanup, download an AI model and turn on Local AI in Settings › AI Assistant. Dictation works without cleanup.';

const sameKey = (a: DictationKey, b: DictationKey) => JSON.stringify(a) === JSON.stringify(b);

function useDictationSettings() {
  const [key, setKey] = useState<DictationKey | null>(null);
  const [cleanup, setCleanup] = useState<boolean | null>(null);
  const [aiReady, setAiReady] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => {
      preferences.loadDictationKey().then((k) => live && setKey(k), () => live && setKey(defaultDictationKey()));
      preferences.loadDictationCleanup().then((on) => live && setCleanup(on), () => live && setCleanup(true));
    };
    load();
    localCleanupModel.ready().then(
      (state) => live && setAiReady(state.enabled && state.model !== null && state.available),
      () => live && setAiReady(false),
    );
    window.addEventListener(DICTATION_SETTINGS_CHANGED, load);
    return () => {
      live = false;
      window.removeEventListener(DICTATION_SETTINGS_CHANGED, load);
    };
  }, []);
  return { key, setKey, cleanup, setCleanup, aiReady };
}

/** The dictation key's name as the user sees it, kept current; null until it has loaded. */
export function useDictationKeyName(desktop: boolean): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    const load = () => preferences.loadDictationKey().then((key) => live && setName(describeDictationKey(key, dictationPlatform())), () => {});
    load();
    window.addEventListener(DICTATION_SETTINGS_CHANGED, load);
    return () => {
      live = false;
      window.removeEventListener(DICTATION_SETTINGS_CHANGED, load);
    };
  }, [desktop]);
  return name;
}

export function DictationGroup({ notify, recordRequest = 0 }: { notify: (message: string) => void; recordRequest?: number }) {
  const { key, setKey, cleanup, setCleanup, aiReady } = useDictationSettings();
  const [recording, setRecording] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const state = useRef(START_RECORDING);
  const button = useRef<HTMLButtonElement>(null);
  const platform = dictationPlatform();

  const record = (on: boolean) => {
    state.current = START_RECORDING;
    setRecordingShortcut(on);
    setRecording(on);
  };
  useEffect(() => () => setRecordingShortcut(false), []);
  useEffect(() => {
    if (recordRequest === 0 || !button.current) return;
    button.current.scrollIntoView?.({ block: 'center' });
    button.current.focus();
    record(true);
  }, [recordRequest]);

  if (key === null || cleanup === null || aiReady === null) return null;

  const save = (next: DictationKey, previous: DictationKey, write: () => Promise<void>) => {
    setKey(next);
    write().catch(() => {
      setKey(previous);
      notify(SAVE_FAILED_MESSAGE);
    });
  };

  const onKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.type === 'keydown' && event.code === 'Escape') {
      record(false);
      return;
    }
    const step = recordShortcutKey(state.current, event);
    state.current = step.state;
    if (!step.proposal) return;
    const verdict = validateDictationKey(step.proposal, platform);
    if (!verdict.accepted) {
      setNote(KEY_REJECTION_TEXT[verdict.reason]);
      return;
    }
    record(false);
    setNote(verdict.warning ? KEY_WARNING_TEXT[verdict.warning] : null);
    const proposal = step.proposal;
    save(proposal, key, () => preferences.saveDictationKey(proposal));
  };

  const fallback = defaultDictationKey(platform === 'macos');
  const cleanupUsable = aiReady;
  return (
    <Group title="Dictation">
      <Row label="Dictation key" hint={DICTATION_KEY_HINT}>
        <div className="cv-key-capture">
          <button
            ref={button}
            type="button"
            className="cv-button"
            aria-pressed={recording}
            onClick={() => record(!recording)}
            onKeyDown={onKey}
            onKeyUp={onKey}
            onBlur={() => recording && record(false)}
          >
            {recording ? 'Press shortcut' : describeDictationKey(key, platform)}
          </button>
          {!sameKey(key, fallback) && (
            <button
              type="button"
              className="cv-button"
              aria-label="Reset dictation key to default"
              onClick={() => {
                setNote(null);
                save(fallback, key, () => preferences.resetDictationKey());
              }}
            >
              Reset
            </button>
          )}
        </div>
        <p className="cv-settings-note" role="status" hidden={note === null}>
          {note}
        </p>
      </Row>
      <SwitchRow
        label="Clean up dictation"
        hint={cleanupUsable ? CLEANUP_HINT : CLEANUP_UNAVAILABLE_HINT}
        checked={cleanupUsable && cleanup}
        disabled={!cleanupUsable}
        onChange={(on) => {
          setCleanup(on);
          preferences.saveDictationCleanup(on).catch(() => {
            setCleanup(!on);
            notify(SAVE_FAILED_MESSAGE);
          });
        }}
      />
    </Group>
  );
}
