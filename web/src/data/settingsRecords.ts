// Records kept as settings rows under a family prefix and an id: the
// per-student lists of the results (function overrides, retag log), a case's
// behaviours, the teacher-form template and the crash-recovery slot. Every
// read-modify-write of a row runs under the row's key lock, so two quick
// changes never lose one.
import { z } from 'zod';
import { withKeyLock } from './keyLock';
import { normalizeSessionForRead, normalizeSessionForWrite, type SessionRecord } from './records/session';
import { demoFor, storageRuntime, type StorageRuntime } from './runtime';
import { notifyStudentRecordListeners, type Family } from './studentRecordListeners';

export { subscribeStudentRecords } from './studentRecordListeners';

export const FUNCTION_OVERRIDES_PREFIX = 'functionOverrides:student:';
export const RETAG_LOG_PREFIX = 'retagLog:student:';
export const CASE_BEHAVIORS_PREFIX = 'caseBehaviors:';
export const FORM_TEMPLATE_PREFIX = 'indirectAbc:formTemplate:';
export const CRASH_SLOT_KEY = 'session:current';

const functionSchema = z.enum(['escape', 'attention', 'tangible', 'automatic']);

export const functionOverrideSchema = z.object({
  entryId: z.string(),
  tagId: z.string(),
  fn: functionSchema,
  tagLabel: z.string(),
  suggestedFn: z.string().nullable(),
  entryTimestamp: z.number(),
  createdAt: z.number(),
});

export const retagRecordSchema = z.object({
  id: z.string(),
  entryId: z.string(),
  part: z.enum(['antecedent', 'consequence']),
  oldTag: z.string(),
  oldTagId: z.string(),
  newTag: z.string(),
  newTagId: z.string(),
  mode: z.enum(['replace', 'merge', 'add', 'remove']),
  index: z.number().int().nonnegative(),
  killedOverride: functionOverrideSchema.nullable().optional(),
  refinedTagsBefore: z.array(z.string()).optional(),
  dropped: z.array(z.object({ label: z.string(), index: z.number(), killedOverride: functionOverrideSchema.nullable().optional() })).optional(),
  entryTimestamp: z.number(),
  createdAt: z.number(),
});

export const caseBehaviorSchema = z.object({ definitionId: z.string() });

export const formTemplateSchema = z.looseObject({
  studentId: z.string(),
  templateVersion: z.literal(1),
  activityOptions: z.array(z.unknown()),
  antecedentOptions: z.array(z.unknown()),
  consequenceOptions: z.array(z.unknown()),
});

export type FunctionOverride = z.infer<typeof functionOverrideSchema>;
export type RetagRecord = z.infer<typeof retagRecordSchema>;
export type CaseBehavior = z.infer<typeof caseBehaviorSchema>;
export type FormTemplate = z.infer<typeof formTemplateSchema>;

/** The elements that have the element shape; the others are dropped. */
function wellFormed<T>(schema: z.ZodType<T>, value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const element of value) {
    const parsed = schema.safeParse(element);
    if (parsed.success) out.push(parsed.data);
  }
  return out;
}

/** The list with `id`'s element taken out and put where `to`'s element stands. */
function moveOnto(list: CaseBehavior[], id: string, to: string): CaseBehavior[] {
  const from = list.findIndex((b) => b.definitionId === id);
  const at = list.findIndex((b) => b.definitionId === to);
  if (from < 0 || at < 0 || from === at) return list;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(at, 0, moved);
  return next;
}

function settingsCalls(runtime: StorageRuntime) {
  return {
    get: (key: string, isDemo: boolean) => runtime.callInvoke<unknown>('get_setting', { key, isDemo }),
    set: (key: string, value: unknown, isDemo: boolean) => runtime.callInvoke<void>('set_setting', { key, value, isDemo }),
    remove: (key: string, isDemo: boolean) => runtime.callInvoke<void>('delete_setting', { key, isDemo }),
  };
}

