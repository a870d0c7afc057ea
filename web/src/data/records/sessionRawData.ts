// The check of one session inside a raw-data file. It lives apart from the
// record forms so that the schema library stays out of the page's first
// paint: only the raw-data export and import load it.
import { z } from 'zod';
import type { MethodId } from './methods';
import { isObject, isText } from './session';

/** One schema for each of several members. */
function eachOf<K extends string, S extends z.ZodType>(keys: readonly K[], schema: S): Record<K, S> {
  return Object.fromEntries(keys.map((key) => [key, schema])) as Record<K, S>;
}

const anyValue = z.unknown();
const anyValueOrNone = z.unknown().nullish();
const list = z.array(z.unknown());

/** Members every variant names; a member not named by the matching variant is removed. */
const commonMembers = {
  ...eachOf(['id', 'studentId', 'studentName', 'date'], z.string()),
  behaviors: anyValue,
  ...eachOf(['duration', 'observationDuration', 'intervalCount', 'peerEveryN', 'intervalSec'], z.number().nullish()),
  dateOnly: z.boolean().nullish(),
  ...eachOf(
    [
      'sessionCode', 'phase', 'context', 'teacher', 'sessionNotes', 'archivedAt', 'sessionKind', 'aiSummary',
      'aiSummarySourceHash', 'contextualizedAnalysis', 'sessionDigest', 'sessionDigestKey', 'writeUpDraft',
      'writeUpPlainText', 'writeUpTemplateId', 'writeUpUpdatedAt', 'writeUpStatus', 'writeUpTitle', 'source',
    ],
    z.string().nullish(),
  ),
  ...eachOf(['createdAt', 'updatedAt'], z.string().optional()),
  observationEntries: list.optional(),
  ...eachOf(
    ['logEntries', 'summaryData', 'activityLog', 'activitySet', 'hashtagEvents', 'aiValidationState', 'abcTags'],
    anyValueOrNone,
  ),
  ...eachOf(['pauses', 'frequencyEvents'], list.nullish()),
  refinementPending: z.array(z.string()).nullish(),
  aiSummaryModel: z
    .object({ adapterName: z.string().nullable(), artifactVersion: z.number().nullable(), servingContract: z.number() })
    .nullish(),
  peerEnabled: z.boolean().optional(),
  peerData: z.array(z.array(z.number().int().min(0))).nullish(),
  rasterViewMode: z.enum(['intervals', 'distribution']).nullish(),
  durationViewMode: z.enum(['timeline', 'table']).nullish(),
};

const INTERVAL_METHODS = ['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY'] as const satisfies readonly MethodId[];

const intervalVariant = z.object({
  ...commonMembers,
  method: z.enum(INTERVAL_METHODS),
  data: anyValue,
  promptEachInterval: z.boolean().nullish(),
});

/** A method whose records are one entry list, which the session must carry. */
function entryVariant<M extends MethodId, K extends string>(method: M, entries: K) {
  return z.object({ ...commonMembers, method: z.literal(method), data: anyValueOrNone, ...eachOf([entries], list) });
}

const abcVariant = entryVariant('ABC', 'abcEntries');
const anecdotalVariant = entryVariant('ANECDOTAL', 'narrativeEntries');
const durationVariant = entryVariant('DURATION', 'durationEntries');
const latencyVariant = entryVariant('LATENCY', 'latencyEntries').extend({
  latencyStimulus: z
    .string()
    .refine((text) => text.trim() !== '', 'latencyStimulus must not be blank')
    .nullish(),
});

/** The variant of each of the eight canonical methods. */
const VARIANT_OF = new Map<string, typeof intervalVariant | typeof abcVariant | typeof anecdotalVariant | typeof durationVariant | typeof latencyVariant>([
  ...INTERVAL_METHODS.map((method) => [method, intervalVariant] as const),
  ['ABC', abcVariant],
  ['ANECDOTAL', anecdotalVariant],
  ['DURATION', durationVariant],
  ['LATENCY', latencyVariant],
]);

/** MANUAL_SUMMARY and any method text the registry does not know, aliases included. */
const otherMethodVariant = z.object({
  ...commonMembers,
  method: z.string().refine((method) => !VARIANT_OF.has(method), 'canonical method must use its discriminated variant'),
  ...eachOf(['data', 'abcEntries', 'narrativeEntries', 'durationEntries', 'latencyEntries'], anyValueOrNone),
});

function issueKey(issue: z.core.$ZodIssue): string {
  return JSON.stringify([issue.path, issue.code, issue.message]);
}

/**
 * One session of a raw-data file. It passes when it passes the variant of its
 * method, or the other-method variant for a method outside the canonical
 * eight; the result keeps only the members that variant names. A failure
 * reports the issues of its method's variant and those of the other-method
 * variant, which refuses every canonical method: zod's own union would
 * report one of the two, or bury both inside a single union issue, depending
 * on which options stopped early.
 */
export const SessionRecordSchema = z.unknown().transform((input, ctx) => {
  const method = isObject(input) ? input.method : undefined;
  const variant = isText(method) ? VARIANT_OF.get(method) : undefined;
  const own = variant?.safeParse(input);
  if (own?.success) return own.data;
  const other = otherMethodVariant.safeParse(input);
  if (other.success) return other.data;

  const issues = [...(own?.error.issues ?? []), ...other.error.issues];
  const seen = new Set<string>();
  for (const issue of issues) {
    const key = issueKey(issue);
    if (seen.has(key)) continue;
    seen.add(key);
    // A finished issue carries everything a raw one needs; zod only fills in what is missing.
    ctx.issues.push(issue as z.core.$ZodRawIssue);
  }
  return z.NEVER;
});
