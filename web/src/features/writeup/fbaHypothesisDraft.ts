// Drafting one behaviour's hypothesis statement with the local model. The
// model is never trusted with numbers or with the facts: its answer must carry
// the frame, the tail, the clauses and the rival sentences it was given, must
// name no count, and the counts note is added here. Any answer that fails, and
// any model failure short of a stop, gives the template statement instead.
import { type ChatService, fillPolicyText, type GenerationProgress, hypothesisPreset, isAbortError, policyText, withRequestPolicyText, withServingRequest } from '../llm';
import { buildHypothesisComposeMessages, entriesOf, lowerFirstLetter } from './fbaHypothesisFacts';
import type { BehaviorCard, ComposeResult, HypothesisAbcSession } from './fbaHypothesisFacts';
import type { HypothesisEvidence, HypothesisMode } from './fbaHypothesisFacts';
import { countsNote, roundedPercent, studentFirstNameOf, templateHypothesis } from './fbaHypothesisTemplate';

export const HYPOTHESIS_FRAME = 'It is hypothesized that';

export interface DraftedStatement {
  text: string;
  anchorRange: [number, number] | null;
  fallback: boolean;
  /**
   * Why a template stands in: the model's answer failed the checks, the model
   * gave no answer, or there was no prompt to send.
   */
  fallbackReason?: 'refused' | 'unanswered' | 'no-prompt';
}

export class HypothesisCheckError extends Error {
  override readonly name = 'HypothesisCheckError';
}

const COUNT_PATTERN =
  /\d+\s*\/\s*\d+|\d+\s*%|\d+\s+(?:of|events?|times?|instances?|occasions?|occurrences?|sessions?)\b/i;

type Responder = 'adult' | 'peer' | null;

export function responderOf(text: string | null | undefined): Responder {
  const lower = (text ?? '').toLowerCase();
  const adult = ['adult', 'teacher', 'staff', 'aide'].some((word) => lower.includes(word));
  const peer = ['peer', 'classmate'].some((word) => lower.includes(word));
  return adult === peer ? null : adult ? 'adult' : 'peer';
}

/** The answer's sentence 2 in a segment: after the first sentence, before the frame and any contrast clause. */
function sentenceTwoRegion(segment: string): string {
  const firstEnd = segment.indexOf('. ');
  if (firstEnd < 0) return '';
  const frame = segment.indexOf(HYPOTHESIS_FRAME, firstEnd + 2);
  const region = segment.slice(firstEnd + 2, frame < 0 ? segment.length : frame);
  const contrast = /,?\s(?:though|but|other times|sometimes)\b/i.exec(region);
  return contrast ? region.slice(0, contrast.index) : region;
}

export function cleanHypothesisAnswer(raw: string): string {
  return raw
    .replace(/<think>[\s\S]*?<\/think>/g, '')
    .trim()
    .replace(/^```[\s\S]*?```$/gm, '')
    .trim();
}

export interface AnswerContext {
  compose: Pick<
    ComposeResult,
    'hypothesisMode' | 'hypothesisTail' | 'statementTails' | 'conditionClause' | 'rivalPayoffs' | 'rivalTies' | 'sensoryLane' | 'topConsequence' | 'statementConsequences'
  >;
  conditionSource: string;
  primaryPayoff: string;
}

const occurrences = (text: string, part: string) => text.split(part).length - 1;

/** Throws a `HypothesisCheckError` naming the first check the answer fails; returns the tail's position. */
export function checkHypothesisAnswer(answer: string, { compose, conditionSource, primaryPayoff }: AnswerContext): number {
  const fail = (message: string): never => {
    throw new HypothesisCheckError(message);
  };
  const mode = compose.hypothesisMode;
  const split = mode.mode === 'context_split';
  if (answer.length < 20) fail('Hypothesis output too short');
  if (!answer.includes(HYPOTHESIS_FRAME)) fail("Hypothesis compose missing the 'It is hypothesized that' frame");
  const tail = split ? (compose.statementTails.find((entry) => !!entry) ?? null) : compose.hypothesisTail;
  const tailAt = tail ? answer.indexOf(tail) : -1;
  if (!split && tailAt < 0) fail('Hypothesis compose missing the hypothesis tail');
  if (compose.conditionClause && !answer.includes(compose.conditionClause)) fail('Hypothesis compose missing the condition clause');
  if (!split && conditionSource === 'none' && !/^when\b/i.test(answer)) {
    fail('Hypothesis compose did not use the leadless opener despite None');
  }

  const segments: { text: string; consequence: string | null }[] = [];
  if (mode.mode === 'context_split') {
    if (occurrences(answer, HYPOTHESIS_FRAME) < mode.anchors.length) {
      fail("Hypothesis compose: each context_split statement must carry its own 'It is hypothesized that'");
    }
    const starts: number[] = [];
    let from = 0;
    for (const { context } of mode.anchors) {
      const at = answer.indexOf(`During ${lowerFirstLetter(context)}`, from);
      if (at < 0) fail(`Hypothesis compose missing the anchor clause for ${context}`);
      starts.push(at);
      from = at + `During ${lowerFirstLetter(context)}`.length;
    }
    mode.anchors.forEach(({ context }, i) => {
      const segment = answer.slice(starts[i], starts[i + 1] ?? answer.length);
      const scope = lowerFirstLetter(`During ${lowerFirstLetter(context)}`);
      if (!segment.includes(`${scope} is `)) {
        fail(`Hypothesis compose: the ${context} statement must restate its setting scope ("${scope}") in its S3`);
      }
      const statementTail = compose.statementTails[i];
      if (statementTail && !segment.includes(statementTail)) fail(`Hypothesis compose missing the statement tail for ${context}`);
      segments.push({ text: segment, consequence: compose.statementConsequences[i] ?? null });
    });
  } else {
    segments.push({ text: answer, consequence: compose.topConsequence });
  }

  if (mode.mode === 'competing') {
    compose.rivalPayoffs.forEach((payoff, i) => {
      if (!payoff) return;
      const tie = compose.rivalTies[i] === true;
      const expected = tie
        ? fillPolicyText('web.hyp.s4_tie', { payoff, primary: primaryPayoff })
        : fillPolicyText('web.hyp.s4_nontie', { payoff });
      if (!answer.includes(expected)) {
        fail(`Hypothesis compose missing the ${tie ? 'tie' : 'non-tie'} S4 sentence for rival payoff "${payoff}"`);
      }
    });
  }
  if (compose.sensoryLane && !answer.includes(policyText('web.hyp.no_social'))) {
    fail('Hypothesis compose missing the automatic-lane no-social clause');
  }
  if (!compose.sensoryLane) {
    for (const segment of segments) {
      const expected = responderOf(segment.consequence);
      if (!expected) continue;
      const named = responderOf(sentenceTwoRegion(segment.text));
      if (named && named !== expected) {
        fail(`Hypothesis compose S2 names a ${named} responder where the consequence evidence names ${expected}`);
      }
    }
  }
  if (COUNT_PATTERN.test(answer)) fail('Hypothesis compose produced a number');
  return tailAt;
}

