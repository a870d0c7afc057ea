// The local AI settings ("prefs:llm") and the engine stop.
import { storage } from '../../data/storage';

export interface LLMSettings {
  enabled: boolean;
  provider: 'llamacpp';
  model: string;
  apiKey: string;
}

export const LLM_SETTINGS_KEY = 'prefs:llm';
export const LLM_SETTINGS_CHANGED = 'cv:llm-settings-changed';

const DEFAULTS: LLMSettings = { enabled: false, provider: 'llamacpp', model: '', apiKey: '' };

const adapter = (real?: boolean) => (real ? storage.realAdapter : storage);

export async function loadLLMSettings({ real = false }: { real?: boolean } = {}): Promise<LLMSettings> {
  const stored = await adapter(real).get(LLM_SETTINGS_KEY);
  const record = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const { ollamaUrl: _dropped, ...members } = record;
  const settings = { ...DEFAULTS, ...members } as LLMSettings;
  if (settings.provider !== 'llamacpp') {
    const migrated: LLMSettings = { ...settings, provider: 'llamacpp', apiKey: '' };
    try {
      await adapter(real).set(LLM_SETTINGS_KEY, migrated);
    } catch (error) {
      console.error('loadLLMSettings: failed to persist provider migration:', error);
    }
    return migrated;
  }
  return settings;
}

export async function saveLLMSettings(settings: LLMSettings, { real = false }: { real?: boolean } = {}): Promise<void> {
  await adapter(real).set(LLM_SETTINGS_KEY, { ...settings, provider: 'llamacpp', apiKey: '' });
  window.dispatchEvent(new Event(LLM_SETTINGS_CHANGED));
}

export { stopSidecar } from './engineCommands';
