// The records file (`RawDataExport`): one JSON object with every record of
// the database or of one student. The same schema checks a file before it is
// written and before anything of it is imported.
import { z } from 'zod';
import {
  groupSchema,
  interventionSchema,
  plannedObservationSchema,
  portraitSchema,
  studentSchema,
} from '../../../data/records/roster';
import { SessionRecordSchema } from '../../../data/records/sessionRawData';
import { STUDENT_LIBRARY_PREFIXES } from '../../../data/library';
import { CASE_BEHAVIORS_PREFIX, FORM_TEMPLATE_PREFIX, RETAG_LOG_PREFIX } from '../../../data/settingsRecords';
import { teacherFormSnapshotSchema } from '../../../domain/interviews/teacherFormSnapshot';
import { flaggedTermSchema } from '../../../domain/interviews/interpretiveTerms';

const text = z.string();
const textOrNone = z.string().nullish();
const numberOrNull = z.number().nullable();

const counterKind = z.enum(['praise', 'prompt', 'correction', 'student', 'other']);

export const IndirectAbcSessionRawSchema = z.object({
  id: z.string().optional(),
  studentId: text,
  authorName: text,
  authorRole: text,
  sourceForm: text,
  enteredBy: text,
  caseId: textOrNone,
  sourceDocument: textOrNone,
  dateRangeStart: textOrNone,
  dateRangeEnd: textOrNone,
  enteredAt: textOrNone,
  summaryTriggers: textOrNone,
  summaryStops: textOrNone,
  summaryGetAvoid: textOrNone,
  formSnapshot: teacherFormSnapshotSchema.nullish(),
  roundStatus: z.enum(['entering', 'finished', 'none_reported']).nullish(),
  behaviors: z.array(z.object({ id: text, name: text, definition: textOrNone })),
});

export const IndirectAbcEntryRawSchema = z.object({
  id: z.string().optional(),
  sessionId: text,
  studentId: text,
  caseId: textOrNone,
  incidentDate: textOrNone,
  incidentTime: textOrNone,
  setting: textOrNone,
  severity: textOrNone,
  settingNote: textOrNone,
  antecedentNote: textOrNone,
  consequenceNote: textOrNone,
  antecedentCategories: z.array(text).optional(),
  consequenceCategories: z.array(text).optional(),
  behaviorIds: z.array(text),
  behavior: z.unknown().nullish(),
  flaggedTerms: z.array(flaggedTermSchema).nullish(),
  createdAt: z.string().optional(),
  updatedAt: z.string().optional(),
});

const counterSchema = z.object({
  key: text,
  name: text,
  definition: text,
  hotkey: text,
  kind: counterKind,
  metricRole: z.enum(['praise', 'reprimand']).nullable(),
});

export const ConsultationSessionRawSchema = z
  .object({
    id: z.string().optional(),
    roomId: text,
    date: text,
    startTime: text,
    endTime: z.string().nullable().default(null),
    plannedSeconds: z.number(),
    observedSeconds: z.number().default(0),
    durationSeconds: z.number().nullable().default(null),
    setting: text,
    teacher: z.string().default(''),
    rosterCount: z.number(),
    sweepIntervalSeconds: z.number(),
    counters: z.array(counterSchema).default([]),
    events: z.array(z.object({ t: z.number(), counterKey: text })).default([]),
    sweeps: z.array(z.object({ scheduledT: z.number(), recordedT: numberOrNull, engaged: numberOrNull })),
    formatSet: z
      .object({ id: text, name: text, formats: z.array(z.object({ id: text, label: text, abbr: text })) })
      .nullable(),
    formatLog: z.array(z.object({ t: z.number(), formatId: text })),
    notes: z.array(z.object({ t: z.number(), text, tags: z.array(text) })),
    contextNotes: z.string().default(''),
    linkedStudentIds: z.array(text),
    createdAt: z.string().optional(),
    _draft: z.boolean().default(false),
  })
  .superRefine((session, ctx) => {
    const keys = new Set(session.counters.map((counter) => counter.key));
    session.events.forEach((event, index) => {
      if (keys.has(event.counterKey)) return;
      ctx.addIssue({
        code: 'custom',
        path: ['events', index, 'counterKey'],
        message: `Unknown counter key "${event.counterKey}" (not in this session's counters)`,
      });
    });
  });

