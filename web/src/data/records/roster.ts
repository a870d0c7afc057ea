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

// The schemas are built from the field lists at run time, so the static
// types are spelled out here; the tests check both against every reply.
type Text = string | null;
/** Records travel as plain JSON objects; the index signature lets them go wherever a row does. */
type Json = Record<string, unknown>;

export interface Student extends Json {
  id: string;
  name: string;
  school: Text;
  teacher: Text;
  grade: Text;
  notes: Text;
  pronouns: Text;
  groupId: Text;
  groupOrder: number | null;
  createdAt: string;
  updatedAt: string;
  archivedAt: Text;
  fbaWriteUp: unknown;
  compareWriteUp: unknown;
}

export interface Intervention extends Json {
  id: string;
  studentId: string;
  phase: string;
  startDate: Text;
  endDate: Text;
  notes: Text;
  context: Text;
  createdAt: string;
  updatedAt: string;
}

export interface StudentWithInterventions extends Student {
  interventions: Intervention[];
}

export interface StudentGroup extends Json {
  id: string;
  name: string;
  order: number;
  createdAt: string;
  updatedAt: string;
}

export interface PlannedObservation extends Json {
  id: string;
  studentId: string;
  studentName: string;
  method: string;
  activity: Text;
  targetMinutes: number | null;
  timeOfDay: Text;
  timeEnd: Text;
  daysOfWeek: Text;
  scheduledDate: Text;
  rationale: Text;
  sortOrder: number;
  status: string;
  completedSessionId: Text;
  calendarEventId: Text;
  deadlineDate: Text;
  createdAt: string;
  updatedAt: string;
}

export type CheckoutStatus = z.infer<typeof checkoutStatusSchema>;

export interface CheckedOutObservation extends Json {
  token: string;
  studentId: string;
  label: string;
  manifest: unknown;
  checkedOutAt: string;
  status: CheckoutStatus;
  statusChangedAt: string;
  returnedManifestSha: Text;
  reviewedAt: Text;
  returnedSessionId: Text;
  issuedPacketSha: Text;
}

export interface StudentDefinition extends Json {
  id: string;
  studentId: string;
  scope: string;
  content: unknown;
}

export interface StudentAbcTags extends Json {
  id: string;
  studentId: string;
  content: unknown;
}

export type Room = z.infer<typeof roomSchema>;
export type Portrait = z.infer<typeof portraitSchema>;
export type FbaClaims = z.infer<typeof fbaClaimsSchema>;
