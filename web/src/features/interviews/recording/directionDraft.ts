// What the direction dialog holds while the practitioner fills it in, and the
// `InterviewDirection` each of its buttons answers.
import { functionDecision, functionDecisionText, isDirectionBlank, normaliseDirection, secondFunctionCandidate, type FunctionDecision } from '../record/interviewDirection';
import type { InterviewDirection } from '../record/interviewTypes';
import { FUNCTIONS } from '../record/interviewVocabulary';

export interface DirectionDraft {
  respondentName: string;
  respondentRole: string;
  routine: string;
  triggers: string[];
  triggersDetail: string;
  consequences: string[];
  secondFunction: boolean;
  functionUndetermined: boolean;
  functionDetail: string;
}

export const MOST_PICKS = 3;

export const emptyDraft = (): DirectionDraft => ({
  respondentName: '',
  respondentRole: '',
  routine: '',
  triggers: [],
  triggersDetail: '',
  consequences: [],
  secondFunction: false,
  functionUndetermined: false,
  functionDetail: '',
});

/** A stored direction as the dialog shows it (edit mode). */
export function draftOf(direction: InterviewDirection | null | undefined): DirectionDraft {
  const d = normaliseDirection(direction);
  return {
    respondentName: d.respondentName ?? '',
    respondentRole: d.respondentRole ?? '',
    routine: d.routine,
    triggers: d.triggers,
    triggersDetail: d.triggersDetail ?? '',
    consequences: d.consequences,
    secondFunction: d.secondFunction === true,
    functionUndetermined: d.functionUndetermined === true,
    functionDetail: d.functionDetail ?? '',
  };
}

/** Picks `id` as the next in rank, or unpicks it and closes the ranks up; a pick past the third is ignored. */
export function togglePick(picked: readonly string[], id: string): string[] {
  if (picked.includes(id)) return picked.filter((p) => p !== id);
  return picked.length < MOST_PICKS ? [...picked, id] : [...picked];
}

export function directionOf(draft: DirectionDraft): InterviewDirection {
  return normaliseDirection({
    version: 3,
    routine: draft.routine,
    triggers: draft.triggers,
    triggersDetail: draft.triggersDetail,
    consequences: draft.consequences,
    ...(draft.secondFunction ? { secondFunction: true } : {}),
    ...(draft.functionUndetermined ? { functionUndetermined: true } : {}),
    functionDetail: draft.functionDetail,
    respondentName: draft.respondentName,
    respondentRole: draft.respondentRole,
  });
}

export const candidateOf = (draft: DirectionDraft): string | null => secondFunctionCandidate(directionOf({ ...draft, secondFunction: false }));

/** Applies a change; the second-function choice starts over whenever its candidate changes. */
export function changeDraft(draft: DirectionDraft, patch: Partial<DirectionDraft>): DirectionDraft {
  const next = { ...draft, ...patch };
  if (candidateOf(next) !== candidateOf(draft)) next.secondFunction = false;
  return next;
}

export const decisionOf = (draft: DirectionDraft): FunctionDecision => functionDecision(directionOf(draft));
export const decisionText = (draft: DirectionDraft): string => functionDecisionText(decisionOf(draft));
export const functionLabel = (id: string): string => FUNCTIONS.find((f) => f.id === id)?.label ?? id;

/** "Start the draft": the entered direction, or null when nothing was entered. */
export function startAnswer(draft: DirectionDraft): InterviewDirection | null {
  const direction = directionOf(draft);
  return isDirectionBlank(direction) ? null : direction;
}

/** "Skip, draft from the audio alone": only who was interviewed, when a name or role was entered. */
export function skipAnswer(draft: DirectionDraft): InterviewDirection | null {
  const { respondentName, respondentRole } = directionOf(draft);
  if (!respondentName && !respondentRole) return null;
  return {
    version: 3,
    routine: '',
    triggers: [],
    consequences: [],
    ...(respondentName ? { respondentName } : {}),
    ...(respondentRole ? { respondentRole } : {}),
  };
}
