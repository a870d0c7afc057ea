// The behaviour definitions a setup row can be filled from and saved to:
// the definitions for all students with the student's own over them.
import { library as defaultLibrary, type LibraryDefinition, type LibraryStore } from '../../data/library';

export interface EffectiveDefinition {
  id: string;
  name: string;
  definition: string;
  variantLabel?: string;
  _source: 'inherited' | 'student-only' | 'customized';
}

export type SaveOutcome = 'exists' | 'saved' | 'label-taken' | 'clash' | 'updated';
export type SaveOption = { kind: 'copy'; variantLabel: string } | { kind: 'update' } | null;

type Lib = Pick<
  LibraryStore,
  | 'loadAllDefinitions'
  | 'saveAllDefinitions'
  | 'loadDefinitionOverrides'
  | 'loadStudentDefinitions'
  | 'addStudentDefinition'
  | 'updateStudentDefinition'
  | 'loadStudentOverrides'
  | 'setStudentOverride'
>;

const same = (a: string | undefined, b: string | undefined) => (a ?? '').trim().toLowerCase() === (b ?? '').trim().toLowerCase();
const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});

export function createDefinitionLibrary(lib: Lib = defaultLibrary) {
  const effective = async (studentId: string | null): Promise<EffectiveDefinition[]> => {
    const overrides = await lib.loadDefinitionOverrides();
    const shared = (await lib.loadAllDefinitions())
      .filter((d) => obj(overrides[d.id]).hidden !== true)
      .map((d) => ({ ...d, ...(obj(overrides[d.id]) as Partial<LibraryDefinition>), id: d.id }));
    if (studentId === null) return shared.map((d) => ({ ...d, _source: 'inherited' as const }));
    const mine = await lib.loadStudentOverrides(studentId);
    const own = await lib.loadStudentDefinitions(studentId);
    return [
      ...shared
        .filter((d) => obj(mine[d.id]).hidden !== true)
        .map((d) => (mine[d.id] ? { ...d, ...(obj(mine[d.id]) as Partial<LibraryDefinition>), id: d.id, _source: 'customized' as const } : { ...d, _source: 'inherited' as const })),
      ...own.map((d) => ({ ...d, _source: 'student-only' as const })),
    ];
  };

  let queue: Promise<unknown> = Promise.resolve();
  /** Saves a row's definition; one save after another. */
  const save = (row: { name: string; definition: string; definitionId: string | null }, studentId: string | null, option: SaveOption = null): Promise<SaveOutcome> => {
    const run = async (): Promise<SaveOutcome> => {
      const name = row.name.trim();
      const text = row.definition.trim();
      const visible = await effective(studentId);
      const named = visible.filter((d) => same(d.name, name));
      if (option?.kind === 'copy') {
        if (named.some((d) => same(d.variantLabel, option.variantLabel))) return 'label-taken';
        await add({ name, definition: text, variantLabel: option.variantLabel.trim() }, studentId);
        return 'saved';
      }
      if (named.some((d) => d.definition.trim() === text)) return 'exists';
      if (named.length === 0) {
        await add({ name, definition: text }, studentId);
        return 'saved';
      }
      const target = named.find((d) => d.id === row.definitionId) ?? named.find((d) => !d.variantLabel) ?? named[0];
      if (option?.kind !== 'update') return 'clash';
      if (studentId === null) {
        const all = await lib.loadAllDefinitions();
        await lib.saveAllDefinitions(all.map((d) => (d.id === target.id ? { ...d, definition: text } : d)));
      } else if (target._source === 'student-only') await lib.updateStudentDefinition(studentId, target.id, { definition: text });
      else await lib.setStudentOverride(studentId, target.id, { name: target.name, definition: text });
      return 'updated';
    };
    const next = queue.then(run, run);
    queue = next.catch(() => undefined);
    return next;
  };

  const add = async (definition: Omit<LibraryDefinition, 'id'>, studentId: string | null) => {
    if (studentId !== null) {
      await lib.addStudentDefinition(studentId, definition);
      return;
    }
    const all = await lib.loadAllDefinitions();
    await lib.saveAllDefinitions([...all, { ...definition, id: `custom-${Date.now()}` } as LibraryDefinition]);
  };

  return { effective, save };
}

export type DefinitionLibrary = ReturnType<typeof createDefinitionLibrary>;
export const definitionLibrary = createDefinitionLibrary();