const optionalNumber = z.number().nullish();

export const CustomCounterRawSchema = z.object({
  key: text,
  label: text,
  kind: counterKind.default('other'),
  definition: z.string().default(''),
  hotkey: z.string().default(''),
  target_range: z.object({ min: optionalNumber, max: optionalNumber, label: textOrNone }).nullable(),
  archived_at: z.string().nullable(),
});

export const RefineAuditEntryRawSchema = z.object({
  id: text,
  sessionId: text,
  timestamp: text,
  studentId: text,
  userId: text,
  rawText: text,
  refinedText: text,
  modelId: textOrNone,
  sourceAnchor: z.unknown().nullish(),
  promptVersion: z.unknown().nullish(),
});

const settingsEntry = z.object({ key: text, value: z.unknown() });

/**
 * The families of settings rows that belong to one student (the key is the
 * prefix and the student's id) and travel in `studentSettings`: the case's
 * target behaviours, the retag log, the teacher-form template and the
 * student's own activity sets with the one chosen for them.
 */
export const STUDENT_SETTING_PREFIXES = [
  CASE_BEHAVIORS_PREFIX,
  RETAG_LOG_PREFIX,
  FORM_TEMPLATE_PREFIX,
  STUDENT_LIBRARY_PREFIXES.activitySets,
  STUDENT_LIBRARY_PREFIXES.selectedActivitySet,
] as const;

/** The student a per-student settings key belongs to, or null for a key of no such family. */
export function studentOfSettingKey(key: string): string | null {
  const prefix = STUDENT_SETTING_PREFIXES.find((p) => key.startsWith(p) && key.length > p.length);
  return prefix === undefined ? null : key.slice(prefix.length);
}

const studentSettingsEntry = settingsEntry.refine((entry) => studentOfSettingKey(entry.key) !== null, {
  message: `not a student's record: the key must begin with one of ${STUDENT_SETTING_PREFIXES.map((p) => `"${p}"`).join(', ')} followed by the student's id`,
  path: ['key'],
});

/** A student's record; its interventions travel in their own list. */
const studentRecord = studentSchema.extend({ interventions: z.array(z.unknown()).optional() });

const dataSchema = z.object({
  groups: z.array(groupSchema),
  students: z.array(studentRecord),
  interventions: z.array(interventionSchema),
  sessions: z.array(SessionRecordSchema),
  portraits: z.array(portraitSchema.extend({ studentId: z.string().nullish() })),
  plannedObservations: z.array(plannedObservationSchema),
  indirectAbcSessions: z.array(IndirectAbcSessionRawSchema),
  indirectAbcEntries: z.array(IndirectAbcEntryRawSchema),
  rooms: z.array(z.record(z.string(), z.unknown())),
  consultationSessions: z.array(ConsultationSessionRawSchema),
  customCounters: z.array(CustomCounterRawSchema),
  refineAuditLogs: z.array(RefineAuditEntryRawSchema),
  definitionSettings: z.array(settingsEntry),
  abcTagSettings: z.array(settingsEntry),
  abcTagVocabSettings: z.array(settingsEntry).default([]),
  librarySettings: z.array(settingsEntry).default([]),
  functionOverrides: z.array(settingsEntry).optional(),
  // Files written before these rows travelled have none.
  studentSettings: z.array(studentSettingsEntry).default([]),
  studentDefinitions: z.array(z.object({ id: text, studentId: text, scope: text, content: z.unknown() })),
  studentAbcTags: z.array(z.object({ id: text, studentId: text, content: z.unknown() })),
  studentFbaClaims: z.array(z.object({ studentId: text, fbaClaims: z.record(z.string(), z.string()).optional() })).default([]),
});

/** The lists whose records belong to one student, each checked under a student scope. */
export const STUDENT_OWNED_LISTS = [
  'students',
  'interventions',
  'sessions',
  'portraits',
  'plannedObservations',
  'indirectAbcSessions',
  'indirectAbcEntries',
  'studentDefinitions',
  'studentAbcTags',
  'studentFbaClaims',
] as const;

