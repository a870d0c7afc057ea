// The behaviours a student's case is about, as the case file and the FBA
// Workspace edit them: each chosen behaviour with the definition the student
// sees, the student's definitions that can still be chosen, and the changes,
// which the store applies one after another to the list as stored then.
import { settingsRecords, subscribeStudentRecords } from '../../data/settingsRecords';
import { definitionLibrary, type EffectiveDefinition } from '../../domain/setup/behaviorDefinitions';

export interface CaseBehaviorRow {
  definitionId: string;
  /** The behaviour's name, or null when its definition is no longer in the student's library. */
  name: string | null;
  variantLabel: string | null;
  definition: string | null;
}

export interface CaseBehaviors {
  rows: CaseBehaviorRow[];
  /** The student's definitions not chosen yet, by name. */
  addable: EffectiveDefinition[];
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value : null);

/** "Calling out", or "Calling out (lunch)" for a definition with a variant label. */
export const behaviorLabel = (name: string, variantLabel?: string | null) => (variantLabel ? `${name} (${variantLabel})` : name);

export function caseBehaviorRows(chosen: { definitionId: string }[], definitions: EffectiveDefinition[]): CaseBehaviors {
  const byId = new Map(definitions.map((d) => [d.id, d]));
  const rows = chosen.map(({ definitionId }) => {
    const found = byId.get(definitionId);
    return { definitionId, name: found ? found.name : null, variantLabel: text(found?.variantLabel), definition: text(found?.definition) };
  });
  const taken = new Set(chosen.map((c) => c.definitionId));
  const label = (d: EffectiveDefinition) => behaviorLabel(d.name, d.variantLabel);
  const addable = definitions.filter((d) => !taken.has(d.id)).sort((a, b) => label(a).localeCompare(label(b), undefined, { sensitivity: 'base' }));
  return { rows, addable };
}

export interface CaseBehaviorStore {
  read: (studentId: string) => Promise<{ definitionId: string }[]>;
  definitions: (studentId: string) => Promise<EffectiveDefinition[]>;
  add: (studentId: string, definitionId: string) => Promise<unknown>;
  remove: (studentId: string, definitionId: string) => Promise<unknown>;
  move: (studentId: string, definitionId: string, toDefinitionId: string) => Promise<unknown>;
  subscribe: (studentId: string, reload: () => void) => () => void;
}

export const caseBehaviorStore: CaseBehaviorStore = {
  read: (studentId) => settingsRecords.caseBehaviors.read(studentId),
  definitions: (studentId) => definitionLibrary.effective(studentId),
  add: (studentId, definitionId) => settingsRecords.caseBehaviors.add(studentId, definitionId),
  remove: (studentId, definitionId) => settingsRecords.caseBehaviors.remove(studentId, definitionId),
  move: (studentId, definitionId, toDefinitionId) => settingsRecords.caseBehaviors.move(studentId, definitionId, toDefinitionId),
  subscribe: (studentId, reload) => subscribeStudentRecords('caseBehaviors', studentId, reload),
};

export async function loadCaseBehaviors(studentId: string, store: CaseBehaviorStore = caseBehaviorStore): Promise<CaseBehaviors> {
  const [chosen, definitions] = await Promise.all([store.read(studentId), store.definitions(studentId)]);
  return caseBehaviorRows(chosen, definitions);
}
