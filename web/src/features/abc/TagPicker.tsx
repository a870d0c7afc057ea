// The tag picker: search the catalogue and the observer's own tags for one
// column, pick one, or make a new tag from what was typed.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  ABC_FAMILIES,
  catalogTag,
  catalogTagByLabel,
  labelKey,
  REFINEMENT_QUESTIONS,
  searchTags,
  type AbcColumn,
  type AbcTag,
} from '../../domain/abc/catalogue';
import type { CustomAbcTag } from '../../domain/abc/tagSets';

export interface TagPickerProps {
  column: AbcColumn;
  /** The key the picked tag lands on. */
  keyNumber: number;
  mode: 'add' | 'replace';
  /** Tags already in the column, by id, with their keys. */
  keyed: ReadonlyMap<string, number>;
  customTags: readonly CustomAbcTag[];
  studentFirstName?: string | null;
  purpose?: string | null;
  onPick: (tag: AbcTag & { category?: CustomAbcTag['category'] }) => void;
  /** Makes a new tag from a label; may fail with a message to show. */
  onCreate: (label: string) => Promise<void> | void;
  canDelete?: (tag: CustomAbcTag) => boolean;
  onDelete?: (tag: CustomAbcTag) => void;
  onClose: () => void;
}

const refinedUmbrellas = new Set(REFINEMENT_QUESTIONS.map((q) => q.umbrellaTagId));
const questionOptions = new Set(REFINEMENT_QUESTIONS.flatMap((q) => q.options));

/** The explanation of a broad tag's mark, or null for any other tag. */
export function broadMark(tagId: string): string | null {
  if (catalogTag(tagId)?.rung !== 'broad') return null;
  return `Broad tag: covers the whole family.${refinedUmbrellas.has(tagId) ? ' Refine after the session.' : ''}`;
}

export default function TagPicker(props: TagPickerProps) {
  const { column, keyNumber, mode, keyed, customTags, onPick, onCreate, onClose } = props;
  const [query, setQuery] = useState('');
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    input.current?.focus();
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, []);

  const slotted = useMemo(() => {
    const families = new Set<string>();
    for (const family of ABC_FAMILIES) if (family.umbrellaTagId && keyed.has(family.umbrellaTagId)) families.add(family.familyId);
    return families;
  }, [keyed]);
  const results = useMemo(() => searchTags(query, column, keyed, customTags, slotted, props.purpose), [query, column, keyed, customTags, slotted, props.purpose]);
  const catalogue = results.filter((r) => !r.custom);
  const mine = results.filter((r) => r.custom);
  const trimmed = query.trim();
  let note: string | null = null;
  let offerNew = false;
  if (trimmed !== '') {
    const builtIn = catalogTagByLabel(trimmed, column);
    if (builtIn) note = `“${trimmed}” is already a built-in tag. Select it above.`;
    else if (customTags.some((t) => t.column === column && labelKey(t.label) === labelKey(trimmed))) note = `“${trimmed}” is already a tag. Select it above.`;
    else offerNew = true;
  }
  const label = mode === 'add' ? `Add a tag on key ${keyNumber}` : `Choose a ${column} for key ${keyNumber}`;

  const create = async () => {
    setError(null);
    try {
      await onCreate(trimmed);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : 'Couldn’t create tag. Try again.');
    }
  };

  const row = (r: (typeof results)[number]) => {
    const tag = catalogTag(r.tagId);
    const custom = r.custom ? customTags.find((t) => t.id === r.tagId) : undefined;
    const family = tag?.familyId ? ABC_FAMILIES.find((f) => f.familyId === tag.familyId)?.name : undefined;
    const hint = r.reason ? `(${r.reason})` : tag && questionOptions.has(tag.label) ? '(asked after the session)' : family && r.indent === 0 && tag?.rung !== 'broad' ? `(${family})` : null;
    const mark = broadMark(r.tagId);
    return (
      <li key={r.tagId} className="tag-picker__row" style={{ paddingLeft: r.indent ? '1.5rem' : undefined }}>
        <button
          type="button"
          className="tag-picker__option"
          disabled={!r.selectable}
          title={tag?.definition}
          onClick={() => onPick(custom ? { id: custom.id, label: custom.label, category: custom.category } : { id: r.tagId, label: r.label, category: tag?.category ?? null })}
        >
          {r.claimedKey !== null && <span className="tag-picker__key">{r.claimedKey}</span>}
          <span>{r.label}</span>
          {mark && <span className="tag-broad" title={mark} aria-label={mark}>◆</span>}
          {hint && <span className="tag-picker__hint">{hint}</span>}
        </button>
        {custom && props.canDelete?.(custom) && props.onDelete && (
          <button type="button" className="link-button" aria-label={`Delete tag ${custom.label}`} onClick={() => props.onDelete!(custom)}>
            Delete
          </button>
        )}
      </li>
    );
  };

  return (
    <div
      ref={box}
      role="dialog"
      aria-label={label}
      className="tag-picker"
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <input
        ref={input}
        className="setup-input"
        value={query}
        placeholder={`Search or add a new ${column}…`}
        aria-label={`Search or add a new ${column}…`}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && offerNew) {
            e.preventDefault();
            void create();
          }
        }}
      />
      <ul className="tag-picker__list">
        {catalogue.map(row)}
        {mine.length > 0 && <li className="tag-picker__group">Your tags</li>}
        {mine.map(row)}
        {results.length === 0 && <li className="tag-picker__empty">No matches.</li>}
      </ul>
      {note && <p className="setup-note">{note}</p>}
      {offerNew && (
        <button type="button" className="tag-picker__new" onClick={() => void create()}>
          {`New tag${props.studentFirstName ? ` for ${props.studentFirstName}` : ''}: “${trimmed}”`}
        </button>
      )}
      {error && (
        <p className="setup-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
