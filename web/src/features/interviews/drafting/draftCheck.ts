// Reads the drafted prose back through the extraction and flags what it
// claims that the evidence does not hold.
import { ESCAPE_HATCH_IDS } from '../record/interviewVocabulary';
import type { ChunkExtraction, FaithfulnessFlag, InterviewEvidence } from '../record/interviewTypes';
import { EXTRACTION_SCHEMA } from '../analysis/extractionSchema';
import { ESCAPE_HATCH_RULE, functionList, idLists } from '../analysis/extractionPrompts';
import { extractChunks, type ExtractionCall } from '../analysis/extractChunks';
import { isReadbackChip } from './draftFallback';

export function auditSystemPrompt(): string {
  return [
    'You are auditing a written FACTS Interview Summary (a prose report about one student). Extract every structured FBA claim the document itself makes.',
    'Only report what THIS document explicitly states. Do not infer beyond the text. For each item, "quote" must be a short verbatim phrase from the document making the claim, and "detail" the specific context in a few words. If the document names no priority routine, use "". If it does not state a function hypothesis, use "not-stated".',
    'Also extract strengths, prior strategies (with reported effect), and the behavior\'s includes/excludes (what the document says the behavior does and does not include) when the document states them. Use empty arrays otherwise.',
    ...idLists('SETTING EVENT IDs (background conditions):'),
    ESCAPE_HATCH_RULE,
    functionList(),
  ].join('\n\n');
}

const words = (text: string) => new Set(text.toLowerCase().replace(/[^\p{L}\p{N}\s]/gu, ' ').split(/\s+/).filter((w) => w.length >= 3));

export function wordOverlap(a: string, b: string): number {
  const left = words(a);
  const right = words(b);
  if (left.size === 0 || right.size === 0) return 1;
  const all = new Set([...left, ...right]);
  const shared = [...left].filter((w) => right.has(w)).length;
  return shared / all.size;
}

export function chipFlags(extraction: ChunkExtraction | null, evidence: InterviewEvidence, prose: string): FaithfulnessFlag[] {
  if (!extraction) return [];
  const flags: FaithfulnessFlag[] = [];
  for (const category of ['antecedents', 'consequences', 'setting_events'] as const) {
    for (const claim of extraction[category]) {
      const same = evidence.chips.filter((c) => c.category === category && c.id === claim.id);
      const flag = (reason: FaithfulnessFlag['reason']) => flags.push({ quote: claim.quote, chipId: claim.id, reason, proseIndex: prose.indexOf(claim.quote) });
      if (same.length === 0) flag('unknown-chip');
      else if (ESCAPE_HATCH_IDS.includes(claim.id) ? !same.some((c) => c.detail.trim().toLowerCase() === claim.detail.trim().toLowerCase()) : !same.some((c) => wordOverlap(c.detail, claim.detail) >= 0.2)) {
        flag('detail-mismatch');
      }
    }
  }
  return flags;
}

export function readbackQuotedFlags(prose: string, evidence: InterviewEvidence): FaithfulnessFlag[] {
  const readbacks = evidence.chips.filter(isReadbackChip);
  const flags: FaithfulnessFlag[] = [];
  for (const match of prose.matchAll(/["“]([^"“”]{3,300})["”]/g)) {
    const passage = match[1].toLowerCase().replace(/\s+/g, ' ');
    for (const chip of readbacks) {
      const quote = chip.quotes.find((q) => passage.includes(q.text.toLowerCase().replace(/\s+/g, ' ').trim()));
      if (quote) flags.push({ quote: quote.text, chipId: chip.id, reason: 'readback-quoted', proseIndex: match.index });
    }
  }
  return flags;
}

export async function checkDraft(prose: string, evidence: InterviewEvidence, call: ExtractionCall, signal?: AbortSignal): Promise<FaithfulnessFlag[]> {
  const run = await extractChunks({
    chunks: [{ index: 0, text: prose, sourceSpans: [], startSec: 0, endSec: 0 }],
    schema: EXTRACTION_SCHEMA,
    systemPrompt: auditSystemPrompt(),
    call,
    signal,
    userMessage: (chunk) => `DOCUMENT:\n"""\n${chunk.text}\n"""\n\nExtract the FBA claims this document makes.`,
  });
  return [...chipFlags(run.extractions[0], evidence, prose), ...readbackQuotedFlags(prose, evidence)];
}
