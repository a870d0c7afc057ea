// Refining broad ABC tags after a session: the observer records "Task ended
// or reduced" in the moment and says afterwards which kind it was; custom
// consequences get their function. Counting folds the specific answers back
// into their broad tag, so refined and unrefined entries count together.
import { ABC_CATALOG, catalogTag, labelKey, REFINEMENT_QUESTIONS, type AbcCategory, type AbcConsequenceTag, type AbcTag, type RefinementQuestion } from './catalogue';

export interface EntrySide {
  tags: string[];
  tagIds?: string[];
  text?: string;
  /** Option labels chosen after the session. */
  refinedTags?: string[];
  [member: string]: unknown;
}

export interface RefinableEntry {
  id: string;
  antecedent: EntrySide;
  consequence: EntrySide;
  [member: string]: unknown;
}

export interface RefinableTagSet {
  antecedents: AbcTag[];
  consequences: AbcConsequenceTag[];
  [member: string]: unknown;
}

export type RefinementStep =
  | { kind: 'question'; key: string; entryId: string; question: RefinementQuestion; current: string | 'keep' }
  | { kind: 'category'; key: string; tagId: string; label: string; entryIds: string[]; current: AbcCategory | null };

const sideOf = (entry: RefinableEntry, question: RefinementQuestion) => (question.column === 'antecedent' ? entry.antecedent : entry.consequence);

/** The steps still to answer: one per refinable broad tag of an entry, then one per used custom consequence. */
export function pendingRefinements(entries: readonly RefinableEntry[], customConsequenceIds: readonly string[], abcTags: RefinableTagSet): RefinementStep[] {
  const steps: RefinementStep[] = [];
  for (const entry of entries) {
    for (const question of REFINEMENT_QUESTIONS) {
      const side = sideOf(entry, question);
      const tags = side?.tags ?? [];
      const refined = question.options.find((option) => tags.includes(option) && (side.refinedTags ?? []).includes(option));
      if (refined !== undefined) steps.push({ kind: 'question', key: `${entry.id}:${question.id}`, entryId: entry.id, question, current: refined });
      else if (tags.includes(question.umbrella)) steps.push({ kind: 'question', key: `${entry.id}:${question.id}`, entryId: entry.id, question, current: 'keep' });
    }
  }
  for (const id of customConsequenceIds) {
    const tag = abcTags.consequences.find((t) => t.id === id);
    if (!tag || catalogTag(id)) continue;
    const entryIds = entries
      .filter((e) => (e.consequence?.tagIds ?? []).includes(id) || (e.consequence?.tags ?? []).includes(tag.label))
      .map((e) => e.id);
    if (entryIds.length === 0) continue;
    steps.push({ kind: 'category', key: `custom:${labelKey(tag.label)}`, tagId: id, label: tag.label, entryIds, current: tag.category ?? null });
  }
  return steps;
}

/**
 * Puts `label` (with its id) where `at` stood, or drops `at` when `label` is
 * elsewhere on the side already. A label that is already at `at` stays.
 */
function replaceTag(side: EntrySide, at: number, label: string, id: string): EntrySide {
  if (side.tags[at] === label) return side;
  const tags = [...side.tags];
  const tagIds = side.tagIds ? [...side.tagIds] : undefined;
  if (tags.includes(label)) {
    tags.splice(at, 1);
    tagIds?.splice(at, 1);
  } else {
    tags[at] = label;
    if (tagIds) tagIds[at] = id;
  }
  return { ...side, tags, ...(tagIds ? { tagIds } : {}) };
}

const idOfLabel = (label: string) => ABC_CATALOG.find((tag) => tag.label === label)?.tagId ?? label;

export interface RefinementState {
  entries: RefinableEntry[];
  abcTags: RefinableTagSet;
}

/** The entries and tag set after one answer: an option label, "keep", or a category (null for none). */
export function applyRefinement(state: RefinementState, step: RefinementStep, answer: string | AbcCategory | null): RefinementState {
  if (step.kind === 'category') {
    const consequences = state.abcTags.consequences.map((t) => (t.id === step.tagId ? { ...t, category: (answer as AbcCategory | null) ?? null } : t));
    return { ...state, abcTags: { ...state.abcTags, consequences } };
  }
  const { question } = step;
  const sideName = question.column;
  let abcTags = state.abcTags;
  const entries = state.entries.map((entry) => {
    if (entry.id !== step.entryId) return entry;
    const side = entry[sideName] as EntrySide;
    const at = side.tags.findIndex((t) => t === question.umbrella || question.options.includes(t));
    if (at < 0) return entry;
    const otherRefined = (side.refinedTags ?? []).filter((label) => !question.options.includes(label));
    if (answer === 'keep' || answer === null || !question.options.includes(answer)) {
      const next = replaceTag(side, at, question.umbrella, question.umbrellaTagId);
      return { ...entry, [sideName]: { ...next, refinedTags: otherRefined } };
    }
    const next = replaceTag(side, at, answer, idOfLabel(answer));
    const listName = sideName === 'antecedent' ? 'antecedents' : 'consequences';
    const list = abcTags[listName] as AbcTag[];
    if (!list.some((t) => t.label === answer)) {
      const tag = catalogTag(idOfLabel(answer))!;
      const added = sideName === 'consequence' ? { id: tag.tagId, label: tag.label, category: tag.category ?? null } : { id: tag.tagId, label: tag.label };
      abcTags = { ...abcTags, [listName]: [...list, added] };
    }
    return { ...entry, [sideName]: { ...next, refinedTags: [...otherRefined, answer] } };
  });
  return { entries, abcTags };
}

/** Entries as counted: every refined answer stands as its broad tag again. */
export function foldRefinedTags<T extends RefinableEntry>(entries: readonly T[]): T[] {
  return entries.map((entry) => {
    let changed = false;
    const folded: Partial<Record<'antecedent' | 'consequence', EntrySide>> = {};
    for (const sideName of ['antecedent', 'consequence'] as const) {
      const side = entry[sideName];
      const refined = side?.refinedTags ?? [];
      if (!side || refined.length === 0) continue;
      const tags: string[] = [];
      const tagIds: string[] = [];
      side.tags.forEach((label, index) => {
        const question = REFINEMENT_QUESTIONS.find((q) => q.column === sideName && q.options.includes(label));
        const [outLabel, outId] = question && refined.includes(label) ? [question.umbrella, question.umbrellaTagId] : [label, side.tagIds?.[index] ?? ''];
        if (tags.includes(outLabel)) return;
        tags.push(outLabel);
        tagIds.push(outId);
      });
      if (tags.join('\u0000') === side.tags.join('\u0000')) continue;
      changed = true;
      folded[sideName] = { ...side, tags, ...(side.tagIds ? { tagIds } : {}) };
    }
    return changed ? { ...entry, ...folded } : entry;
  });
}
