// The practitioner's direction for a draft, read in its one normal form, and
// the function decision it implies.
import { ANTECEDENTS, CONSEQUENCES, FUNCTIONS } from './interviewVocabulary';
import type { InterviewDirection } from './interviewTypes';

export const emptyDirection = (): InterviewDirection => ({ version: 3, routine: '', triggers: [], consequences: [] });

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

function knownIds(value: unknown, known: readonly { id: string }[]): string[] {
  const out: string[] = [];
  for (const entry of Array.isArray(value) ? value : []) {
    const id = text(entry);
    if (known.some((item) => item.id === id) && !out.includes(id)) out.push(id);
    if (out.length === 3) break;
  }
  return out;
}

export function normaliseDirection(raw: unknown): InterviewDirection {
  if (!isObject(raw) || raw.version !== 3) return emptyDirection();
  const direction: InterviewDirection = {
    version: 3,
    routine: text(raw.routine),
    triggers: knownIds(raw.triggers, ANTECEDENTS),
    consequences: knownIds(raw.consequences, CONSEQUENCES),
  };
  const triggersDetail = text(raw.triggersDetail);
  if (triggersDetail) direction.triggersDetail = triggersDetail;
  if (raw.secondFunction === true) direction.secondFunction = true;
  if (raw.functionUndetermined === true) direction.functionUndetermined = true;
  const functionDetail = text(raw.functionDetail);
  if (functionDetail) direction.functionDetail = functionDetail;
  const name = text(raw.respondentName);
  if (name) direction.respondentName = name;
  const role = text(raw.respondentRole).replace(/^(?:(?:the|a|an)\s+)+/i, '').trim();
  if (role) direction.respondentRole = role;
  return direction;
}

export const isDirectionEmpty = (d: InterviewDirection) =>
  d.routine === '' && d.triggers.length === 0 && d.consequences.length === 0 && !d.functionUndetermined && !d.functionDetail;
export const isDirectionBlank = (d: InterviewDirection) => isDirectionEmpty(d) && !d.respondentName && !d.respondentRole;

export function respondentLine(d: InterviewDirection): string {
  if (d.respondentName && d.respondentRole) return `${d.respondentName} (${d.respondentRole})`;
  if (d.respondentName) return d.respondentName;
  if (d.respondentRole) return `the ${d.respondentRole}`;
  return 'the teacher';
}
export const respondentLabel = (d: InterviewDirection) => d.respondentName ?? respondentLine(d);

const functionOfConsequence = (id: string) => CONSEQUENCES.find((c) => c.id === id)?.function ?? null;

export function secondFunctionCandidate(d: InterviewDirection): string | null {
  const [first, ...rest] = d.consequences;
  if (first === undefined) return null;
  const firstFunction = functionOfConsequence(first);
  if (firstFunction === null && !d.functionDetail) return null;
  for (const id of rest) {
    const fn = functionOfConsequence(id);
    if (fn !== null && fn !== firstFunction) return fn;
  }
  return null;
}

export type FunctionDecision =
  | { kind: 'undetermined'; detail?: string }
  | { kind: 'not-entered'; detail?: string }
  | { kind: 'selected'; ids: string[]; detail?: string }
  | { kind: 'other'; side: 'get' | 'avoid'; second: string | null; detail?: string };

export function functionDecision(d: InterviewDirection): FunctionDecision {
  const detail = d.functionDetail ? { detail: d.functionDetail } : {};
  if (d.functionUndetermined) return { kind: 'undetermined', ...detail };
  const first = d.consequences[0];
  if (first === undefined) return { kind: 'not-entered', ...detail };
  const candidate = d.secondFunction ? secondFunctionCandidate(d) : null;
  const fn = functionOfConsequence(first);
  if (fn !== null) return { kind: 'selected', ids: candidate ? [fn, candidate] : [fn], ...detail };
  const group = CONSEQUENCES.find((c) => c.id === first)?.group;
  return { kind: 'other', side: group === 'avoid' ? 'avoid' : 'get', second: candidate, ...detail };
}

const functionLabel = (id: string) => FUNCTIONS.find((f) => f.id === id)?.label ?? id;

export function functionDecisionText(decision: FunctionDecision): string {
  switch (decision.kind) {
    case 'selected':
      return decision.ids.map(functionLabel).join(' and ');
    case 'other':
      if (decision.second) return `Other and ${functionLabel(decision.second)}`;
      return decision.detail ? 'Other' : 'No function category assigned';
    case 'undetermined':
      return 'Undetermined';
    default:
      return '';
  }
}
