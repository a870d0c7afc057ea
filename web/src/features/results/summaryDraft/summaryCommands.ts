// The native prompt builders and checks the summary pipeline calls. Replies of
// the checks are held to their shapes; a reply of another shape fails the call.
import { z } from 'zod';
import { invokeValidated } from '../../../ipc';
import type { ChatMessage } from '../../llm';

const proseRewriteSchema = z.object({ original: z.string(), rewritten: z.string(), reason: z.string() });

export const claimCheckSchema = z.object({
  validated: z.array(
    z.object({
      claim: z.string(),
      source: z.string(),
      type: z.string(),
      noteIndices: z.array(z.number().int()).nullable().optional(),
      quote: z.string().nullable().optional(),
    }),
  ),
  dropped: z.array(z.object({ claim: z.string(), source: z.string(), type: z.string(), reason: z.string() })),
  rewritten: z.array(proseRewriteSchema),
  annotated: z.array(z.object({ claim: z.string(), claimType: z.string(), annotation: z.string() })),
});
export type ClaimCheck = z.infer<typeof claimCheckSchema>;

export const proseCheckSchema = z.object({
  prose: z.string(),
  flags: z.array(
    z.object({
      sentenceIndex: z.number().int(),
      span: z.string(),
      class: z.string(),
      severity: z.string(),
      reason: z.string(),
    }),
  ),
  rewritten: z.array(proseRewriteSchema),
});
export type ProseCheck = z.infer<typeof proseCheckSchema>;

const messagesSchema = z.array(z.object({ role: z.string(), content: z.string() }));

const needsNative = (operation: string) => new Error(`${operation} needs the Corvane desktop app's native runtime.`);

async function buildPrompt(
  command: string,
  operation: string,
  input: Record<string, unknown>,
  servingRequest: string | undefined,
): Promise<ChatMessage[]> {
  const args = servingRequest === undefined ? { input } : { input, servingRequest };
  const reply = await invokeValidated(command, args, messagesSchema);
  if (!reply) throw needsNative(operation);
  return reply as ChatMessage[];
}

export const buildSummaryPrompt = (input: Record<string, unknown>, servingRequest?: string) =>
  buildPrompt('build_summary_prompt', 'buildSummaryPrompt', input, servingRequest);

export const buildClaimExtractionPrompt = (input: Record<string, unknown>, servingRequest?: string) =>
  buildPrompt('build_claim_extraction_prompt', 'buildClaimExtractionPrompt', input, servingRequest);

export async function validateClaims(input: Record<string, unknown>): Promise<ClaimCheck> {
  const reply = await invokeValidated('validate_claims', { input }, claimCheckSchema);
  if (!reply) throw needsNative('validateClaims');
  return reply;
}

export async function validateProse(input: Record<string, unknown>): Promise<ProseCheck> {
  const reply = await invokeValidated('validate_prose', { input }, proseCheckSchema);
  if (!reply) throw needsNative('validateProse');
  return reply;
}
