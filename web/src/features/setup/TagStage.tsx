// One of the two tag stages of an ABC setup: the column of the draft tag set,
// where it came from, and the choice of another set.
import { useEffect, useMemo, useState } from 'react';
import { tagSlug } from '../../data/records/session';
import { ABC_RECIPES, BUILT_IN_RECIPE_SETS, catalogTag, type AbcColumn, type AbcRecipe } from '../../domain/abc/catalogue';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { candidateNamedBy, type CustomAbcTag, type TagVocabulary } from '../../domain/abc/tagSets';
import { type ColumnTag, TagColumnEditor, useTagDeletion } from '../abc';
import type { PastSession } from '../../domain/setup/setupLogic';
import type { TagSetManager } from './useTagSetManager';
import { useReveal } from './useReveal';

export interface TagStageProps {
  column: AbcColumn;
  manager: TagSetManager;
  studentId: string | null;
  studentFirstName: string | null;
  provenance: string | null;
  recipe: AbcRecipe | null;
  pastSessions: readonly PastSession[];
}

const EXPLAIN: Record<AbcColumn, [string, string]> = {
  antecedent: ['Antecedents', 'What happens right before the behavior. Press the number to tag it live.'],
  consequence: ['Consequences', 'What happened after the behavior, grouped by outcome.'],
};

const counts = (s: { antecedents: unknown[]; consequences: unknown[] }) => `${s.antecedents.length} antecedents · ${s.consequences.length} consequences`;

