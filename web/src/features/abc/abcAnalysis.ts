// ABC analysis across a student's sessions: per target behaviour, how often it
// was recorded and in how many sessions, which antecedents and consequences
// accompanied it, and its most frequent antecedent → consequence chains.
// Refined tags count under their own label here: the assessment reads the
// specific answers, where the per-session diagram folds them into the umbrella.

export interface AnalysisEntry {
  antecedent?: { tags?: string[] } | null;
  consequence?: { tags?: string[] } | null;
  behaviors?: string[];
  [member: string]: unknown;
}

export interface AnalysisSession {
  abcEntries?: unknown;
  [member: string]: unknown;
}

export interface TagShare {
  tag: string;
  count: number;
  total: number;
  pct: number;
}

export interface AbcBehaviorSummary {
  behavior: string;
  eventCount: number;
  sessionCount: number;
  antDistribution: TagShare[];
  conDistribution: TagShare[];
}

export interface TopChain {
  antecedent: string;
  consequence: string;
  count: number;
  pct: number;
}

export interface AbcAnalysis {
  abcBehaviorSummaries: AbcBehaviorSummary[];
  /** Behaviour name → its chains (a map, so any name a user typed is a plain key). */
  topChains: Map<string, TopChain[]>;
}

export const NO_TAG = '(none)';
export const MAX_TOP_CHAINS = 5;

const tagList = (side: AnalysisEntry['antecedent']): string[] => {
  const tags = side && Array.isArray(side.tags) ? side.tags : [];
  const out: string[] = [];
  for (const tag of tags) if (typeof tag === 'string' && !out.includes(tag)) out.push(tag);
  return out;
};

const entriesOf = (session: AnalysisSession): AnalysisEntry[] =>
  Array.isArray(session.abcEntries) ? session.abcEntries.filter((e): e is AnalysisEntry => typeof e === 'object' && e !== null) : [];

function distribution(counts: Map<string, number>, total: number): TagShare[] {
  return [...counts]
    .sort((a, b) => b[1] - a[1])
    .map(([tag, count]) => ({ tag, count, total, pct: total > 0 ? Math.round((count / total) * 100) : 0 }));
}

interface Tally {
  events: number;
  sessions: number;
  withAnt: number;
  withCon: number;
  ant: Map<string, number>;
  con: Map<string, number>;
  /** Antecedent → consequence → chain; `order` holds the same chains in order of first appearance. */
  chains: Map<string, Map<string, TallyChain>>;
  order: TallyChain[];
}

interface TallyChain {
  antecedent: string;
  consequence: string;
  count: number;
}

const emptyTally = (): Tally => ({ events: 0, sessions: 0, withAnt: 0, withCon: 0, ant: new Map(), con: new Map(), chains: new Map(), order: [] });

/** Per behaviour name (in the order given): its summary across the sessions and its top five chains. */
export function abcAnalysis(sessions: readonly AnalysisSession[], behaviorNames: readonly string[]): AbcAnalysis {
  const tallies = new Map<string, Tally>();
  for (const name of behaviorNames) if (!tallies.has(name)) tallies.set(name, emptyTally());
  for (const session of sessions) {
    const seen = new Set<Tally>();
    for (const entry of entriesOf(session)) {
      const names = Array.isArray(entry.behaviors) ? entry.behaviors : [];
      const ants = tagList(entry.antecedent);
      const cons = tagList(entry.consequence);
      for (let n = 0; n < names.length; n++) {
        const tally = tallies.get(names[n]);
        if (!tally || names.indexOf(names[n]) !== n) continue;
        tally.events += 1;
        if (!seen.has(tally)) {
          seen.add(tally);
          tally.sessions += 1;
        }
        if (ants.length > 0) tally.withAnt += 1;
        if (cons.length > 0) tally.withCon += 1;
        for (const tag of ants) tally.ant.set(tag, (tally.ant.get(tag) ?? 0) + 1);
        for (const tag of cons) tally.con.set(tag, (tally.con.get(tag) ?? 0) + 1);
        for (const a of ants.length > 0 ? ants : [NO_TAG]) {
          let row = tally.chains.get(a);
          if (!row) tally.chains.set(a, (row = new Map()));
          for (const c of cons.length > 0 ? cons : [NO_TAG]) {
            const chain = row.get(c);
            if (chain) chain.count += 1;
            else {
              const created = { antecedent: a, consequence: c, count: 1 };
              row.set(c, created);
              tally.order.push(created);
            }
          }
        }
      }
    }
  }
  const abcBehaviorSummaries: AbcBehaviorSummary[] = [];
  const topChains = new Map<string, TopChain[]>();
  for (const name of behaviorNames) {
    const tally = tallies.get(name)!;
    abcBehaviorSummaries.push({
      behavior: name,
      eventCount: tally.events,
      sessionCount: tally.sessions,
      antDistribution: distribution(tally.ant, tally.withAnt),
      conDistribution: distribution(tally.con, tally.withCon),
    });
    const divisor = tally.events || 1;
    topChains.set(name, [...tally.order]
      .sort((a, b) => b.count - a.count)
      .slice(0, MAX_TOP_CHAINS)
      .map((chain) => ({ ...chain, pct: Math.round((chain.count / divisor) * 100) })));
  }
  return { abcBehaviorSummaries, topChains };
}
