// AI Assistant: the local AI switch. The form is saved half a second after the
// last change, and rebuilt when the stored settings change elsewhere.
import { useEffect, useRef, useState } from 'react';
import { preferences, type LlmSettings } from '../../data/preferences';
import { Group, SwitchRow } from './controls';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';
import { appLog } from '../telemetry/appLog';
import { inDesktopShell } from '../../ipc';
import { ModelsSection } from '../models';

export const LLM_SAVE_DELAY_MS = 500;

const validForm = (form: { enabled: unknown; model: unknown }) => typeof form.enabled === 'boolean' && typeof form.model === 'string';

export function AiSection({ notify }: { notify: (message: string) => void }) {
  const [form, setForm] = useState<Pick<LlmSettings, 'enabled' | 'model'> | null>(null);
  const [flagForReview, setFlagForReview] = useState(false);
  const dirty = useRef(false);

  useEffect(() => {
    let live = true;
    const read = () => {
      preferences.loadLLMSettings().then(
        (stored) => {
          // A change being typed is not overwritten; the stored values win only on a clean form.
          if (live && !dirty.current) setForm({ enabled: stored.enabled === true, model: String(stored.model ?? '') });
        },
        (error: unknown) => appLog.error('[settings] could not read the local AI settings:', error),
      );
    };
    read();
    preferences.loadFlagForReview().then((on) => live && setFlagForReview(on), () => {});
    window.addEventListener('cv:llm-settings-changed', read);
    return () => {
      live = false;
      window.removeEventListener('cv:llm-settings-changed', read);
    };
  }, []);

  useEffect(() => {
    if (!form || !dirty.current || !validForm(form)) return;
    const timer = setTimeout(() => {
      dirty.current = false;
      preferences.saveLLMSettings({ enabled: form.enabled, model: form.model }).catch((error: unknown) => {
        appLog.error('[settings] could not save the local AI settings:', error);
        notify(SAVE_FAILED_MESSAGE);
      });
    }, LLM_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [form, notify]);

  if (!form) return null;
  return (
    <>
      <p className="cv-settings-intro">Drafts session summaries and write-up sections on this computer.</p>
      <Group>
        <SwitchRow
          label={form.enabled ? 'Local AI' : 'AI is off'}
          checked={form.enabled}
          onChange={(enabled) => {
            dirty.current = true;
            setForm((f) => (f ? { ...f, enabled } : f));
          }}
        />
      </Group>
      {form.enabled && inDesktopShell() && (
        <ModelsSection
          activeModel={form.model}
          onSelectModel={(model) => {
            dirty.current = true;
            setForm((f) => (f ? { ...f, model } : f));
          }}
        />
      )}
      {form.enabled && (
        <Group title="Experimental features">
          <SwitchRow
            label="Flag passages for review"
            hint="Highlight AI-written passages when the information used to draft them changes."
            checked={flagForReview}
            onChange={(on) => {
              setFlagForReview(on);
              preferences.saveFlagForReview(on).catch(() => {
                setFlagForReview(!on);
                notify(SAVE_FAILED_MESSAGE);
              });
            }}
          />
        </Group>
      )}
    </>
  );
}
