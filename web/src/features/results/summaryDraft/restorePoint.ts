// A draft replaces the summary on screen only when it succeeds: a stop or a
// failure hands back the summary that was there before the attempt.
import type { Provenance } from '../../llm';
import type { SummaryDraft } from './groundedSummary';
import { categoryOf, isStop, messageOf, draftRefusal } from './summaryErrors';

export const EMPTY_DRAFT = "Couldn't generate a draft. Try again.";

export interface ShownSummary {
  text: string;
  provenance: Provenance | null;
  /** The fingerprint of the data the summary was drafted from; null when none was saved with it. */
  sourceHash?: string | null;
}

export type DraftOutcome =
  | { status: 'ready'; summary: ShownSummary }
  | { status: 'stopped'; summary: ShownSummary }
  | { status: 'failed'; summary: ShownSummary; error: unknown; message: string; category: string | undefined };

export async function draftOverPrevious(previous: ShownSummary, run: () => Promise<SummaryDraft & { sourceHash?: string | null }>): Promise<DraftOutcome> {
  const restorePoint: ShownSummary = { ...previous };
  try {
    const draft = await run();
    if (!draft.text.trim()) throw draftRefusal('empty', EMPTY_DRAFT);
    return { status: 'ready', summary: { text: draft.text, provenance: draft.provenance, sourceHash: draft.sourceHash ?? null } };
  } catch (error) {
    if (isStop(error)) return { status: 'stopped', summary: restorePoint };
    return { status: 'failed', summary: restorePoint, error, message: messageOf(error), category: categoryOf(error) };
  }
}
