// The facts of one behaviour's hypothesis statement, checked here before the
// native prompt builder words them: a malformed record never leaves the page,
// and every problem found is reported at once.
import { invokeValidated } from '../../ipc';

export type HypothesisModeName = 'single' | 'competing' | 'context_split';

export interface HypothesisEventRow {
  before: string;
  behavior: string;
  after: string;
}

export interface HypothesisMixedAlternative {
  proses: string[];
  count: number;
}

/** The record the prompt builder reads; the page fills every value. */
export interface FbaHypothesisPromptInput {
  firstName: string;
  studentPronouns?: string | null;
  behavior: string;
  definition?: string | null;
  definitionHistory?: unknown[];
  eventCount: number;
  sessionCount: number;
  settings: string[];
  primaryFunc: string;
  conditionClause?: string | null;
  mode?: string | null;
  statements?: { anchor: string }[];
  rivalLabels?: string[];
  topAntecedentProse?: string | null;
  topConsequence?: string | null;
  eventRows?: HypothesisEventRow[];
  eventTotal?: number;
  mixedAlternative?: HypothesisMixedAlternative | null;
  rivalConsequences?: (string | null)[];
  rivalTies?: boolean[];
  statementConsequences?: (string | null)[];
  sensoryLane?: boolean;
  consistency?: string | null;
  hypothesisTail?: string | null;
  rivalPayoffs?: (string | null)[];
  statementTails?: (string | null)[];
  statementConsistencies?: (string | null)[];
  statementAntecedentProses?: (string | null)[];
  statementEventRows?: HypothesisEventRow[][];
  statementEventTotals?: number[];
  statementMixedAlternatives?: (HypothesisMixedAlternative | null)[];
}

export interface InputIssue {
  path: string;
  message: string;
}

export class FbaHypothesisInputError extends Error {
  override readonly name = 'FbaHypothesisInputError';
  readonly issues: readonly InputIssue[];

  constructor(issues: readonly InputIssue[]) {
    super(`Invalid FBA hypothesis input: ${issues.map((issue) => `${issue.path}: ${issue.message}`).join('; ')}`);
    this.issues = issues;
  }
}

export const NATIVE_RUNTIME_REQUIRED =
  'Drafting a hypothesis needs the Corvane desktop application. Open Corvane and try again.';

const MODES: readonly string[] = ['single', 'context_split', 'competing'];

const PER_STATEMENT_LISTS = [
  'statementTails',
  'statementConsistencies',
  'statementAntecedentProses',
  'statementConsequences',
  'statementEventRows',
  'statementEventTotals',
  'statementMixedAlternatives',
] as const;

const NULLABLE_TEXTS = ['studentPronouns', 'topAntecedentProse', 'topConsequence', 'consistency', 'hypothesisTail'] as const;
const NULLABLE_TEXT_LISTS = [
  'rivalConsequences',
  'statementConsequences',
  'rivalPayoffs',
  'statementTails',
  'statementConsistencies',
  'statementAntecedentProses',
] as const;

type Check = (value: unknown) => boolean;

const isText: Check = (value) => typeof value === 'string';
const isNullableText: Check = (value) => value === null || typeof value === 'string';
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount: Check = (value) => Number.isInteger(value) && (value as number) >= 0;
const listOf =
  (entry: Check): Check =>
  (value) =>
    Array.isArray(value) && value.every(entry);
const isEventRow: Check = (value) =>
  isObject(value) && isText(value.before) && isText(value.behavior) && isText(value.after);
const isMixedAlternative: Check = (value) =>
  isObject(value) &&
  Array.isArray(value.proses) &&
  value.proses.length > 0 &&
  value.proses.every(isText) &&
  isCount(value.count);

