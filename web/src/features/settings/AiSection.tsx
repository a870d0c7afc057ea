// AI Assistant: the local AI switch with the engine's state, the AI setup,
// the models and the experimental features. The form is saved half a second
// after the last change, and rebuilt when the stored settings change elsewhere.
import { useEffect, useRef, useState } from 'react';
import { preferences, type LlmSettings } from '../../data/preferences';
import { Group, Row, SwitchRow } from '../../shared/ui/controls';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';
import { appLog } from '../../shared/telemetry/appLog';
import { inDesktopShell } from '../../ipc';
import { useEngineStatus } from '../llm';
import { AiSetupWizard, ModelsSection, useModelsFolder } from '../models';
import { AiEngineCard } from './AiEngineCard';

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

  // The engine is started once for this section when AI is on and the engine
  // is found stopped; an engine found running counts as started.
  const engine = useEngineStatus();
  const startNoted = useRef(false);
  const enabled = form?.enabled === true;
  const { phase, start, stop } = engine;
  useEffect(() => {
    if (!inDesktopShell()) return;
    if (phase === 'running') startNoted.current = true;
    else if (enabled && phase === 'stopped' && !startNoted.current) {
      startNoted.current = true;
      void start();
    }
  }, [enabled, phase, start]);

  const [setupOpen, setSetupOpen] = useState(false);
  const folder = useModelsFolder();
  const setupHint =
    folder && !folder.downloads
      ? 'Checks that the model file is in the models folder and that the local AI works.'
      : 'Downloads the drafting model and checks that the local AI works.';

  if (!form) return null;
  const toggle = (on: boolean) => {
    dirty.current = true;
    setForm((f) => (f ? { ...f, enabled: on } : f));
    startNoted.current = true;
    if (on) void start();
    else
      void stop().then((failure) => {
        // AI is off, yet the engine may still run: say so where it is seen.
        if (failure) notify(`The local AI engine didn’t stop (${failure}). Turn AI off again to retry.`);
      });
  };
  return (
    <>
      <p className="cv-settings-intro">Drafts session summaries and write-up sections on this computer.</p>
      <AiEngineCard enabled={form.enabled} model={form.model} engine={engine} onToggle={toggle} />
      {form.enabled && inDesktopShell() && (
        <Group>
          <Row label="AI setup" hint={setupHint}>
            <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
              Set up AI
            </button>
          </Row>
        </Group>
      )}
      {setupOpen && <AiSetupWizard open onClose={() => setSetupOpen(false)} />}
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
