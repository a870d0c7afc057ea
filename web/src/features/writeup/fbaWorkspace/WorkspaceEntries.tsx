// The ABC entries of the sessions the FBA write-up is written over, by
// session, each with its Write action: the local model writes the entry up
// into the write-up, marked with the entry it came from.
import { useMemo, useState } from 'react';
import { AbcEntryCards, categoryMap, shortDateLabel, type CardEntry, type EntryGrouping, type GroupSession } from '../../abc';
import { minutesSeconds } from '../../../domain/results/statistics';
import type { WriteUpDrafting } from '../useWriteUpDrafting';

type Row = Record<string, unknown>;

const isRow = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export function WorkspaceEntries({ sessions, drafting }: { sessions: readonly Row[]; drafting: WriteUpDrafting }) {
  const [grouping, setGrouping] = useState<EntryGrouping>('session');
  const { entries, sessionOf, groups } = useMemo(() => {
    const sessionOf = new Map<CardEntry, string>();
    const entries: CardEntry[] = [];
    const groups: GroupSession[] = [];
    for (const session of sessions) {
      const id = text(session.id);
      const own = (Array.isArray(session.abcEntries) ? session.abcEntries : []).filter(isRow) as CardEntry[];
      for (const entry of own) sessionOf.set(entry, id);
      entries.push(...own);
      const label = [shortDateLabel(Date.parse(text(session.date))) || 'Undated session', text(session.context)].filter(Boolean).join(' · ');
      groups.push({ id, label });
    }
    return { entries, sessionOf, groups };
  }, [sessions]);
  const map = useMemo(() => categoryMap(null), []);
  const { writeStatusOf, writeEvent, canRewrite } = drafting;

  if (entries.length === 0) return null;
  return (
    <details className="cv-fba-entries">
      <summary>{`ABC entries of these sessions (${entries.length})`}</summary>
      <AbcEntryCards
        entries={entries}
        grouping={grouping}
        onGroupingChange={setGrouping}
        sessions={groups}
        sessionIdOf={(entry) => sessionOf.get(entry)}
        categoryMap={map}
        formatTime={(entry) => minutesSeconds(Number(entry.elapsed) || 0)}
        writeStatusOf={(entry) => writeStatusOf(sessionOf.get(entry) ?? '', entry.id)}
        onWrite={(entry, { rewrite }) => void (entry.id && writeEvent(sessionOf.get(entry) ?? '', entry.id, { rewrite }))}
        canRewrite={canRewrite}
      />
    </details>
  );
}
