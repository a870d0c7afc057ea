// The ABC tag profile of a session: per behaviour named in its ABC entries,
// how many of the behaviour's entries carried each antecedent and consequence
// tag (refined options counted under their umbrella tag, with the options
// recorded as the umbrella's parts), and how many carried none.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { contingencyModel, type ContingencyRow, type DiagramEntry, NOT_SPECIFIED } from '../abc';

export interface ProfilePart {
  label: string;
  count: number;
}

export interface ProfileRow {
  tag: string;
  count: number;
  /** count / n, a fraction. */
  pct: number;
  parts?: ProfilePart[];
}

export interface ProfileSide {
  rows: ProfileRow[];
  /** Entries with no tag on this side. */
  untagged: number;
  /** Of the untagged entries, those with a written description. */
  freeTextCount: number;
}

export interface BehaviorProfile {
  behavior: string;
  n: number;
  antecedents: ProfileSide;
  consequences: ProfileSide;
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

const sideOf = (entry: Row, side: 'antecedent' | 'consequence'): Row => (isObject(entry[side]) ? (entry[side] as Row) : {});
const tagsOf = (side: Row): string[] => (Array.isArray(side.tags) ? side.tags.filter(isText) : []);
const namesOf = (entry: Row): string[] => (Array.isArray(entry.behaviors) ? [...new Set(entry.behaviors.filter((b): b is string => isText(b) && b !== ''))] : []);

/** Entries in the shape the contingency counting reads: both sides present, tags as lists of texts. */
function normalEntry(entry: Row): DiagramEntry {
  const side = (name: 'antecedent' | 'consequence') => {
    const raw = sideOf(entry, name);
    return { ...raw, tags: tagsOf(raw), refinedTags: Array.isArray(raw.refinedTags) ? raw.refinedTags.filter(isText) : [] };
  };
  return { ...entry, antecedent: side('antecedent'), consequence: side('consequence'), behaviors: namesOf(entry) };
}

function sideProfile(rows: readonly ContingencyRow[], entries: readonly DiagramEntry[], side: 'antecedent' | 'consequence', n: number): ProfileSide {
  const out: ProfileRow[] = rows.map((row) => {
    const profileRow: ProfileRow = { tag: row.tag, count: row.count, pct: n > 0 ? row.count / n : 0 };
    if (row.parts) {
      const named = row.parts.filter((p) => p.tag !== null).map((p) => ({ label: p.tag as string, count: p.count }));
      named.sort((a, b) => b.count - a.count || byText(a.label, b.label));
      const unspecified = row.parts.find((p) => p.tag === null);
      profileRow.parts = unspecified ? [...named, { label: NOT_SPECIFIED, count: unspecified.count }] : named;
    }
    return profileRow;
  });
  out.sort((a, b) => b.count - a.count || byText(a.tag, b.tag));
  let untagged = 0;
  let freeTextCount = 0;
  for (const entry of entries) {
    if (entry[side].tags.length > 0) continue;
    untagged++;
    const text = entry[side].text;
    if (isText(text) && text.trim() !== '') freeTextCount++;
  }
  return { rows: out, untagged, freeTextCount };
}

/** The tag profile of every behaviour named in the session's ABC entries, the most frequent first. */
export function abcTagProfile(results: Row): BehaviorProfile[] {
  const entries = (Array.isArray(results.abcEntries) ? results.abcEntries : []).filter(isObject).map(normalEntry);
  const names: string[] = [];
  for (const entry of entries) for (const name of entry.behaviors ?? []) if (!names.includes(name)) names.push(name);
  const profiles: BehaviorProfile[] = [];
  for (const behavior of names) {
    const own = entries.filter((entry) => entry.behaviors?.includes(behavior));
    const model = contingencyModel(own, () => true, behavior);
    if (!model) continue;
    profiles.push({
      behavior,
      n: own.length,
      antecedents: sideProfile(model.antecedents, own, 'antecedent', own.length),
      consequences: sideProfile(model.consequences, own, 'consequence', own.length),
    });
  }
  return profiles.sort((a, b) => b.n - a.n || byText(a.behavior, b.behavior));
}
