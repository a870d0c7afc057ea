// Stable ids of extracted facts: the same fact extracted again gets the same id.
import { sha256Hex } from './hashing';
import { norm } from './interviewVocabulary';
import type { EvidenceQuote } from './interviewTypes';

const PREFIX = 'interview-fact-v1';
const firstQuote = (quotes: readonly EvidenceQuote[]) => norm(quotes[0]?.text ?? '');

const factId = async (parts: string[]) => `${PREFIX}-${await sha256Hex(JSON.stringify([PREFIX, ...parts]))}`;

export const chipFactId = (category: string, id: string, detail: string, quotes: readonly EvidenceQuote[]) =>
  factId([category, id, norm(detail), firstQuote(quotes)]);

export const strategyFactId = (strategy: string, effect: string, quotes: readonly EvidenceQuote[]) =>
  factId(['priorStrategies', norm(strategy), effect, firstQuote(quotes)]);

export type FactKind = 'strengths' | 'behaviorIncludes' | 'behaviorExcludes' | 'differentialOccurrence' | 'teacherExplanations' | 'priorityRoutine';
export const valueFactId = (kind: FactKind, value: string, quotes: readonly EvidenceQuote[]) => factId([kind, norm(value), firstQuote(quotes)]);
