// The roster's records in their JSON forms, one field list each.
import { z } from 'zod';
import { optional, required, schemaOf, type Field } from './fields';

export const STUDENT_FIELDS: readonly Field[] = [
  required('id'),
  required('name'),
  optional('school'),
  optional('teacher'),
  optional('grade'),
  optional('notes'),
  optional('pronouns'),
  optional('groupId'),
  optional('groupOrder', 'integer'),
  required('createdAt'),
  required('updatedAt'),
  optional('archivedAt'),
  optional('fbaWriteUp', 'json'),
  optional('compareWriteUp', 'json'),
];

export const INTERVENTION_FIELDS: readonly Field[] = [
  required('id'),
  required('studentId'),
  required('phase'),
  optional('startDate'),
  optional('endDate'),
  optional('notes'),
  optional('context'),
  required('createdAt'),
  required('updatedAt'),
];

export const GROUP_FIELDS: readonly Field[] = [
  required('id'),
  required('name'),
  required('order', 'integer'),
  required('createdAt'),
  required('updatedAt'),
];

export const PLANNED_OBSERVATION_FIELDS: readonly Field[] = [
  required('id'),
  required('studentId'),
  required('studentName'),
  required('method'),
  optional('activity'),
  optional('targetMinutes', 'integer'),
  optional('timeOfDay'),
  optional('timeEnd'),
  optional('daysOfWeek'),
  optional('scheduledDate'),
  optional('rationale'),
  required('sortOrder', 'integer'),
  required('status'),
  optional('completedSessionId'),
  optional('calendarEventId'),
  optional('deadlineDate'),
  required('createdAt'),
  required('updatedAt'),
];

export const CHECKED_OUT_FIELDS: readonly Field[] = [
  required('token'),
  required('studentId'),
  required('label'),
  required('manifest', 'json'),
  required('checkedOutAt'),
  required('status'),
  required('statusChangedAt'),
  optional('returnedManifestSha'),
  optional('reviewedAt'),
  optional('returnedSessionId'),
  optional('issuedPacketSha'),
];

export const DEFINITION_FIELDS: readonly Field[] = [required('id'), required('studentId'), required('scope'), required('content', 'json')];
export const ABC_TAGS_FIELDS: readonly Field[] = [required('id'), required('studentId'), required('content', 'json')];

export const interventionSchema = schemaOf(INTERVENTION_FIELDS);
export const studentSchema = schemaOf(STUDENT_FIELDS);
export const studentWithInterventionsSchema = studentSchema.extend({ interventions: z.array(interventionSchema) });
export const groupSchema = schemaOf(GROUP_FIELDS);
export const plannedObservationSchema = schemaOf(PLANNED_OBSERVATION_FIELDS);
export const checkoutStatusSchema = z.enum(['checked-out', 'returned', 'revoked', 'lost']);
export const checkedOutObservationSchema = schemaOf(CHECKED_OUT_FIELDS).extend({ status: checkoutStatusSchema });
export const studentDefinitionSchema = schemaOf(DEFINITION_FIELDS);
export const studentAbcTagsSchema = schemaOf(ABC_TAGS_FIELDS);
/** Behaviour name to the chosen function. */
export const fbaClaimsSchema = z.record(z.string(), z.string());

/** A room: free-form, with the three members the native side keeps. */
export const roomSchema = z.looseObject({
  id: z.string(),
  createdAt: z.string(),
  updatedAt: z.string(),
  label: z.string().optional(),
  teacher: z.string().optional(),
  gradeLevel: z.string().optional(),
  school: z.string().optional(),
  classSize: z.number().nullable().optional(),
  notes: z.string().optional(),
});

/** A portrait: every member optional, others carried along. */
export const portraitSchema = z.looseObject({
  text: z.string().nullable().optional(),
  lastUpdatedAt: z.string().nullable().optional(),
  model: z.string().nullable().optional(),
  promptVersion: z.string().nullable().optional(),
  pinned: z.boolean().optional(),
  extractions: z.record(z.string(), z.unknown()).optional(),
  versions: z.array(z.object({ text: z.string(), updatedAt: z.string().nullable() })).optional(),
  coverageNote: z.string().nullable().optional(),
  basis: z.object({ sessionCount: z.number(), shedCount: z.number().optional() }).optional(),
  manuallyEdited: z.boolean().optional(),
});

export type Student = z.infer<typeof studentSchema>;
export type StudentWithInterventions = z.infer<typeof studentWithInterventionsSchema>;
export type Intervention = z.infer<typeof interventionSchema>;
export type StudentGroup = z.infer<typeof groupSchema>;
export type Room = z.infer<typeof roomSchema>;
export type Portrait = z.infer<typeof portraitSchema>;
export type PlannedObservation = z.infer<typeof plannedObservationSchema>;
export type CheckedOutObservation = z.infer<typeof checkedOutObservationSchema>;
export type CheckoutStatus = z.infer<typeof checkoutStatusSchema>;
export type StudentDefinition = z.infer<typeof studentDefinitionSchema>;
export type StudentAbcTags = z.infer<typeof studentAbcTagsSchema>;
export type FbaClaims = z.infer<typeof fbaClaimsSchema>;
