// A student's target behaviours: the behaviours chosen for the student's case,
// in the case's order, each with the definition the student sees (the
// student's own wording over the shared library). A chosen behaviour whose
// definition is gone from the library is left out.
import { settingsRecords } from '../../data/settingsRecords';
import { createDefinitionLibrary, type EffectiveDefinition } from '../setup/behaviorDefinitions';

/** Where a screen sends the practitioner to edit the targets: the FBA Workspace, at its target behaviours. */
export const TARGETS_RETURN = 'targets';

export interface StudentTarget {
  definitionId: string;
  name: string;
  definition: string | null;
}

export interface StudentTargetSources {
  caseBehaviors: (studentId: string) => Promise<{ definitionId: string }[]>;
  definitions: (studentId: string) => Promise<EffectiveDefinition[]>;
}

const defaultSources = (): StudentTargetSources => {
  const library = createDefinitionLibrary();
  return { caseBehaviors: (id) => settingsRecords.caseBehaviors.read(id), definitions: (id) => library.effective(id) };
};

export async function loadStudentTargets(studentId: string, sources: StudentTargetSources = defaultSources()): Promise<StudentTarget[]> {
  const [chosen, definitions] = await Promise.all([sources.caseBehaviors(studentId), sources.definitions(studentId)]);
  const byId = new Map(definitions.map((d) => [d.id, d]));
  return chosen.flatMap(({ definitionId }) => {
    const found = byId.get(definitionId);
    if (!found) return [];
    const definition = typeof found.definition === 'string' && found.definition.trim() !== '' ? found.definition : null;
    return [{ definitionId, name: found.name, definition }];
  });
}
