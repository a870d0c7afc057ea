// Folds the excerpts' extractions into one body of evidence, keeps only what
// the transcript really says where it should say it, and gives every fact its
// stable id.
import { chipFactId, strategyFactId, valueFactId, type FactKind } from '../record/factIds';
import { norm } from '../record/interviewVocabulary';
import type {
  ChipCategory,
  ChunkExtraction,
  EvidenceChip,
  EvidenceFact,
  EvidenceQuote,
  InterviewEvidence,
  LabelledSegment,
  PriorStrategy,
  Readback,
  ValueItem,
} from '../record/interviewTypes';
import { EVIDENCE_SCHEMA_VERSION } from './analysisState';
import { matchQuote, TranscriptRuns } from './quoteMatch';

const CATEGORIES: readonly ChipCategory[] = ['antecedents', 'consequences', 'setting_events'];
const quoteOf = (text: string): EvidenceQuote[] => (text === '' ? [] : [{ text, timestampSec: null, matches: [] }]);
const byCodePoint = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function combineReadback(a: Readback, b: Readback): Readback {
  if (a === b) return a;
  if (a === 'rejected' || b === 'rejected') return 'rejected';
  if (a === 'amended' || b === 'amended') return 'amended';
  return 'none';
}

function mergeChips(extractions: readonly ChunkExtraction[]): EvidenceChip[] {
  const chips: EvidenceChip[] = [];
  const seen = new Map<string, EvidenceChip>();
  for (const extraction of extractions) {
    for (const category of CATEGORIES) {
      for (const item of extraction[category]) {
        const identity = JSON.stringify([category, item.id, norm(item.detail), norm(item.quote)]);
        const known = seen.get(identity);
        if (!known) {
          const chip: EvidenceChip = { id: item.id, category, detail: item.detail, quotes: quoteOf(item.quote), passCount: 1, chunkCount: 1, key: item.id, readback: item.readback, factId: '' };
          seen.set(identity, chip);
          chips.push(chip);
          continue;
        }
        known.chunkCount += 1;
        known.passCount = known.chunkCount;
        if (item.detail.length > known.detail.length) known.detail = item.detail;
        known.readback = combineReadback(known.readback, item.readback);
      }
    }
  }
  // Keys are handed out in code-point order of the detail, so a citation key
  // names the same chip on every machine whatever its locale.
  const groups = new Map<string, EvidenceChip[]>();
  for (const chip of chips) {
    const group = `${chip.category}\u0000${chip.id}`;
    groups.set(group, [...(groups.get(group) ?? []), chip]);
  }
  for (const group of groups.values()) {
    [...group].sort((a, b) => byCodePoint(a.detail, b.detail)).forEach((chip, n) => (chip.key = n === 0 ? chip.id : `${chip.id}-${n}`));
  }
  return chips.map((chip, order) => ({ chip, order })).sort((a, b) => b.chip.chunkCount - a.chip.chunkCount || a.order - b.order).map((e) => e.chip);
}

function mergeValues(lists: readonly ValueItem[][]): EvidenceFact[] {
  const out: EvidenceFact[] = [];
  const seen = new Map<string, EvidenceFact>();
  for (const item of lists.flat()) {
    const identity = JSON.stringify([norm(item.value), norm(item.quote)]);
    const known = seen.get(identity);
    if (known) {
      if (item.value.length > known.value.length) known.value = item.value;
      continue;
    }
    const fact = { value: item.value, quotes: quoteOf(item.quote), factId: '' };
    seen.set(identity, fact);
    out.push(fact);
  }
  return out;
}

function mergeStrategies(extractions: readonly ChunkExtraction[]): PriorStrategy[] {
  const out: PriorStrategy[] = [];
  const seen = new Map<string, PriorStrategy>();
  for (const item of extractions.flatMap((e) => e.prior_strategies)) {
    const identity = JSON.stringify([norm(item.strategy), norm(item.quote), item.effect]);
    const known = seen.get(identity);
    if (known) {
      if (item.strategy.length > known.strategy.length) known.strategy = item.strategy;
      continue;
    }
    const strategy = { strategy: item.strategy, effect: item.effect, quotes: quoteOf(item.quote), factId: '' };
    seen.set(identity, strategy);
    out.push(strategy);
  }
  return out;
}

function functionVote(extractions: readonly ChunkExtraction[]) {
  const tally: Record<string, number> = {};
  const evidence: Record<string, string[]> = {};
  for (const e of extractions) {
    if (e.function_primary === 'not-stated') continue;
    tally[e.function_primary] = (tally[e.function_primary] ?? 0) + 1;
    const text = e.function_evidence.trim();
    const list = (evidence[e.function_primary] ??= []);
    if (text !== '' && !list.includes(e.function_evidence)) list.push(e.function_evidence);
  }
  const ranked = Object.entries(tally).sort((a, b) => b[1] - a[1]);
  const winner = ranked.length === 0 || (ranked.length > 1 && ranked[0][1] === ranked[1][1]) ? null : ranked[0][0];
  return { functionVote: { winner, tally }, functionEvidence: winner ? evidence[winner].flatMap(quoteOf) : [] };
}