export const RawDataExportSchema = z
  .object({
    app: z.literal('corvane'),
    exportFormatVersion: z.literal(1),
    schemaVersion: z.number().int().min(0),
    exportedAt: z.iso.datetime(),
    scope: z.discriminatedUnion('type', [
      z.object({ type: z.literal('database') }),
      z.object({ type: z.literal('student'), studentId: text }),
    ]),
    data: dataSchema,
  })
  .superRefine((file, ctx) => {
    if (file.scope.type !== 'student') return;
    const expected = file.scope.studentId;
    for (const list of STUDENT_OWNED_LISTS) {
      (file.data[list] as Record<string, unknown>[]).forEach((record, index) => {
        const owner = list === 'students' ? record.id : record.studentId;
        if (owner == null || owner === expected) return;
        ctx.addIssue({
          code: 'custom',
          path: ['data', list, index, 'studentId'],
          message: `student-scoped export must not contain records for another student (expected ${expected}, found ${String(owner)})`,
        });
      });
    }
    (file.data.studentSettings ?? []).forEach((entry, index) => {
      const owner = studentOfSettingKey(entry.key);
      if (owner === null || owner === expected) return;
      ctx.addIssue({
        code: 'custom',
        path: ['data', 'studentSettings', index, 'key'],
        message: `student-scoped export must not contain records for another student (expected ${expected}, found ${owner})`,
      });
    });
  });

export type RawDataExport = z.input<typeof RawDataExportSchema>;
export type ParsedRawDataExport = z.output<typeof RawDataExportSchema>;
export type RawDataLists = ParsedRawDataExport['data'];

export const VALIDATION_FAILURE_PREFIX = 'Raw data import failed validation';

/** The first problems of a failed check, each with where it is. */
export function describeIssues(error: z.ZodError): string {
  const shown = error.issues.slice(0, 3).map((issue) => {
    const where = issue.path.map(String).join('.');
    return where ? `${where}: ${issue.message}` : issue.message;
  });
  const more = error.issues.length - shown.length;
  return more > 0 ? `${shown.join('; ')} (and ${more} more)` : shown.join('; ');
}

/**
 * The problems of a records file about to be written, or null. The same
 * check as the schema's, but the sessions, by far the largest list, are
 * checked one at a time, so that the check never holds a second copy of all
 * of them (the schema's result is a copy, which only an import needs).
 */
export function checkRawDataExport(file: RawDataExport): string | null {
  const sessions = Array.isArray(file.data?.sessions) ? file.data.sessions : [];
  const envelope = RawDataExportSchema.safeParse({ ...file, data: { ...file.data, sessions: [] } });
  const problems: string[] = envelope.success ? [] : [describeIssues(envelope.error)];
  const scoped = file.scope?.type === 'student' ? file.scope.studentId : null;
  sessions.forEach((session, index) => {
    const checked = SessionRecordSchema.safeParse(session);
    const prefix = `data.sessions.${index}`;
    if (!checked.success) {
      const issue = checked.error.issues[0];
      problems.push(`${[prefix, ...issue.path.map(String)].join('.')}: ${issue.message}`);
    }
    const owner = (session as { studentId?: unknown } | null)?.studentId;
    if (scoped !== null && owner != null && owner !== scoped) {
      problems.push(
        `${prefix}.studentId: student-scoped export must not contain records for another student (expected ${scoped}, found ${String(owner)})`,
      );
    }
  });
  if (problems.length === 0) return null;
  return problems.length > 3 ? `${problems.slice(0, 3).join('; ')} (and ${problems.length - 3} more)` : problems.join('; ');
}

/** A parsed JSON value as a records file; a violation throws "Raw data import failed validation: …". */
export function parseRawDataExport(value: unknown): ParsedRawDataExport {
  const result = RawDataExportSchema.safeParse(value);
  if (!result.success) throw new Error(`${VALIDATION_FAILURE_PREFIX}: ${describeIssues(result.error)}`);
  return result.data;
}
