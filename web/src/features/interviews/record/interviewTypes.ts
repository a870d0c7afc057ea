// What the front end keeps in the JSON members of an interview: its statuses,
// the transcript and its speakers, the evidence drawn from it, the analysis
// progress and the drafted write-up.
import type { WriteUpDoc } from '../../writeup';

export type InterviewStatus =
  | 'imported'
  | 'transcribing'
  | 'transcribed'
  | 'roles-pending'
  | 'extracting'
  | 'extracted'
  | 'drafting'
  | 'checking'
  | 'ready'
  | 'ready-incomplete'
  | 'paused'
  | 'error';

export interface InterviewSegment {
  speaker: string | null;
  startSec: number;
  endSec: number;
  text: string;
}

export interface SpeakerRoles {
  teacher: string;
  interviewer: string | null;
}

export type RoleLabel = 'TEACHER' | 'PSYCHOLOGIST' | 'OTHER';
export interface LabelledSegment extends Omit<InterviewSegment, 'speaker'> {
  speaker: RoleLabel | null;
}

export interface SourceSpan {
  segmentIndex: number;
  startOffset: number;
  endOffset: number;
}

export type Attribution = 'teacher' | 'unresolved' | 'interviewer';
export interface QuoteMatch {
  spans: SourceSpan[];
  attribution: Attribution;
}

export interface EvidenceQuote {
  text: string;
  timestampSec: number | null;
  matches: QuoteMatch[];
}

export type ChipCategory = 'antecedents' | 'consequences' | 'setting_events';
export type Readback = 'none' | 'confirmed' | 'amended' | 'rejected';

export interface EvidenceChip {
  id: string;
  category: ChipCategory;
  detail: string;
  quotes: EvidenceQuote[];
  passCount: number;
  chunkCount: number;
  key: string;
  readback: Readback;
  factId: string;
}

export interface EvidenceFact {
  value: string;
  quotes: EvidenceQuote[];
  factId: string;
}

export type StrategyEffect = 'helped' | 'mixed' | 'no-effect' | 'made-worse' | 'unknown';
export interface PriorStrategy {
  strategy: string;
  effect: StrategyEffect;
  quotes: EvidenceQuote[];
  factId: string;
}

export interface InterviewEvidence {
  chips: EvidenceChip[];
  functionVote: { winner: string | null; tally: Record<string, number> };
  functionEvidence: EvidenceQuote[];
  totalPasses: number;
  priorityRoutine: { value: string; quotes: EvidenceQuote[]; candidates: EvidenceFact[]; factId?: string };
  strengths: EvidenceFact[];
  priorStrategies: PriorStrategy[];
  behaviorIncludes: EvidenceFact[];
  behaviorExcludes: EvidenceFact[];
  differentialOccurrence: EvidenceFact[];
  teacherExplanations: EvidenceFact[];
  behaviors: string[];
  quoteGateDropped: string[];
  detailGateDropped: string[];
  schemaVersion: 7;
}

export interface ValueItem {
  value: string;
  quote: string;
}
export interface ExtractedChip {
  id: string;
  detail: string;
  quote: string;
  readback: Readback;
}
/** One chunk's extraction after normalisation, in the model's snake_case form. */
export interface ChunkExtraction {
  priority_routine: ValueItem;
  strengths: ValueItem[];
  prior_strategies: { strategy: string; effect: StrategyEffect; quote: string }[];
  behavior_includes: ValueItem[];
  behavior_excludes: ValueItem[];
  differential_occurrence: ValueItem[];
  teacher_explanations: ValueItem[];
  behavior_descriptions: string[];
  antecedents: ExtractedChip[];
  consequences: ExtractedChip[];
  setting_events: ExtractedChip[];
  function_primary: string;
  function_evidence: string;
  detailGateDropped: string[];
}

export type AnalysisIntent = 'initial' | 'retry-failed' | 'reanalyze';
export type ChunkStatus = 'pending' | 'succeeded' | 'failed';
export interface ChunkError {
  kind: 'invalid-output' | 'inference';
  message: string;
}
export interface AnalysisChunk {
  index: number;
  textHash: string;
  startSec: number;
  endSec: number;
  sourceSpans: SourceSpan[];
  status: ChunkStatus;
  attempts: number;
  error: ChunkError | null;
}
export interface InterviewAnalysisState {
  version: 1;
  sourceRevision: string;
  transcriptHash: string;
  configHash: string;
  chunks: AnalysisChunk[];
  pendingIntent: AnalysisIntent | null;
}

export type AnalysisCoverage =
  | { kind: 'unknown' }
  | {
      kind: 'complete' | 'partial' | 'failed';
      totalChunks: number;
      successfulChunks: number;
      failedChunkIndices: number[];
      failedRanges: { startSec: number; endSec: number }[];
    };

export interface InterviewDirection {
  version: 3;
  routine: string;
  triggers: string[];
  triggersDetail?: string;
  consequences: string[];
  secondFunction?: true;
  functionUndetermined?: true;
  functionDetail?: string;
  respondentName?: string;
  respondentRole?: string;
}

export interface ReviewOverrides {
  version: 1;
  removedFactIds: string[];
}

export interface DraftContext {
  version: 1;
  sourceRevision: string;
  direction: InterviewDirection;
  reviewOverrides: ReviewOverrides;
  evidence: InterviewEvidence;
  suppliedFactIds: string[];
  coverage: AnalysisCoverage;
  promptRecipe: 'interview-directed-v1';
}

export interface FaithfulnessFlag {
  quote: string;
  chipId: string | null;
  reason: 'unknown-chip' | 'detail-mismatch' | 'readback-quoted';
  proseIndex: number;
}

export interface AnchorSpan {
  chipId: string;
  start: number;
  end: number;
}

export interface InterviewDocument {
  writeUpDraft: WriteUpDoc | null;
  writeUpPlainText: string | null;
  citedKeys: string[] | null;
  anchorSpans: AnchorSpan[] | null;
  faithfulnessFlags: FaithfulnessFlag[] | null;
  templateFallbackText: string | null;
  draftContext?: DraftContext;
}

/** The stored interview as the repository reads and writes it. */
export interface Interview {
  id: string;
  studentId: string;
  createdAt: string;
  status: InterviewStatus;
  audioPath: string | null;
  error: string | null;
  segments: InterviewSegment[] | null;
  speakerRoles: SpeakerRoles | null;
  evidence: InterviewEvidence | null;
  chunkExtractions: (ChunkExtraction | null)[] | null;
  proseRaw: string | null;
  document: InterviewDocument | null;
  direction?: InterviewDirection | null;
  reviewOverrides?: ReviewOverrides | null;
  analysisState?: InterviewAnalysisState | null;
}

export type InterviewPatch = Partial<Omit<Interview, 'id'>>;