const SHAPES: readonly [key: string, check: Check, expected: string][] = [
  ['mode', (value) => MODES.includes(value as string), 'one of "single", "context_split" or "competing"'],
  ...NULLABLE_TEXTS.map((key): [string, Check, string] => [key, isNullableText, 'a string or null']),
  ['rivalLabels', listOf(isText), 'an array of strings'],
  ['rivalTies', listOf((value) => typeof value === 'boolean'), 'an array of booleans'],
  ['sensoryLane', (value) => typeof value === 'boolean', 'a boolean'],
  ...NULLABLE_TEXT_LISTS.map((key): [string, Check, string] => [key, listOf(isNullableText), 'an array of strings or nulls']),
  ['statements', listOf((value) => isObject(value) && isText(value.anchor)), 'an array of objects with a string anchor'],
  ['eventRows', listOf(isEventRow), 'an array of event rows with the strings before, behavior and after'],
  ['statementEventRows', listOf(listOf(isEventRow)), 'an array of event-row arrays'],
  ['eventTotal', isCount, 'an integer of 0 or more'],
  ['statementEventTotals', listOf(isCount), 'an array of integers of 0 or more'],
  ['mixedAlternative', (value) => value === null || isMixedAlternative(value), 'null or {proses: non-empty string array, count}'],
  [
    'statementMixedAlternatives',
    listOf((value) => value === null || isMixedAlternative(value)),
    'an array of mixed alternatives or nulls',
  ],
];

const nonEmptyText = (value: unknown) => typeof value === 'string' && value.length > 0;
const lengthOf = (value: unknown) => (Array.isArray(value) ? value.length : 0);

function crossFieldIssues(input: Record<string, unknown>): InputIssue[] {
  const issues: InputIssue[] = [];
  const mode = (input.mode ?? 'single') as string;
  if (mode === 'single' || mode === 'competing') {
    if (!nonEmptyText(input.hypothesisTail)) {
      issues.push({ path: 'hypothesisTail', message: `mode "${mode}" requires a non-empty hypothesisTail` });
    }
    if (!nonEmptyText(input.consistency)) {
      issues.push({ path: 'consistency', message: `mode "${mode}" requires a non-empty consistency` });
    }
  }
  if (mode === 'competing') {
    const rivals = lengthOf(input.rivalLabels);
    if (rivals === 0) issues.push({ path: 'rivalLabels', message: 'mode "competing" requires at least one rival' });
    if (lengthOf(input.rivalPayoffs) !== rivals) {
      issues.push({ path: 'rivalPayoffs', message: 'rivalPayoffs must be parallel to rivalLabels' });
    }
    if (lengthOf(input.rivalTies) !== rivals) {
      issues.push({ path: 'rivalTies', message: 'rivalTies must be parallel to rivalLabels' });
    }
    const payoffs = Array.isArray(input.rivalPayoffs) ? input.rivalPayoffs : [];
    if (payoffs.some((payoff) => !nonEmptyText(payoff))) {
      issues.push({ path: 'rivalPayoffs', message: 'mode "competing" requires every rivalPayoffs entry to be a non-empty string' });
    }
  }
  if (mode === 'context_split') {
    const statements = lengthOf(input.statements);
    for (const key of PER_STATEMENT_LISTS) {
      if (lengthOf(input[key]) !== statements) issues.push({ path: key, message: `${key} must have one entry per statement` });
    }
  }
  return issues;
}

/** Every problem of the record, shapes first; empty when it may be sent. */
export function fbaHypothesisInputIssues(input: Record<string, unknown>): InputIssue[] {
  const issues: InputIssue[] = [];
  for (const [key, check, expected] of SHAPES) {
    if (input[key] !== undefined && !check(input[key])) issues.push({ path: key, message: `${key} must be ${expected}` });
  }
  return [...issues, ...crossFieldIssues(input)];
}

export type PromptMessage = { role: 'system' | 'user'; content: string };

/**
 * Checks the record and asks the native builder for the chat messages.
 * Resolves to null outside the desktop application.
 */
export async function buildFbaHypothesisPrompt(
  request: FbaHypothesisPromptInput & { servingRequest?: string },
): Promise<PromptMessage[] | null> {
  const issues = fbaHypothesisInputIssues(request as unknown as Record<string, unknown>);
  if (issues.length > 0) throw new FbaHypothesisInputError(issues);
  const { servingRequest, ...input } = request;
  const args = servingRequest ? { input, servingRequest } : { input };
  try {
    return (await invokeValidated('build_fba_hypothesis_prompt', args)) as PromptMessage[] | null;
  } catch (failure) {
    throw failure instanceof Error ? failure : new Error(String(failure));
  }
}
