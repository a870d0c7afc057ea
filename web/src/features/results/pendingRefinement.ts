// A session that came back from the phone may carry refinement questions the
// observer left open there. Its keys are kept with the session; the first time
// its results are opened, those questions are asked before the results show.
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { catalogTag, labelKey } from '../../domain/abc/catalogue';
import { pendingRefinements, type RefinableEntry, type RefinableTagSet, type RefinementStep } from '../../domain/abc/refinement';

export const PENDING_SAVE_FAILED_TEXT = "Your answers couldn't be saved. You'll be asked these questions again the next time you open this session's Results.";

/** The step keys a stored session still has open, or none. */
export function pendingKeysOf(session: Row | null | undefined): string[] {
  const keys = session?.refinementPending;
  return Array.isArray(keys) ? keys.filter((key): key is string => typeof key === 'string' && key !== '') : [];
}

export const hasPendingRefinement = (session: Row | null | undefined) => pendingKeysOf(session).length > 0;

export interface PendingRefinement {
  entries: RefinableEntry[];
  abcTags: RefinableTagSet;
  steps: RefinementStep[];
}

function tagSetOf(session: SessionRecord): RefinableTagSet {
  const tags = (session.abcTags ?? (session.config as Row | undefined)?.abcTags) as Partial<RefinableTagSet> | null | undefined;
  return {
    ...(tags ?? {}),
    antecedents: Array.isArray(tags?.antecedents) ? tags.antecedents : [],
    consequences: Array.isArray(tags?.consequences) ? tags.consequences : [],
  };
}

/**
 * The steps of the session that its stored keys still name: question steps
 * by their key, category steps only for the custom consequences listed.
 */
export function openPendingSteps(session: SessionRecord): PendingRefinement {
  const keys = new Set(pendingKeysOf(session));
  const entries = (Array.isArray(session.abcEntries) ? session.abcEntries : []) as RefinableEntry[];
  const abcTags = tagSetOf(session);
  const listedCustom = abcTags.consequences
    .filter((tag) => tag && typeof tag.id === 'string' && typeof tag.label === 'string' && !catalogTag(tag.id) && keys.has(`custom:${labelKey(tag.label)}`))
    .map((tag) => tag.id);
  const steps = keys.size === 0 ? [] : pendingRefinements(entries, listedCustom, abcTags).filter((step) => keys.has(step.key));
  return { entries, abcTags, steps };
}
