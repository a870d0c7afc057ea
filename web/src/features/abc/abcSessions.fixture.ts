// A student's ABC history for measuring the analysis: 100 sessions of 50
// entries each over three behaviours, twelve antecedent and ten consequence
// tags, from a fixed pseudo-random stream so every run analyses the same data.
import { abcAnalysis, type AnalysisEntry, type AnalysisSession } from './abcAnalysis';

export const BEHAVIORS = ['Calling out', 'Out of seat', 'Refusal'];
const ANTECEDENTS = Array.from({ length: 12 }, (_, i) => `Antecedent ${i + 1}`);
const CONSEQUENCES = Array.from({ length: 10 }, (_, i) => `Consequence ${i + 1}`);

export function abcSessions(sessionCount = 100, entriesPerSession = 50): AnalysisSession[] {
  let seed = 20261217;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = <T,>(list: readonly T[], n: number) => {
    const out: T[] = [];
    while (out.length < n) {
      const item = list[Math.floor(random() * list.length)];
      if (!out.includes(item)) out.push(item);
    }
    return out;
  };
  return Array.from({ length: sessionCount }, (_, s) => ({
    id: `s${s}`,
    abcEntries: Array.from({ length: entriesPerSession }, (_, e): AnalysisEntry => ({
      id: `s${s}:abc:${e}`,
      antecedent: { tags: pick(ANTECEDENTS, Math.floor(random() * 3)) },
      consequence: { tags: pick(CONSEQUENCES, 1 + Math.floor(random() * 2)) },
      behaviors: pick(BEHAVIORS, random() < 0.15 ? 2 : 1),
    })),
  }));
}

export const analyse = (sessions: readonly AnalysisSession[]) => abcAnalysis(sessions, BEHAVIORS);

/** The least any analysis of the entries costs: one pass touching every tag of every entry. */
export function barePass(sessions: readonly AnalysisSession[]): number {
  let tags = 0;
  for (const session of sessions) {
    for (const entry of session.abcEntries as AnalysisEntry[]) tags += (entry.antecedent?.tags?.length ?? 0) + (entry.consequence?.tags?.length ?? 0) + (entry.behaviors?.length ?? 0);
  }
  return tags;
}
