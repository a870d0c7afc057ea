// Saved observation setups ("templates"): one settings row per template under
// "configs:" + id. The five built-in templates are written once, the first
// time the list is read, so an observer who deletes one does not get it back.
import { createLibraryStore, type LibraryStore } from '../../data/library';
import { storageRuntime, type Row, type StorageRuntime } from '../../data/runtime';
import { methodLabel, resolveSetupMethod } from '../../data/records/methods';
import type { ConfiguredBehavior, SessionConfig } from '../recording/recordingScreen';

export interface SessionTemplate {
  /** "tpl-" + creation ms, or "builtin-template-" + the built-in id. */
  id: string;
  name: string;
  behaviors: ConfiguredBehavior[];
  method: string;
  peerEnabled: boolean;
  peerEveryN: number | null;
  totalMin: number | null;
  intervalSec: number | null;
  continuous: boolean;
  abcTags?: { antecedents: unknown[]; consequences: unknown[] };
  latencyStimulus?: string;
  promptEachInterval?: boolean;
  /** Built-in templates only: "Academic", "Behavioral" or "Clinical". */
  category?: string;
  [member: string]: unknown;
}

const untimed = (method: string) => method === 'DURATION' || method === 'LATENCY';
const promptable = (method: string) => method === 'PARTIAL_INTERVAL' || method === 'WHOLE_INTERVAL';

const b = (name: string, definition: string): ConfiguredBehavior => ({ name, definition, definitionId: null });

/** The built-in templates, each with operational definitions for its behaviours. */
export const BUILTIN_TEMPLATES: readonly (Row & { id: string })[] = Object.freeze([
  {
    id: 'classroom-engagement',
    name: 'Classroom Engagement',
    category: 'Academic',
    method: 'MOMENTARY_TIME',
    intervalSec: 15,
    totalMin: 20,
    continuous: false,
    peerEnabled: true,
    peerEveryN: 5,
    behaviors: [
      b('Active Engagement', 'The student is actively working on the assigned task: writing, reading aloud, answering, or manipulating task materials.'),
      b('Passive Engagement', 'The student attends to the assigned task without acting on it: listening to the teacher, looking at the board or the materials.'),
      b('Off-Task Motor', 'The student moves in a way unrelated to the task: out of seat without permission, handling objects not needed for the task.'),
      b('Off-Task Verbal', 'The student makes sounds or talks about things unrelated to the task without permission.'),
      b('Off-Task Passive', 'The student is not attending to the task for 3 seconds or more: looking around the room, staring out of the window, head down.'),
    ],
  },
  {
    id: 'disruptive-behavior',
    name: 'Disruptive Behavior',
    category: 'Behavioral',
    method: 'FREQUENCY',
    intervalSec: 15,
    totalMin: 20,
    continuous: false,
    peerEnabled: true,
    peerEveryN: 5,
    behaviors: [
      b('Talking Out', 'The student speaks or calls out without being called on or given permission, loud enough for the teacher or peers to hear.'),
      b('Out of Seat', 'The student’s bottom leaves the seat without permission.'),
      b('Physical Contact', 'The student touches another person or their belongings without permission: hitting, pushing, grabbing or poking.'),
      b('Property Misuse', 'The student uses materials or furniture other than as intended: throwing, tearing, marking or banging them.'),
    ],
  },
  {
    id: 'stereotypy-repetitive',
    name: 'Stereotypy & Repetitive Behavior',
    category: 'Clinical',
    method: 'FREQUENCY',
    intervalSec: 15,
    totalMin: 20,
    continuous: false,
    peerEnabled: false,
    peerEveryN: 5,
    behaviors: [
      b('Motor Stereotypy', 'Repetitive body movement with no apparent purpose: hand flapping, rocking, finger flicking, spinning.'),
      b('Vocal Stereotypy', 'Repetitive sounds, words or phrases out of context: humming, scripting, repeated noises.'),
      b('Object Stereotypy', 'Repetitive handling of an object with no functional use: spinning, lining up, tapping or flipping it.'),
      b('Self-Injurious Behavior', 'Any action that can injure the student’s own body: head hitting, biting self, scratching or picking skin.'),
    ],
  },
  {
    id: 'emotional-outburst',
    name: 'Emotional Outburst (Duration)',
    category: 'Behavioral',
    method: 'DURATION',
    intervalSec: null,
    totalMin: null,
    continuous: false,
    peerEnabled: false,
    peerEveryN: null,
    behaviors: [
      b('Emotional Outburst', 'Crying, screaming, yelling or dropping to the floor lasting 5 seconds or more; the episode ends after 10 seconds without these.'),
    ],
  },
  {
    id: 'compliance-latency',
    name: 'Compliance Latency',
    category: 'Behavioral',
    method: 'LATENCY',
    intervalSec: null,
    totalMin: null,
    continuous: false,
    peerEnabled: false,
    peerEveryN: null,
    latencyStimulus: 'An adult finishes a direction',
    behaviors: [b('Begins the directed action', 'The student makes the first movement toward carrying out the direction that was given.')],
  },
]);

