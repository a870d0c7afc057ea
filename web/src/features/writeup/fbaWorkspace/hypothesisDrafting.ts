// Drafting the hypothesis statements of the case's target behaviours: which
// behaviours get one, the template statements that stand in when the model is
// off or refused, one AI run that drafts them one after another, and what the
// practitioner is told afterwards. A draft can also stand in for an insertion
// already in the write-up (regenerated, or rewritten, which takes only
// statements the model wrote). The statements come back to be inserted with
// where they go; nothing here touches the editor.
import { type AiAttempt, type AiAttemptOptions, type AiErrorCategory, type AiRunManager, type ChatService, ClassifiedAiError, classifyAiError, isAbortError } from '../../llm';
import type { PronounAnswer } from '../useWriteUpDrafting';
import { draftHypothesisStatement, type DraftedStatement } from '../fbaHypothesisDraft';
import { entriesOf } from '../fbaHypothesisFacts';
import { rankFunctionClaims, templateHypothesis } from '../fbaHypothesisTemplate';
import type { FbaBehaviorCard, FbaCase } from './fbaCase';

export const ALREADY_DRAFTING = 'A draft is already generating';
export const POLICY_TEXT_FAILED = 'AI drafting content could not be loaded. Check AI settings, then try again.';
export const INSUFFICIENT = 'Insufficient data to draft a hypothesis';
export const ALL_TEMPLATES = 'AI unavailable. Inserted template hypothesis.';
export const SOME_TEMPLATES = "Couldn't verify the AI draft for some behaviors. Used the template instead.";
/** Every statement the model wrote failed the checks against the record: the templates went in. */
export const REFUSED_TEMPLATES = "Couldn't verify the AI draft. Used the template instead.";
export const NOT_READY_TEMPLATES = 'Inserted template hypothesis.';
export const REWRITE_UNCHANGED = "AI couldn't rewrite the hypothesis. Your write-up is unchanged.";
export const INSERTED_AT_CURSOR =
  'New statement inserted at the cursor. The original section remains in your write-up to keep statements for other behaviors. Review it before deleting.';

// Telemetry's failure kind for a draft that fell back to the template.
const FALLBACK = 'fallback' as AiErrorCategory;

export interface HypothesisStatement extends DraftedStatement {
  behavior: string;
  card: FbaBehaviorCard;
}

export interface HypothesisDraftDeps {
  manager: AiRunManager;
  loadSettings: () => Promise<{ enabled: boolean; model: string }>;
  createService: (settings: { enabled: boolean; provider: 'llamacpp'; model: string }) => ChatService;
  ensurePolicyText: () => Promise<unknown>;
  beginAttempt: (options: AiAttemptOptions) => AiAttempt;
  notify: (message: string, ms: number) => void;
  /** Shows the AI readiness notice (the AI was not ready to generate). */
  showReadiness: () => void;
  /** The write-up's shared pronoun request: null when the user cancelled. */
  requestPronouns?: () => Promise<PronounAnswer>;
}

export interface HypothesisDraftCase {
  origin: string;
  studentId: string;
  studentName: string;
  studentPronouns: string | null;
  fbaCase: FbaCase;
  /** The practitioner's chosen functions by behaviour. */
  claims: Readonly<Record<string, string>>;
  /** Behaviours that already have a drafted statement in the write-up. */
  drafted: ReadonlySet<string>;
  /** The behaviours asked for; all eligible ones without a statement when left out. */
  behaviors?: readonly string[];
  /** The insertion whose statements the draft replaces. */
  replaceId?: string | null;
  /** Only statements the model wrote may replace the insertion. */
  rewrite?: boolean;
}

export interface HypothesisDraftOutcome {
  statements: HypothesisStatement[];
  /** The insertion the statements replace; null: they go to the cursor. */
  replaceId: string | null;
  /** A requested behaviour no longer qualifies, so the insertion stays and the practitioner is told once the statements are in. */
  keptOriginal: boolean;
}

/** The message followed by the failure's own sentence, when it has one that says more. */
function withReason(message: string, error: unknown): string {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const reason = raw ? classifyAiError(error).message.trim() : '';
  return reason && /[.!?]$/.test(reason) && !message.includes(reason) ? `${message} ${reason}` : message;
}

const eligible = (card: FbaBehaviorCard) => rankFunctionClaims(card.functionEvidence, card.eventCount).length > 0;

function templateOf(input: HypothesisDraftCase, card: FbaBehaviorCard): HypothesisStatement {
  const { evidence, abcSessions } = input.fbaCase;
  const coverage = { ...evidence.coverage, studentName: input.studentName };
  const observed = entriesOf(abcSessions, card.behavior)
    .map((entry) => (entry.behaviorDescription ?? '').trim())
    .filter(Boolean);
  const statement = templateHypothesis(card, card.topChains[0] ?? null, coverage, evidence.consequenceCategoryMap, coverage.conditionSource?.[card.behavior] ?? 'setting', {
    chosenFunction: input.claims[card.behavior] ?? null,
    observedBehaviorTexts: observed,
  });
  return { ...statement, fallback: true, behavior: card.behavior, card };
}