/** A per-student list store: read (bad elements skipped), write, change under the key's lock. */
function studentList<T>(runtime: StorageRuntime, family: Family, prefix: string, schema: z.ZodType<T>) {
  const rows = settingsCalls(runtime);
  const read = async (studentId: string, isDemo = demoFor(runtime)) => wellFormed(schema, await rows.get(prefix + studentId, isDemo));
  const change = (studentId: string, edit: (list: T[]) => T[]) => {
    const isDemo = demoFor(runtime);
    return withKeyLock(isDemo, prefix + studentId, async () => {
      const next = edit(await read(studentId, isDemo));
      await rows.set(prefix + studentId, next, isDemo);
      notifyStudentRecordListeners(family, studentId);
      return next;
    });
  };
  return {
    read: (studentId: string) => read(studentId),
    write: (studentId: string, list: T[]) => change(studentId, () => list),
    change,
    remove: async (studentId: string) => {
      const isDemo = demoFor(runtime);
      await withKeyLock(isDemo, prefix + studentId, () => rows.remove(prefix + studentId, isDemo));
      notifyStudentRecordListeners(family, studentId);
    },
  };
}

export function createSettingsRecordStores(runtime: StorageRuntime) {
  const rows = settingsCalls(runtime);
  const retag = studentList(runtime, 'retagLog', RETAG_LOG_PREFIX, retagRecordSchema);
  const cases = studentList(runtime, 'caseBehaviors', CASE_BEHAVIORS_PREFIX, caseBehaviorSchema);
  return {
    functionOverrides: studentList(runtime, 'functionOverrides', FUNCTION_OVERRIDES_PREFIX, functionOverrideSchema),
    retagLog: {
      ...retag,
      append: (studentId: string, record: RetagRecord) => retag.change(studentId, (list) => [...list, record]),
      removeById: (studentId: string, id: string) => retag.change(studentId, (list) => list.filter((r) => r.id !== id)),
    },
    caseBehaviors: {
      read: cases.read,
      add: (studentId: string, definitionId: string) =>
        cases.change(studentId, (list) => (list.some((b) => b.definitionId === definitionId) ? list : [...list, { definitionId }])),
      remove: (studentId: string, definitionId: string) =>
        cases.change(studentId, (list) => list.filter((b) => b.definitionId !== definitionId)),
      /**
       * Moves one behaviour to the place another holds now, in the list as
       * stored when the change runs: behaviours added or removed meanwhile
       * stay as they are. Either one gone leaves the order unchanged.
       */
      move: (studentId: string, definitionId: string, toDefinitionId: string) =>
        cases.change(studentId, (list) => moveOnto(list, definitionId, toDefinitionId)),
    },
    formTemplate: {
      read: async (studentId: string): Promise<FormTemplate | null> => {
        const stored = await rows.get(FORM_TEMPLATE_PREFIX + studentId, demoFor(runtime));
        if (stored == null) return null;
        const parsed = formTemplateSchema.safeParse(stored);
        if (parsed.success) return parsed.data;
        console.warn('[formTemplate] Discarding unrecognized stored template for', studentId);
        return null;
      },
      write: (studentId: string, template: Record<string, unknown>) =>
        rows.set(FORM_TEMPLATE_PREFIX + studentId, { ...template, studentId, templateVersion: 1 }, demoFor(runtime)),
    },
    crashSlot: {
      saveSession: (session: SessionRecord) => rows.set(CRASH_SLOT_KEY, normalizeSessionForWrite(session), demoFor(runtime)),
      loadSession: async (): Promise<SessionRecord | null> => {
        const stored = await rows.get(CRASH_SLOT_KEY, demoFor(runtime));
        return typeof stored === 'object' && stored !== null && !Array.isArray(stored)
          ? normalizeSessionForRead(stored as Record<string, unknown>)
          : null;
      },
      clearSession: () => rows.remove(CRASH_SLOT_KEY, demoFor(runtime)),
    },
  };
}

export type SettingsRecordStores = ReturnType<typeof createSettingsRecordStores>;

/** The stores of this page, over the one storage runtime. */
export const settingsRecords = createSettingsRecordStores(storageRuntime);