/** A template of the given setup: only what the method uses is kept. */
export function templateFromConfig(config: SessionConfig, name: string): Omit<SessionTemplate, 'id'> {
  const method = resolveSetupMethod(config.method);
  const template: Omit<SessionTemplate, 'id'> = {
    name,
    behaviors: config.behaviors.map((beh) => ({
      name: beh.name,
      definition: beh.definition ?? '',
      definitionId: beh.definitionId ?? null,
      ...(beh.key ? { key: beh.key } : {}),
    })),
    method,
    peerEnabled: config.peerEnabled === true,
    peerEveryN: typeof config.peerEveryN === 'number' ? config.peerEveryN : null,
    totalMin: untimed(method) ? null : config.totalMin,
    intervalSec: untimed(method) ? null : config.intervalSec,
    continuous: config.continuous === true,
  };
  if (method === 'ABC' && config.abcTags) template.abcTags = config.abcTags;
  if (method === 'LATENCY' && config.latencyStimulus?.trim()) template.latencyStimulus = config.latencyStimulus.trim();
  if (promptable(method)) template.promptEachInterval = config.promptEachInterval === true;
  return template;
}

/** "Name A, Name B · Method" for a setup, or just the method without named behaviours. */
export function suggestedTemplateName(config: Pick<SessionConfig, 'behaviors' | 'method'>): string {
  const names = config.behaviors.map((beh) => beh.name.trim()).filter(Boolean);
  const method = methodLabel(resolveSetupMethod(config.method));
  return names.length > 0 ? `${names.join(', ')} · ${method}` : method;
}

const asTemplate = (row: Row & { id: string }): SessionTemplate => ({
  ...row,
  id: row.id,
  name: typeof row.name === 'string' ? row.name : '',
  behaviors: Array.isArray(row.behaviors) ? (row.behaviors as ConfiguredBehavior[]).filter((x) => x && typeof x.name === 'string') : [],
  method: typeof row.method === 'string' ? row.method : 'PARTIAL_INTERVAL',
  peerEnabled: row.peerEnabled === true,
  peerEveryN: typeof row.peerEveryN === 'number' ? row.peerEveryN : null,
  totalMin: typeof row.totalMin === 'number' ? row.totalMin : null,
  intervalSec: typeof row.intervalSec === 'number' ? row.intervalSec : null,
  continuous: row.continuous === true,
});

export function createTemplateStore(runtime: StorageRuntime, now: () => number = Date.now) {
  const store: LibraryStore = createLibraryStore(runtime, { templates: BUILTIN_TEMPLATES as (Row & { id: string })[] });
  let last = 0;
  /** "tpl-" + ms, one past the last id handed out when two saves fall in the same millisecond. */
  const freshId = () => {
    last = Math.max(now(), last + 1);
    return `tpl-${last}`;
  };
  return {
    ensureBuiltinTemplates: async (): Promise<void> => {
      await store.listConfigs();
    },
    listTemplates: async (): Promise<SessionTemplate[]> => (await store.listConfigs()).map((row) => asTemplate(row)),
    /** Writes a template; a template without an id gets a new one. Answers the id. */
    saveTemplate: async (template: Omit<SessionTemplate, 'id'> & { id?: string }): Promise<string> => {
      const id = typeof template.id === 'string' && template.id !== '' ? template.id : freshId();
      await store.saveConfig(id, { ...template, id });
      return id;
    },
    /** An empty or unchanged name changes nothing. */
    renameTemplate: async (id: string, name: string): Promise<void> => {
      const trimmed = name.trim();
      if (trimmed === '') return;
      await store.updateConfig(id, { name: trimmed });
    },
    deleteTemplate: (id: string): Promise<void> => store.removeConfig(id),
  };
}

export type TemplateStore = ReturnType<typeof createTemplateStore>;

const templates = createTemplateStore(storageRuntime);
export const { listTemplates, saveTemplate, renameTemplate, deleteTemplate, ensureBuiltinTemplates } = templates;
