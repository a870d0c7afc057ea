import type { z } from 'zod';
import type {
  FbaClaims,
  Portrait,
  Room,
  Student,
  StudentAbcTags,
  StudentDefinition,
  StudentGroup,
  StudentWithInterventions,
} from '../records/roster';
import { generateUUID, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { notifyStudentRecordListeners } from '../studentRecordListeners';
import { boundCall } from './boundCall';
import type { FiguresRepository } from './figures';
import type { SettingsRepository } from './settings';
import type { SessionsRepository } from './sessions';

/** A non-empty text id, or a new one. */
const idOr = (value: unknown) => (typeof value === 'string' && value !== '' ? value : generateUUID());

export function createGroupsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    save: async (group: Partial<StudentGroup>): Promise<string> => {
      const id = idOr(group.id);
      await call('create_group', { id, name: group.name, order: group.order ?? null });
      return id;
    },
    list: () => call<StudentGroup[]>('list_groups'),
    get: (id: string) => call<StudentGroup | null>('get_group', { id }),
    update: (id: string, updates: Row) => call<void>('update_group', { id, updates }),
    delete: (id: string) => call<void>('delete_group', { id }),
  };
}

export function createRoomsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    list: () => call<Room[]>('list_rooms'),
    get: (id: string) => call<Room | null>('get_room', { id }),
    create: (room: Row) => call<Room>('create_room', { id: idOr(room.id), data: room }),
    update: async (id: string, updates: Row): Promise<void> => {
      await call('update_room', { id, updates });
    },
    delete: (id: string) => call<void>('delete_room', { id }),
  };
}

export type StudentDeletionCounts = z.infer<typeof import('../../ipc/replySchemas').studentDeletionCounts>;

/** Per-student configuration kept in settings rows, removed with the student. */
const STUDENT_SETTING_PREFIXES = [
  'functionOverrides:student:',
  'abcTagSets:student:',
  'abcTagSets:selected:',
  'activitySets:student:',
  'activitySets:selected:',
  'abcTagVocab:student:',
];

interface ListFilters extends CallOptions {
  includeArchived?: boolean;
  archivedOnly?: boolean;
}

export function createStudentsRepository(
  runtime: StorageRuntime,
  deps: { settings: SettingsRepository; readSessions: SessionsRepository['readRows']; figures: FiguresRepository },
) {
  const call = boundCall(runtime);
  const list = ({ includeArchived = false, archivedOnly = false, isDemo }: ListFilters = {}) =>
    call<Student[]>('list_students', { includeArchived, archivedOnly }, { isDemo });
  const saveIn = async (student: Row, options?: CallOptions): Promise<string> => {
    const id = idOr(student.id);
    await call('create_student', { ...student, id }, options);
    return id;
  };
  const deleteIn = async (id: string, options?: CallOptions): Promise<StudentDeletionCounts> => {
    // Figures are filed by student but carry no foreign key: they are
    // re-filed or removed before the student goes.
    await deps.figures.purgeParticipant(id, options);
    const { studentDeletionCounts } = await import('../../ipc/replySchemas');
    const counts = studentDeletionCounts.parse(await call('delete_student', { id }, options));
    for (const prefix of STUDENT_SETTING_PREFIXES) await deps.settings.remove(prefix + id, options);
    notifyStudentRecordListeners('functionOverrides', id);
    return counts;
  };
  return {
    save: (student: Row) => saveIn(student),
    /** For the demo data set, which must name its database on every write. */
    saveIn,
    importRecord: (student: Row) => call<void>('import_student', { student }),
    list,
    listArchived: () => list({ archivedOnly: true }),
    get: (id: string, options?: CallOptions) => call<StudentWithInterventions | null>('get_student', { id }, options),
    update: (id: string, updates: Row) => call<void>('update_student', { id, updates }),
    addIntervention: async (studentId: string, intervention: Row): Promise<string> => {
      const id = idOr(intervention.id);
      await call('create_intervention', { ...intervention, studentId: intervention.studentId ?? studentId, id });
      return id;
    },
    updateIntervention: (_studentId: string, interventionId: string, updates: Row) =>
      call<void>('update_intervention', { id: interventionId, updates }),
    removeIntervention: (_studentId: string, interventionId: string) => call<void>('delete_intervention', { id: interventionId }),
    delete: (id: string) => deleteIn(id),
    deleteIn,
    archive: (id: string) => call<void>('archive_student', { id }),
    unarchive: (id: string) => call<void>('unarchive_student', { id }),
    sessions: async (studentId: string, { includeArchived = false, archivedOnly = false }: ListFilters = {}) =>
      deps.readSessions(await call('list_sessions_for_student', { studentId, includeArchived, archivedOnly })),
  };
}

export function createPortraitsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    get: (studentId: string) => call<Portrait | null>('get_portrait', { studentId }),
    save: (studentId: string, content: Portrait | unknown) => call<void>('save_portrait', { studentId, content }),
    delete: (studentId: string) => call<void>('delete_portrait', { studentId }),
  };
}

export function createStudentDataRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    listDefinitionsForStudent: (studentId: string, scope: string | null = null) =>
      call<StudentDefinition[]>('get_student_definitions', { studentId, scope }),
    saveDefinition: ({ id, studentId, scope, content }: StudentDefinition) =>
      call<void>('set_student_definition', { id, studentId, scope, content }),
    listAbcTagsForStudent: (studentId: string) => call<StudentAbcTags[]>('get_student_abc_tags', { studentId }),
    saveAbcTags: ({ id, studentId, content }: StudentAbcTags) => call<void>('set_student_abc_tags', { id, studentId, content }),
    getStudentFbaClaims: async (studentId: string): Promise<FbaClaims> =>
      (await call<FbaClaims | null>('get_student_fba_claims', { studentId })) || {},
    setStudentFbaClaim: (studentId: string, behaviorName: string, chosenFunction: string | null) =>
      call<void>('set_student_fba_claim', { studentId, behaviorName, chosenFunction }),
  };
}
