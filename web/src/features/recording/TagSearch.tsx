// Search all tags: the catalogue and the library's own tags for one column,
// with a new tag made from what was typed when nothing matches.
import { useEffect, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { abcTagSets, CatalogClashError } from '../../domain/abc/tagSetStore';
import { catalogTag, labelKey, searchTags, type AbcColumn, type AbcConsequenceTag } from '../../domain/abc/catalogue';

export function TagSearch({ column, keyed, studentId, onClose, onPick }: {
  column: AbcColumn;
  keyed: Map<string, number>;
  studentId: string | null;
  onClose: () => void;
  onPick: (tag: AbcConsequenceTag) => void;
}) {
  const [query, setQuery] = useState('');
  const [customs, setCustoms] = useState<{ id: string; label: string; column: AbcColumn; category: AbcConsequenceTag['category'] }[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    abcTagSets
      .customTagsFor(studentId)
      .then((list) => live && setCustoms(list))
      .catch((error) => console.warn('[ABCRecordingScreen] could not read the custom tags:', error));
    return () => {
      live = false;
    };
  }, [studentId]);
  const slotted = new Set([...keyed.keys()].map((id) => catalogTag(id)).filter((t) => t?.rung === 'broad').map((t) => t!.familyId!));
  const results = searchTags(query, column, keyed, customs, slotted);
  const create = async () => {
    const label = query.trim();
    if (!label) return;
    try {
      const tag = await abcTagSets.mintCustomTag({ label, column, scope: { studentId } });
      onPick({ id: tag.id, label: tag.label, category: tag.category });
    } catch (error) {
      if (error instanceof CatalogClashError) onPick({ id: error.catalogTag.tagId, label: error.catalogTag.label, category: error.catalogTag.category ?? null });
      else setProblem(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-rec-overlay" />
        <Dialog.Content className="cv-rec-dialog cv-abc-search-dialog">
          <Dialog.Title>Search all tags</Dialog.Title>
          <Dialog.Description className="cv-rec-muted">{column === 'antecedent' ? 'Antecedent' : 'Consequence'} tags from the catalogue and your library.</Dialog.Description>
          <input aria-label="Search tags" value={query} autoFocus onChange={(e) => setQuery(e.target.value)} onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              const first = results.find((r) => r.selectable);
              if (first) onPick({ id: first.tagId, label: first.label, category: catalogTag(first.tagId)?.category ?? customs.find((t) => t.id === first.tagId)?.category ?? null });
            }
          }} />
          <ul className="cv-abc-results">
            {results.map((r) => (
              <li key={r.tagId} data-indent={r.indent || undefined}>
                <button type="button" disabled={!r.selectable} onClick={() => onPick({ id: r.tagId, label: r.label, category: catalogTag(r.tagId)?.category ?? customs.find((t) => t.id === r.tagId)?.category ?? null })}>
                  {r.claimedKey !== null && <kbd>{r.claimedKey}</kbd>} {r.label}
                  {r.reason && <span className="cv-rec-muted"> ({r.reason})</span>}
                </button>
              </li>
            ))}
          </ul>
          {query.trim() !== '' && !results.some((r) => labelKey(r.label) === labelKey(query)) && (
            <button type="button" onClick={() => void create()}>
              Add “{query.trim()}” as a new tag
            </button>
          )}
          {problem && <p role="alert">{problem}</p>}
          <div className="cv-rec-bar">
            <Dialog.Close asChild>
              <button type="button">Close</button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
