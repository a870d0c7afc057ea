// What an ABC observation from the phone needs beyond the replay: the custom
// tags the observer typed on the phone, said the way this computer already
// says them (the session's tags, the student's Library, the built-in
// catalogue), and the refinement answers the observer gave on the phone,
// applied to the replayed entries; what is left unanswered stays pending.
import { ABC_CATALOG, catalogTagByLabel, labelKey, type AbcCategory, type AbcColumn } from '../../domain/abc/catalogue';
import { applyRefinement, pendingRefinements, type RefinableEntry, type RefinableTagSet, type RefinementState } from '../../domain/abc/refinement';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import type { CustomAbcTag } from '../../domain/abc/tagSets';
import type { JournalCommand } from '../companion';
import { tagSlug } from '../../data/records/session';

export interface SessionTag {
  id: string;
  label: string;
  category?: AbcCategory | null;
}

export interface SessionTags {
  antecedents: SessionTag[];
  consequences: SessionTag[];
}

const MAX_CUSTOM_LABELS = 8;
const CUSTOM_LABEL_LIMIT = 40;
const COLUMNS = [
  ['antecedent_custom_labels', 'antecedent', 'antecedents'],
  ['consequence_custom_labels', 'consequence', 'consequences'],
] as const;

/** The id a tag of the session goes by: the catalogue's for a catalogue label, else one made from the label. */
export const sessionTagId = (label: string, column: AbcColumn) => catalogTagByLabel(label, column)?.tagId ?? tagSlug(label);

const usableLabel = (l: unknown): l is string =>
  typeof l === 'string' && l.trim() !== '' && Array.from(l).length <= CUSTOM_LABEL_LIMIT && labelKey(l) !== '';

const asSessionTag = (tag: CustomAbcTag, column: AbcColumn): SessionTag => ({ id: tag.id, label: tag.label, ...(column === 'consequence' ? { category: tag.category } : {}) });

/** The student's library tag of the label, else the catalogue's, else a new library tag for the student. */
async function resolveLabel(label: string, column: AbcColumn, studentId: string): Promise<SessionTag> {
  try {
    const mine = await abcTagSets.customTagByLabel(label, column, studentId);
    if (mine) return asSessionTag(mine, column);
    const builtIn = catalogTagByLabel(label, column);
    if (builtIn) return { id: builtIn.tagId, label: builtIn.label, ...(column === 'consequence' ? { category: builtIn.category ?? null } : {}) };
    const made = await abcTagSets.ensureCustomTag(label, column, { studentId });
    if (made) return asSessionTag(made, column);
    throw new Error('the new tag is not in the library');
  } catch (error) {
    console.warn(`[ingest] custom tag resolve failed for "${label}":`, error);
    return { id: label, label };
  }
}

/**
 * The commands with their custom labels checked (strings, not blank, at most
 * 40 characters, at most 8 a column) and resolved once per column and label,
 * and the session's tags with every resolved tag it did not have.
 */
export async function resolveCustomLabels(commands: readonly JournalCommand[], tags: SessionTags, studentId: string): Promise<{ commands: JournalCommand[]; tags: SessionTags }> {
  const out: SessionTags = { antecedents: [...tags.antecedents], consequences: [...tags.consequences] };
  const resolved = new Map<string, SessionTag>();
  const resolve = async (label: string, column: AbcColumn, list: SessionTag[]) => {
    const key = `${column}:${labelKey(label)}`;
    const known = resolved.get(key) ?? list.find((t) => labelKey(t.label) === labelKey(label));
    const tag = known ?? (await resolveLabel(label, column, studentId));
    resolved.set(key, tag);
    if (!list.some((t) => labelKey(t.label) === labelKey(tag.label))) list.push(tag);
    return tag.label;
  };
  const result: JournalCommand[] = [];
  for (const command of commands) {
    if (command.cmd !== 'abc_tag') {
      result.push(command);
      continue;
    }
    const next: JournalCommand = { ...command };
    for (const [key, column, listName] of COLUMNS) {
      if (!Object.hasOwn(command, key)) continue;
      const given = Array.isArray(command[key]) ? (command[key] as unknown[]) : [];
      const kept = given.filter(usableLabel).slice(0, MAX_CUSTOM_LABELS);
      if (kept.length < given.length) console.warn(`[ingest] dropped ${given.length - kept.length} invalid custom label(s) on ${String(command.entry_id)}`);
      const labels: string[] = [];
      for (const label of kept) labels.push(await resolve(label, column, out[listName]));
      next[key] = labels;
    }
    result.push(next);
  }
  return { commands: result, tags: out };
}

const FINER = new Set<string>(['escape', 'attention', 'tangible', 'automatic']);
const optionId = (label: string) => ABC_CATALOG.find((tag) => tag.label === label)?.tagId ?? label;

/**
 * The phone's refinement answers applied: a category step takes one of the
 * four functions (null leaves it open), a question step one of its options by
 * tag id (null keeps the broad tag); a step without a usable answer is pending.
 */
export function applyPhoneRefinements<E extends RefinableEntry>(
  entries: readonly E[],
  tags: SessionTags,
  commands: readonly JournalCommand[],
): { entries: E[]; tags: SessionTags; pending: string[]; answered: boolean } {
  const answers = new Map<string, unknown>();
  for (const c of commands) if (c.cmd === 'refine_answer' && typeof c.step_key === 'string') answers.set(c.step_key, c.answer ?? null);
  const abcTags = tags as unknown as RefinableTagSet;
  let state: RefinementState = { entries: [...entries], abcTags };
  const pending: string[] = [];
  let answered = false;
  for (const step of pendingRefinements(state.entries, tags.consequences.map((t) => t.id), abcTags)) {
    if (!answers.has(step.key)) {
      pending.push(step.key);
      continue;
    }
    const answer = answers.get(step.key);
    let choice: string | null | undefined;
    if (step.kind === 'category') choice = answer === null ? null : typeof answer === 'string' && FINER.has(answer) ? answer : undefined;
    else choice = answer === null ? 'keep' : step.question.options.find((label) => optionId(label) === answer);
    if (choice === undefined) {
      pending.push(step.key);
      continue;
    }
    state = applyRefinement(state, step, choice as AbcCategory | string | null);
    answered = true;
  }
  return { entries: state.entries as E[], tags: state.abcTags as unknown as SessionTags, pending, answered };
}
