// The two native prompt builders of the cross-session pipeline: one digest
// prompt per session, then the cross-session prompt over the digests. Both
// answer chat messages, checked against their shape before use.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';
import { foldRefinedTags, type RefinableEntry } from '../../domain/abc/refinement';
import { activityBreakdown } from './digestActivityBreakdown';
import type { DigestEntry } from './digestEntries';

export const promptMessagesSchema = z.array(z.object({ role: z.enum(['system', 'user']), content: z.string() })).min(1);
export type PromptMessages = z.infer<typeof promptMessagesSchema>;

const needsNative = (name: string) => new Error(`${name} requires the native runtime (the desktop application); it is not available in a browser.`);

async function callBuilder(name: string, command: string, input: unknown, servingRequest: string | undefined): Promise<PromptMessages> {
  if (!inDesktopShell()) throw needsNative(name);
  let reply: PromptMessages | null;
  try {
    reply = await invokeValidated(command, servingRequest ? { input, servingRequest } : { input }, promptMessagesSchema);
  } catch (failure) {
    throw failure instanceof Error ? failure : new Error(String(failure));
  }
  if (reply === null) throw needsNative(name);
  return reply;
}

/** The entry as sent: with its activity breakdown and the ABC entries as counted. */
export function digestPromptInput(entry: DigestEntry): Record<string, unknown> {
  return {
    ...entry,
    activityBreakdown: activityBreakdown(entry),
    ...(Array.isArray(entry.abcEntries) ? { abcCountingEntries: foldRefinedTags(entry.abcEntries as unknown as RefinableEntry[]) } : {}),
  };
}

export function buildSessionDigestPrompt(entry: DigestEntry & { servingRequest?: string }): Promise<PromptMessages> {
  const { servingRequest, ...rest } = entry;
  return callBuilder('buildSessionDigestPrompt', 'build_session_digest_prompt', digestPromptInput(rest), servingRequest);
}

export interface CrossSessionPromptInput {
  studentName: string;
  studentPronouns: string | null;
  dateRange: string;
  sessionCount: number;
  phaseStats: unknown[] | null;
  abcChainData: unknown[] | null;
  mode: 'descriptive';
  providerTier: string | null;
  sessionDigests: { date: string; context: string; digest: string }[];
}

export function buildCrossSessionSummaryPrompt(request: CrossSessionPromptInput & { servingRequest?: string }): Promise<PromptMessages> {
  const { servingRequest, ...input } = request;
  return callBuilder('buildCrossSessionSummaryPrompt', 'build_cross_session_summary_prompt', input, servingRequest);
}
