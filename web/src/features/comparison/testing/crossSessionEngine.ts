// A scripted native side for the cross-session pipeline: the two prompt
// builders read their `input` the way the native readers do (required members,
// JSON types) and answer chat messages that carry the record they were given.
import { vi } from 'vitest';
import { z } from 'zod';
import { installScriptedEngine, type Args, type ScriptedEngine } from '../../llm/testing/scriptedEngine';

const text = z.string();
const optionalText = text.nullish();
const count = z.number().int().nonnegative().nullish();

// Like the native readers, these keep only the members they know: what the
// prompt is made of never includes the cache the entry also carries.
export const sessionDigestInputSchema = z.object({
  studentName: text,
  studentPronouns: optionalText,
  date: text,
  method: text,
  context: optionalText,
  sessionNotes: optionalText,
  duration: z.number(),
  wallMinutes: count,
  intervalCount: count,
  behaviorRates: z.array(z.looseObject({ name: text, pct: z.number().nonnegative().optional(), count: z.number().nonnegative().optional() })).nullish(),
  notes: z.array(z.looseObject({ text })).nullish(),
  abcEntries: z.array(z.looseObject({})).nullish(),
  abcCountingEntries: z.array(z.looseObject({})).nullish(),
  activityBreakdown: z.array(z.looseObject({ activity: text, timePct: z.number().int().min(0).max(100) })).nullish(),
});

export const crossSessionInputSchema = z.object({
  studentName: text,
  studentPronouns: optionalText,
  dateRange: optionalText,
  sessionCount: count,
  phaseStats: z.array(z.looseObject({ phase: text })).nullish(),
  abcChainData: z.array(z.looseObject({ behavior: text, total: z.number().int().nonnegative() })).nullish(),
  sessionDigests: z.array(z.object({ date: text, context: optionalText, digest: text })).nullish(),
  mode: optionalText,
  providerTier: optionalText,
});

export interface CrossSessionEngine extends ScriptedEngine {
  /** Digest inputs of the sessions whose prompt the builder refuses. */
  refuseDigestOf: Set<string>;
  digestInputs(): (z.infer<typeof sessionDigestInputSchema> & { id?: string })[];
  crossInputs(): z.infer<typeof crossSessionInputSchema>[];
}

function reader<S extends z.ZodType>(schema: S, command: string) {
  return (args: Args) => {
    const read = schema.safeParse(args.input);
    if (!read.success) throw `invalid args \`input\` for command \`${command}\`: ${read.error.message}`;
    return [
      { role: 'system', content: `${command} system` },
      { role: 'user', content: JSON.stringify(read.data) },
    ];
  };
}

/** A fresh module graph over the scripted native side. */
export function installCrossSessionEngine(): CrossSessionEngine {
  vi.resetModules();
  const engine = installScriptedEngine() as CrossSessionEngine;
  engine.refuseDigestOf = new Set();
  const digest = reader(sessionDigestInputSchema, 'build_session_digest_prompt');
  engine.answers.build_session_digest_prompt = (args) => {
    const id = (args.input as { id?: string }).id;
    if (id !== undefined && engine.refuseDigestOf.has(id)) throw 'build_session_digest_prompt: duration must be non-negative, got -1';
    return digest(args);
  };
  engine.answers.build_cross_session_summary_prompt = reader(crossSessionInputSchema, 'build_cross_session_summary_prompt');
  engine.digestInputs = () =>
    engine.argsOf('build_session_digest_prompt').map((a) => ({ ...sessionDigestInputSchema.parse(a.input), id: (a.input as { id?: string }).id }));
  engine.crossInputs = () => engine.argsOf('build_cross_session_summary_prompt').map((a) => crossSessionInputSchema.parse(a.input));
  return engine;
}