export interface DraftRequest {
  behaviorCard: BehaviorCard & { topChains?: { antecedent?: string | null }[] };
  digest: { sessionCount?: number; settings?: string[] };
  abcSessions?: readonly HypothesisAbcSession[] | null;
  evidence: HypothesisEvidence;
  llmService: ChatService;
  studentName?: string | null;
  studentPronouns?: string | null;
  conditionSource?: string | null;
  mode?: HypothesisMode | null;
  nonOccurrenceContext?: string | null;
  chosenFunction?: string | null;
  signal?: AbortSignal;
  onProgress?: (progress: GenerationProgress) => void;
}

function isStop(error: unknown, signal: AbortSignal | undefined): boolean {
  return (
    signal?.aborted === true ||
    isAbortError(error) ||
    (typeof error === 'object' && error !== null && (error as { category?: unknown }).category === 'cancelled')
  );
}

function templateStatement(
  request: DraftRequest,
  conditionSource: string,
  fallbackReason: NonNullable<DraftedStatement['fallbackReason']>,
): DraftedStatement {
  const card = request.behaviorCard;
  const coverage = request.evidence.coverage ?? { sessionCount: request.digest.sessionCount || 1 };
  const observed = entriesOf(request.abcSessions ?? [], card.behavior)
    .map((entry) => (entry.behaviorDescription ?? '').trim())
    .filter(Boolean);
  const statement = templateHypothesis(
    card,
    card.topChains?.[0] ?? null,
    request.studentName ? { ...coverage, studentName: request.studentName } : coverage,
    request.evidence.consequenceCategoryMap,
    conditionSource,
    { chosenFunction: request.chosenFunction ?? null, observedBehaviorTexts: observed },
  );
  return { ...statement, fallback: true, fallbackReason };
}

export function draftHypothesisStatement(request: DraftRequest): Promise<DraftedStatement> {
  const { behaviorCard: card, signal } = request;
  return withServingRequest(
    request.llmService,
    'hypothesis',
    ({ service, servingRequest }) =>
      withRequestPolicyText(
        servingRequest,
        async () => {
          const conditionSource =
            request.conditionSource ?? request.evidence.coverage?.conditionSource?.[card.behavior] ?? 'setting';
          const compose = await buildHypothesisComposeMessages({
            behaviorCard: card,
            digest: request.digest,
            abcSessions: request.abcSessions,
            evidence: request.evidence,
            studentFirstName: request.studentName ? studentFirstNameOf(request.studentName) : null,
            studentPronouns: request.studentPronouns,
            conditionSource,
            mode: request.mode,
            chosenFunction: request.chosenFunction,
            servingRequest,
          });
          if (!compose) return templateStatement(request, conditionSource, 'no-prompt');

          const primary = compose.hypothesisMode.functions[0];
          const evidence = card.functionEvidence[primary];
          const count = evidence?.count ?? 0;
          const total = evidence?.total ?? card.eventCount;
          const pct = roundedPercent(count, total);
          const tail = compose.hypothesisTail ?? '';
          const primaryPayoff = tail.startsWith('maintained by ') ? tail.slice('maintained by '.length) : tail;
          try {
            const answer = cleanHypothesisAnswer(
              await service.chat(compose.messages, { options: hypothesisPreset, signal, onProgress: request.onProgress }),
            );
            const tailAt = checkHypothesisAnswer(answer, { compose, conditionSource, primaryPayoff });
            const located = compose.hypothesisMode.mode === 'context_split' ? compose.statementTails.find((t) => !!t) : tail;
            const anchorRange: [number, number] | null = tailAt >= 0 && located ? [tailAt, tailAt + located.length] : null;
            if (compose.hypothesisMode.mode === 'context_split') return { text: answer, anchorRange, fallback: false };
            const end = tailAt + tail.length;
            const note = countsNote(count, total, pct, card.eventCount);
            return { text: `${answer.slice(0, end)} ${note}${answer.slice(end)}`, anchorRange, fallback: false };
          } catch (error) {
            if (isStop(error, signal)) throw error;
            console.warn('[fbaGenerateSection] Hypothesis compose failed:', error instanceof Error ? error.message : String(error));
            return templateStatement(request, conditionSource, error instanceof HypothesisCheckError ? 'refused' : 'unanswered');
          }
        },
        signal,
      ),
    signal,
  );
}
