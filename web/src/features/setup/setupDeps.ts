// What the setup reads and writes, and how a method's saved defaults fill
// the fields the observer has not touched.
import { preferences as defaultPreferences, type AppSettings } from '../../data/preferences';
import { storage } from '../../data/storage';
import { definitionLibrary as defaultDefinitions, type DefinitionLibrary } from '../../domain/setup/behaviorDefinitions';
import { defaultFieldsOf, defaultsFor, type DefaultField, type PastSession, type SetupForm, type SetupMethod } from '../../domain/setup/setupLogic';
import { saveTemplate as defaultSaveTemplate, listTemplates as defaultListTemplates, type SessionTemplate } from '../../domain/setup/templates';
import { loadPassphrase } from '../sharing';

export interface SetupDeps {
  loadSettings: () => Promise<AppSettings>;
  updateSettings: (changes: Partial<AppSettings>) => Promise<unknown>;
  listStudents: () => Promise<{ id: string; name: string }[]>;
  createStudent: (name: string) => Promise<string>;
  studentSessions: (studentId: string) => Promise<PastSession[]>;
  listTemplates: () => Promise<SessionTemplate[]>;
  saveTemplate: (template: Omit<SessionTemplate, 'id'> & { id?: string }) => Promise<string>;
  definitions: DefinitionLibrary;
  passphrase: () => Promise<string>;
}

export const realDeps: SetupDeps = {
  loadSettings: () => defaultPreferences.loadSettings(),
  updateSettings: (changes) => defaultPreferences.updateSettings(changes),
  listStudents: async () => (await storage.students.list()) as { id: string; name: string }[],
  createStudent: async (name) => String(await storage.students.save({ name })),
  studentSessions: async (id) => (await storage.students.sessions(id)) as unknown as PastSession[],
  listTemplates: defaultListTemplates,
  saveTemplate: defaultSaveTemplate,
  definitions: defaultDefinitions,
  passphrase: () => loadPassphrase({ get: async <T,>(key: string) => (await storage.get(key)) as T | null }),
};

/** The method's defaults laid over the fields the observer has not touched. */
export function withDefaults(form: SetupForm, method: SetupMethod, saved: Record<string, Record<string, unknown>> | undefined, touched: Set<string>): SetupForm {
  const d = defaultsFor(method, saved);
  const next = { ...form };
  const fill = <K extends keyof SetupForm>(field: K, value: SetupForm[K]) => {
    if (!touched.has(field)) next[field] = value;
  };
  fill('length', String(d.sessionLengthMin));
  fill('continuous', d.continuous);
  fill('interval', String(d.intervalSizeSec));
  fill('promptEachInterval', d.promptEachInterval);
  fill('signalEnabled', d.signalEnabled);
  fill('peerEnabled', d.peerEnabled);
  fill('peerEveryN', d.peerEveryN);
  fill('trackActivity', d.trackActivity);
  return next;
}

/** The method's own fields of the form, as its saved defaults. */
export function defaultsToSave(form: SetupForm, method: SetupMethod): Record<string, unknown> {
  const values: Record<DefaultField, unknown> = {
    sessionLengthMin: Number(form.length) || 0,
    continuous: form.continuous,
    intervalSizeSec: Number(form.interval) || 0,
    promptEachInterval: form.promptEachInterval,
    signalEnabled: form.signalEnabled,
    peerEnabled: form.peerEnabled,
    peerEveryN: form.peerEveryN,
    trackActivity: form.trackActivity,
  };
  const saved: Record<string, unknown> = {};
  for (const field of defaultFieldsOf(method)) saved[field] = values[field];
  return saved;
}
