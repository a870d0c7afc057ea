// The summary's richness tier: how much material a session holds and how the
// model should sample for it. The native command holds the rule; the same
// rule is kept here for when the command cannot answer.
import { z } from 'zod';
import { invokeValidated } from '../../../ipc';

export type SummaryTier = 'sparse' | 'moderate' | 'rich';

export interface SummaryParams {
  tier: SummaryTier | string;
  overrides: { num_predict: number; temperature: number; min_p: number };
}

export interface SummaryParamEntries {
  logEntries?: readonly unknown[] | null;
  abcEntries?: readonly unknown[] | null;
  narrativeEntries?: readonly unknown[] | null;
  activityLog?: readonly unknown[] | null;
}

const summaryParamsSchema = z.object({
  tier: z.string(),
  overrides: z.object({ num_predict: z.number(), temperature: z.number(), min_p: z.number() }),
});

const lengths = (entries: SummaryParamEntries) => ({
  logEntries: entries.logEntries?.length ?? 0,
  abcEntries: entries.abcEntries?.length ?? 0,
  narrativeEntries: entries.narrativeEntries?.length ?? 0,
  activityLog: entries.activityLog?.length ?? 0,
});

const tier = (name: SummaryTier, num_predict: number, temperature: number, min_p: number): SummaryParams => ({
  tier: name,
  overrides: { num_predict, temperature, min_p },
});

export function fallbackSummaryParams(entries: SummaryParamEntries): SummaryParams {
  const { logEntries, abcEntries, narrativeEntries, activityLog } = lengths(entries);
  const total = logEntries + abcEntries + narrativeEntries;
  if (total === 0) return tier('sparse', 500, 0.35, 0.08);
  if (total >= 6 || abcEntries >= 4 || (activityLog >= 2 && total >= 3)) return tier('rich', 2000, 0.45, 0.06);
  if (activityLog >= 2) return tier('moderate', 2000, 0.43, 0.065);
  return tier('moderate', 2000, 0.4, 0.07);
}

/** Never fails: a refused, malformed or missing answer yields the local rule's. */
export async function resolveSummaryParams(entries: SummaryParamEntries): Promise<SummaryParams> {
  try {
    const reply = await invokeValidated('compute_summary_params_cmd', lengths(entries), summaryParamsSchema);
    if (reply) return reply;
  } catch {
    // The local rule answers alike.
  }
  return fallbackSummaryParams(entries);
}