/** The chunk extractions merged, before any quote is checked. */
export function mergeExtractions(extractions: readonly (ChunkExtraction | null)[], totalPasses: number): InterviewEvidence {
  const present = extractions.filter((e): e is ChunkExtraction => e !== null);
  const routines = mergeValues(present.map((e) => (e.priority_routine.value.trim() === '' ? [] : [e.priority_routine])));
  const behaviors: string[] = [];
  for (const text of present.flatMap((e) => e.behavior_descriptions)) if (text.trim() !== '' && !behaviors.some((b) => norm(b) === norm(text))) behaviors.push(text);
  return {
    chips: mergeChips(present),
    ...functionVote(present),
    totalPasses,
    priorityRoutine:
      routines.length === 1 ? { value: routines[0].value, quotes: routines[0].quotes, candidates: [] } : { value: '', quotes: [], candidates: routines.length > 1 ? routines : [] },
    strengths: mergeValues(present.map((e) => e.strengths)),
    priorStrategies: mergeStrategies(present),
    behaviorIncludes: mergeValues(present.map((e) => e.behavior_includes)),
    behaviorExcludes: mergeValues(present.map((e) => e.behavior_excludes)),
    differentialOccurrence: mergeValues(present.map((e) => e.differential_occurrence)),
    teacherExplanations: mergeValues(present.map((e) => e.teacher_explanations)),
    behaviors,
    quoteGateDropped: [],
    detailGateDropped: present.flatMap((e) => e.detailGateDropped),
    schemaVersion: EVIDENCE_SCHEMA_VERSION,
  };
}

/** Looks each quote up in the turns it must come from; only found quotes stay. */
function matched(quotes: readonly EvidenceQuote[], runs: TranscriptRuns, segments: readonly LabelledSegment[], attribution: 'teacher' | 'interviewer'): EvidenceQuote[] {
  return quotes
    .map((quote) => {
      const matches = matchQuote(quote.text, runs, attribution);
      const first = matches[0]?.spans[0];
      return { text: quote.text, matches, timestampSec: matches.length === 1 && first ? segments[first.segmentIndex].startSec : null };
    })
    .filter((quote) => quote.matches.length > 0);
}

function chipPassCount(quotes: readonly EvidenceQuote[]): number {
  const segments = new Set(quotes.filter((q) => q.matches.length === 1).map((q) => q.matches[0].spans[0]?.segmentIndex));
  return Math.max(1, segments.size);
}

/** Drops what the transcript does not bear out, then gives every fact its id. */
export async function gateAndIdentify(evidence: InterviewEvidence, segments: readonly LabelledSegment[], runs: TranscriptRuns): Promise<InterviewEvidence> {
  const notes: string[] = [];
  const chips: EvidenceChip[] = [];
  for (const chip of evidence.chips) {
    if (chip.readback === 'amended' || chip.readback === 'rejected') {
      notes.push(`${chip.category}:${chip.id}:readback-${chip.readback}`);
      continue;
    }
    if (chip.readback === 'confirmed' && runs.mode === 'unlabeled') {
      notes.push(`${chip.category}:${chip.id}:readback-unverified`);
      continue;
    }
    const quotes = matched(chip.quotes, runs, segments, chip.readback === 'confirmed' ? 'interviewer' : 'teacher');
    if (quotes.length === 0) {
      notes.push(`${chip.category}:${chip.id}`);
      continue;
    }
    chips.push({ ...chip, quotes, passCount: chipPassCount(quotes), factId: await chipFactId(chip.category, chip.id, chip.detail, quotes) });
  }
  const facts = async (list: readonly EvidenceFact[], kind: FactKind) => {
    const out: EvidenceFact[] = [];
    for (const fact of list) {
      const quotes = matched(fact.quotes, runs, segments, 'teacher');
      if (quotes.length > 0) out.push({ value: fact.value, quotes, factId: await valueFactId(kind, fact.value, quotes) });
    }
    return out;
  };
  const strategies: PriorStrategy[] = [];
  for (const s of evidence.priorStrategies) {
    const quotes = matched(s.quotes, runs, segments, 'teacher');
    if (quotes.length > 0) strategies.push({ ...s, quotes, factId: await strategyFactId(s.strategy, s.effect, quotes) });
  }
  const routineQuotes = matched(evidence.priorityRoutine.quotes, runs, segments, 'teacher');
  const routineValue = routineQuotes.length > 0 ? evidence.priorityRoutine.value : '';
  const functionEvidence = matched(evidence.functionEvidence, runs, segments, 'teacher');
  let winner = evidence.functionVote.winner;
  if (winner && functionEvidence.length === 0) {
    notes.push(`function:${winner}`);
    winner = null;
  }
  return {
    ...evidence,
    chips,
    functionVote: { winner, tally: evidence.functionVote.tally },
    functionEvidence: winner ? functionEvidence : [],
    priorityRoutine: {
      value: routineValue,
      quotes: routineValue ? routineQuotes : [],
      candidates: await facts(evidence.priorityRoutine.candidates, 'priorityRoutine'),
      ...(routineValue ? { factId: await valueFactId('priorityRoutine', routineValue, routineQuotes) } : {}),
    },
    strengths: await facts(evidence.strengths, 'strengths'),
    priorStrategies: strategies,
    behaviorIncludes: await facts(evidence.behaviorIncludes, 'behaviorIncludes'),
    behaviorExcludes: await facts(evidence.behaviorExcludes, 'behaviorExcludes'),
    differentialOccurrence: await facts(evidence.differentialOccurrence, 'differentialOccurrence'),
    teacherExplanations: await facts(evidence.teacherExplanations, 'teacherExplanations'),
    quoteGateDropped: [...evidence.quoteGateDropped, ...notes],
  };
}
