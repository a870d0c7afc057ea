// The entries of an anecdotal session as its results and exports list them:
// timed entries (a finite time into the session) ordered by that time under
// "Observation log", the others in their stored order under "General notes",
// numbered on across both.
import { isObject } from '../../data/records/session';
import type { Row } from '../../data/runtime';

export interface NarrativeRow {
  key: string;
  number: number;
  elapsed: number | null;
  tags: string[];
  text: string;
}

export interface NarrativeSection {
  title: 'Observation log' | 'General notes';
  timed: boolean;
  rows: NarrativeRow[];
}

const timeOf = (entry: Row) => (typeof entry.elapsed === 'number' && Number.isFinite(entry.elapsed) ? entry.elapsed : null);

/** The timed entries in the order of their times, and the others as stored. */
export function splitNarrativeEntries(entries: unknown): { timed: Row[]; untimed: Row[] } {
  const list = (Array.isArray(entries) ? entries : []).filter(isObject);
  const timed = list.filter((e) => timeOf(e) !== null).sort((a, b) => (timeOf(a) as number) - (timeOf(b) as number));
  return { timed, untimed: list.filter((e) => timeOf(e) === null) };
}

export function narrativeSections(entries: unknown): NarrativeSection[] {
  const { timed, untimed } = splitNarrativeEntries(entries);
  let number = 0;
  const rows = (part: Row[]): NarrativeRow[] =>
    part.map((e) => {
      number += 1;
      return {
        key: typeof e.id === 'string' && e.id ? e.id : `entry-${number}`,
        number,
        elapsed: timeOf(e),
        tags: Array.isArray(e.tags) ? e.tags.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : [],
        text: typeof e.text === 'string' ? e.text : '',
      };
    });
  const sections: NarrativeSection[] = [];
  if (timed.length > 0) sections.push({ title: 'Observation log', timed: true, rows: rows(timed) });
  if (untimed.length > 0) sections.push({ title: 'General notes', timed: false, rows: rows(untimed) });
  return sections;
}
