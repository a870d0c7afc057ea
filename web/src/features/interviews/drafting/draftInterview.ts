// Drafting an interview write-up: the writer's prose with its citations and
// check, or the template summary in its place.
import type { AnalysisCoverage, FaithfulnessFlag, InterviewDocument, InterviewEvidence } from '../record/interviewTypes';
import type { ChatMessageLike, ExtractionCall } from '../analysis/extractChunks';
import { anchorCitations, type AnchoredProse } from './citationAnchors';
import { checkDraft } from './draftCheck';
import { buildDocument, fallbackBlocks, proseBlocks } from './draftDocument';
import { templateFallbackText } from './draftFallback';
import { evidenceIds, writerMessages } from './draftPrompt';
import { isDirectionEmpty } from '../record/interviewDirection';
import { resolveDraft, type ResolvedDraft } from './draftResolve';

export const WRITER_SETTINGS = { temperature: 0.5, top_p: 0.9, num_predict: 1400, num_ctx: 8192 } as const;

export interface DraftServices {
  /** Streams the writer's prose for the messages given. */
  writeProse: (messages: ChatMessageLike[], onChunk: (text: string) => void, signal?: AbortSignal) => Promise<string>;
  extract: ExtractionCall;
  loadExemplars: () => Promise<string | null>;
}

export interface DraftInput {
  evidence: InterviewEvidence;
  direction: unknown;
  reviewOverrides: unknown;
  sourceRevision: string;
  coverage: AnalysisCoverage;
  interviewId: string;
  studentName: string;
  grade?: string | null;
}

export interface DraftResult {
  proseRaw: string;
  anchored: AnchoredProse | null;
  document: InterviewDocument;
  faithfulnessFlags: FaithfulnessFlag[];
  templateFallback: string;
  resolved: ResolvedDraft;
  lane: 'prose' | 'fallback';
}

export type DraftStage = 'drafted' | 'anchored' | 'checked';

export async function draftInterview(input: DraftInput, services: DraftServices, options: { signal?: AbortSignal; onStage?: (stage: DraftStage) => void; onChunk?: (text: string) => void } = {}): Promise<DraftResult> {
  const resolved = resolveDraft(input);
  const exemplars = isDirectionEmpty(resolved.direction) ? null : await services.loadExemplars();
  const proseRaw = (await services.writeProse(writerMessages(resolved, exemplars), options.onChunk ?? (() => {}), options.signal)).trim();
  options.onStage?.('drafted');
  const anchored = anchorCitations(proseRaw, evidenceIds(resolved.writerEvidence));
  options.onStage?.('anchored');
  const faithfulnessFlags = await checkDraft(anchored.plainText, input.evidence, services.extract, options.signal);
  options.onStage?.('checked');
  const templateFallback = templateFallbackText(resolved);
  const document = buildDocument(resolved, proseBlocks(anchored.plainText, anchored.spans, input.interviewId, resolved.writerEvidence), {
    citedKeys: anchored.citedKeys,
    anchorSpans: anchored.spans,
    templateFallbackText: templateFallback,
  });
  return { proseRaw, anchored, document, faithfulnessFlags, templateFallback, resolved, lane: 'prose' };
}

export function draftInterviewFallback(input: DraftInput): DraftResult {
  const resolved = resolveDraft(input);
  const templateFallback = templateFallbackText(resolved);
  const document = buildDocument(resolved, fallbackBlocks(templateFallbackText(resolved, false)), { citedKeys: null, anchorSpans: null, templateFallbackText: templateFallback });
  return { proseRaw: '', anchored: null, document, faithfulnessFlags: [], templateFallback, resolved, lane: 'fallback' };
}