/**
 * Drafts the statements and resolves to those to insert, in target order, and
 * where they go, or null when nothing is to be inserted (nothing to draft,
 * cancelled, stopped, busy, or a rewrite that did not come through).
 */
export async function draftHypotheses(deps: HypothesisDraftDeps, input: HypothesisDraftCase): Promise<HypothesisDraftOutcome | null> {
  try {
    await deps.ensurePolicyText();
  } catch (error) {
    deps.notify(withReason(POLICY_TEXT_FAILED, error), 3000);
    return null;
  }
  const cards = input.fbaCase.cards.filter(eligible);
  const targets = input.behaviors
    ? cards.filter((card) => input.behaviors?.includes(card.behavior))
    : cards.filter((card) => !input.drafted.has(card.behavior));
  if (targets.length === 0) {
    deps.notify(INSUFFICIENT, 2500);
    return null;
  }
  const keptOriginal = !!input.replaceId && (input.behaviors ?? []).some((name) => !targets.some((card) => card.behavior === name));
  const replaceId = keptOriginal ? null : (input.replaceId ?? null);
  const rewrite = input.rewrite === true;
  const outcome = (statements: HypothesisStatement[]): HypothesisDraftOutcome => ({ statements, replaceId, keptOriginal });
  const templates = targets.map((card) => templateOf(input, card));
  const settings = await deps.loadSettings();
  if (!settings.enabled) {
    // A rewrite never puts a template in place of a statement.
    if (rewrite) {
      deps.notify(REWRITE_UNCHANGED, 4000);
      return null;
    }
    return outcome(templates);
  }
  const answer = await (deps.requestPronouns ?? (() => Promise.resolve({ pronouns: input.studentPronouns })))();
  if (!answer) return null;
  const pronouns = answer.pronouns ?? input.studentPronouns ?? null;

  const attempt = deps.beginAttempt({ kind: 'fba_hypothesis', surface: 'writeup-fba', mode: input.replaceId ? 'regenerate' : 'first', aiEnabled: true });
  const { evidence, abcSessions } = input.fbaCase;
  const service = deps.createService({ enabled: true, provider: 'llamacpp', model: settings.model });
  let statements: HypothesisStatement[];
  try {
    statements = await deps.manager.start({
      kind: 'fba_hypothesis',
      origin: input.origin,
      studentId: input.studentId,
      studentFirstName: input.studentName.trim().split(/\s+/)[0] || null,
      model: settings.model || null,
      plan: targets.map(() => 'fba_hypothesis'),
      rewrite: !!input.replaceId,
      run: async ({ signal, setCounter, markUnitDone }) => {
        attempt.markStart();
        const drafted: HypothesisStatement[] = [];
        for (const [i, card] of targets.entries()) {
          setCounter(i + 1, targets.length);
          const statement = await draftHypothesisStatement({
            behaviorCard: card,
            digest: { sessionCount: card.sessionCount || 1, settings: evidence.coverage?.settings ?? [] },
            abcSessions,
            evidence,
            llmService: service,
            studentName: input.studentName,
            studentPronouns: pronouns,
            conditionSource: evidence.coverage?.conditionSource?.[card.behavior] ?? 'setting',
            mode: evidence.hypothesisModeByBehavior?.[card.behavior] ?? null,
            chosenFunction: input.claims[card.behavior] ?? null,
            signal,
          });
          drafted.push({ ...statement, behavior: card.behavior, card });
          markUnitDone();
        }
        return drafted;
      },
    });
  } catch (error) {
    const category = isAbortError(error) ? 'cancelled' : classifyAiError(error).category;
    // A stop shows the run's own "nothing added" card; a cancellation shows nothing.
    if (category === 'cancelled') return null;
    if (category === 'busy') {
      deps.notify(classifyAiError(error).message, 3500);
      return null;
    }
    if (category === 'generation-unavailable') {
      deps.showReadiness();
      if (rewrite) return null;
      deps.notify(NOT_READY_TEMPLATES, 4000);
      return outcome(templates);
    }
    console.error(`FBAWriteUpWorkspace: hypothesis ${rewrite ? 'rewrite' : 'draft'} failed:`, error);
    attempt.failed(error);
    if (rewrite) {
      deps.notify(withReason(REWRITE_UNCHANGED, error), 4000);
      return null;
    }
    deps.notify(withReason(ALL_TEMPLATES, error), 4000);
    return outcome(templates);
  }
  const fallbacks = statements.filter((s) => s.fallback).length;
  const fellBack = () => attempt.failed(new ClassifiedAiError(FALLBACK, 'Hypothesis statement fell back to the template', null));
  if (rewrite && fallbacks > 0) {
    fellBack();
    deps.notify(REWRITE_UNCHANGED, 4000);
    return null;
  }
  if (fallbacks === 0) attempt.succeeded(statements.length);
  else fellBack();
  // The AI ran: a template that stands in for an answer the checks refused says so.
  const refused = statements.some((s) => s.fallbackReason === 'refused');
  if (fallbacks === statements.length) deps.notify(refused ? REFUSED_TEMPLATES : ALL_TEMPLATES, 4000);
  else if (fallbacks > 0) deps.notify(SOME_TEMPLATES, 4000);
  return outcome(statements);
}