export default function TagStage({ column, manager, studentId, studentFirstName, provenance, recipe, pastSessions }: TagStageProps) {
  const [vocabulary, setVocabulary] = useState<TagVocabulary | null>(null);
  const [replaceOpen, setReplaceOpen] = useState(false);
  const [asDefault, setAsDefault] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const draft = manager.draftTagSet;
  const replaceRef = useReveal<HTMLDivElement>(replaceOpen);

  useEffect(() => {
    let live = true;
    abcTagSets
      .vocabularyFor(studentId)
      .then((v) => {
        if (!live) return;
        setVocabulary(v);
        // Custom tags that no longer exist leave the draft.
        manager.setDraftTagSet((d) =>
          d
            ? {
                ...d,
                antecedents: d.antecedents.filter((t) => v.byId.has(t.id) || !wasCustom(t.id, vocabulary)),
                consequences: d.consequences.filter((t) => v.byId.has(t.id) || !wasCustom(t.id, vocabulary)),
              }
            : d,
        );
      })
      .catch((error) => console.error('[SetupScreen] Failed to resolve ABC tag vocabulary:', error));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studentId, refresh]);

  const customTags: CustomAbcTag[] = vocabulary?.customs ?? [];
  const locked = useMemo(
    () => new Set(studentId ? [...(vocabulary?.byId.values() ?? [])].filter((t) => t.source === 'global').map((t) => t.id) : []),
    [vocabulary, studentId],
  );
  const reserved = useMemo(() => (studentId ? [...(vocabulary?.byId.keys() ?? [])] : []), [vocabulary, studentId]);

  const fromLastSession = useMemo(() => lastSessionTags(pastSessions, column, vocabulary), [pastSessions, column, vocabulary]);

  const deletion = useTagDeletion({
    studentId,
    refresh: () => setRefresh((n) => n + 1),
    onDeleted: (tag) =>
      manager.setDraftTagSet((d) => (d ? { ...d, antecedents: d.antecedents.filter((t) => t.id !== tag.id), consequences: d.consequences.filter((t) => t.id !== tag.id) } : d)),
    onRestored: (tag, place) =>
      manager.setDraftTagSet((d) => {
        if (!d) return d;
        const key = tag.column === 'antecedent' ? 'antecedents' : 'consequences';
        const list = d[key] as ColumnTag[];
        if (list.some((t) => t.id === tag.id) || list.length >= 8) return d;
        const inSet = manager.selectedTagSet?.[key].findIndex((t) => t.id === tag.id) ?? -1;
        const at = inSet >= 0 ? inSet : place;
        const next = [...list];
        next.splice(Math.min(at, next.length), 0, tag.column === 'consequence' ? { id: tag.id, label: tag.label, category: tag.category } : { id: tag.id, label: tag.label });
        return { ...d, [key]: next };
      }),
  });

  const [title, explanation] = EXPLAIN[column];
  const tags: ColumnTag[] = (column === 'antecedent' ? draft?.antecedents : draft?.consequences) ?? [];
  const startedRecipe = draft?.startedFrom ? ABC_RECIPES.find((r) => r.id === draft.startedFrom) : undefined;
  const line =
    provenance ??
    `${draft?.name || manager.selectedTagSet?.name || 'Tag set'}${startedRecipe ? ` · started from the ${startedRecipe.name} recipe` : ''}`;
  const sets = manager.availableTagSets;
  // Under "All students": the shared sets and the student's customizations of them (not the built-in recipes).
  const sharedNonBuiltIn = sets.filter(
    (s) => !BUILT_IN_RECIPE_SETS.some((b) => b.id === s.id || b.id === s.customizedFrom) && (s.source === 'global' || s.isCustomized),
  );

  return (
    <section className="setup-section tag-stage" aria-labelledby={`stage-${column}`}>
      <header className="tag-stage__head">
        <div>
          <h2 id={`stage-${column}`} className="setup-heading">
            {title}
          </h2>
          <p className="cv-muted">{explanation}</p>
          <p className="tag-stage__provenance">{line}</p>
        </div>
        <div className="tag-stage__actions">
          <button type="button" className="cv-button" aria-expanded={replaceOpen} onClick={() => setReplaceOpen((o) => !o)}>
            Replace set ▾
          </button>
          {manager.isDraftDirty && <span className="chip chip--quiet">Edited</span>}
        </div>
      </header>
      {replaceOpen && (
        <div ref={replaceRef} className="setup-popover setup-popover--list" role="dialog" aria-label="Replace with a set" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setReplaceOpen(false))}>
          <h3>Replace with a set</h3>
          <h4>Built-in sets</h4>
          <ul>
            {BUILT_IN_RECIPE_SETS.map(({ id, recipeId }, i) => {
              const set = candidateNamedBy(sets, id);
              const r = ABC_RECIPES.find((x) => x.id === recipeId)!;
              const name = set && set.source === 'student' ? set.name : r.name;
              return (
                <li key={id}>
                  <button
                    type="button"
                    className="setup-choice"
                    autoFocus={i === 0}
                    onClick={() => {
                      void manager.applyRecipe(recipeId, asDefault);
                      setReplaceOpen(false);
                    }}
                  >
                    <strong>{name}</strong>
                    {set && manager.selectedTagSet?.id === set.id && <span className="chip">CURRENT</span>}
                    <span className="cv-muted setup-choice__detail">{counts(set ?? { antecedents: r.antecedents, consequences: r.consequences })}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          {sharedNonBuiltIn.length > 0 && (
            <>
              <h4>All students</h4>
              <ul>
                {sharedNonBuiltIn.map((set) => (
                  <li key={set.id}>
                    <button
                      type="button"
                      className="setup-choice"
                      onClick={() => {
                        manager.setSelectedTagSetId(set.id);
                        setReplaceOpen(false);
                      }}
                    >
                      <strong>{set.name}</strong>
                      {manager.selectedTagSet?.id === set.id && <span className="chip">CURRENT</span>}
                      <span className="cv-muted setup-choice__detail">{counts(set)}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
          <label className="setup-toggle">
            <input type="checkbox" checked={asDefault} onChange={(e) => setAsDefault(e.target.checked)} />
            <span>Use as default for new ABC sessions</span>
          </label>
          <p className="cv-muted">Replacing swaps both tag columns for this observation. Saved sets stay unchanged.</p>
        </div>
      )}
      <TagColumnEditor
        column={column}
        form="setup"
        tags={tags}
        onChange={(next) => manager.setDraftTagSet((d) => (d ? { ...d, [column === 'antecedent' ? 'antecedents' : 'consequences']: next } : d))}
        lockedIds={locked}
        customTags={customTags}
        reservedIds={reserved}
        studentFirstName={studentFirstName}
        recipe={recipe}
        fromLastSession={fromLastSession}
        canDeleteTag={(tag) => !catalogTag(tag.id) && (studentId === null || vocabulary?.byId.get(tag.id)?.source === 'student')}
        onDeleteTag={(tag) => {
          const list = (tag.column === 'antecedent' ? draft?.antecedents : draft?.consequences) ?? [];
          void deletion.remove(tag, Math.max(0, list.findIndex((t) => t.id === tag.id)));
        }}
      />
      {deletion.view}
    </section>
  );
}

const wasCustom = (id: string, before: TagVocabulary | null) => {
  const tag = before?.byId.get(id);
  return tag !== undefined && tag.source !== 'catalog';
};

/** Custom tags of the column used in the student's newest ABC session. */
export function lastSessionTags(sessions: readonly PastSession[], column: AbcColumn, vocabulary: TagVocabulary | null): ColumnTag[] {
  if (!vocabulary) return [];
  const session = sessions.find((s) => s.method === 'ABC');
  if (!session || !Array.isArray(session.abcEntries)) return [];
  const side = column === 'antecedent' ? 'antecedent' : 'consequence';
  const ids: string[] = [];
  for (const entry of session.abcEntries as Record<string, unknown>[]) {
    for (const part of [entry?.antecedent, entry?.consequence] as Record<string, unknown>[]) {
      const tagIds = Array.isArray(part?.tagIds) ? (part.tagIds as unknown[]) : Array.isArray(part?.tags) ? (part.tags as unknown[]) : [];
      for (const id of tagIds) if (typeof id === 'string') ids.push(id);
    }
  }
  const out: ColumnTag[] = [];
  const seen = new Set<string>();
  for (const id of ids) {
    const known = vocabulary.byId.get(id);
    if (known?.source === 'catalog') continue;
    let tag = known && known.column === side ? known : undefined;
    if (!tag) {
      const matches = vocabulary.customs.filter((c) => c.column === side && tagSlug(c.label) === id);
      const student = matches.find((c) => vocabulary.byId.get(c.id)?.source === 'student');
      const found = student ?? matches[0];
      tag = found ? vocabulary.byId.get(found.id) : undefined;
    }
    if (!tag || seen.has(tag.id)) continue;
    seen.add(tag.id);
    out.push(side === 'consequence' ? { id: tag.id, label: tag.label, category: tag.category } : { id: tag.id, label: tag.label });
  }
  return out;
}
