// One column of an ABC tag set: the tags on keys 1 to 8, renamed, replaced,
// reordered and removed by mouse or keyboard. The setup stages use the
// "setup" form (add a new tag inline), the Library cards the "library" form
// (add through the picker).
import { useEffect, useRef, useState } from 'react';
import { uniqueTagSlug } from '../../data/records/session';
import {
  ABC_CATALOG,
  CATEGORY_NAMES,
  MAX_TAGS_PER_COLUMN,
  overlapNotes,
  recipeNote,
  type AbcCategory,
  type AbcColumn,
  type AbcRecipe,
  type AbcTag,
} from '../../domain/abc/catalogue';
import type { CustomAbcTag } from '../../domain/abc/tagSets';
import TagPicker, { broadMark } from './TagPicker';

export type ColumnTag = AbcTag & { category?: AbcCategory | null };

const CATEGORIES: (AbcCategory | null)[] = ['escape', 'attention', 'tangible', 'automatic', null];
const categoryWord = (c: AbcCategory | null | undefined) => CATEGORY_NAMES[c ?? 'none'];
const isCatalogue = (id: string) => ABC_CATALOG.some((t) => t.tagId === id);
const catalogueIds = ABC_CATALOG.map((t) => t.tagId);

export type LastSessionTag = ColumnTag;

export interface TagColumnEditorProps {
  column: AbcColumn;
  tags: readonly ColumnTag[];
  onChange: (tags: ColumnTag[]) => void;
  form: 'setup' | 'library';
  readOnly?: boolean;
  /** Tag ids that cannot be renamed or recategorised here (all-students tags seen from a student). */
  lockedIds?: ReadonlySet<string>;
  customTags?: readonly CustomAbcTag[];
  /** Ids no new tag may take. */
  reservedIds?: readonly string[];
  studentFirstName?: string | null;
  /** The recipe whose notes explain consequences in the setup. */
  recipe?: AbcRecipe | null;
  /** Library form: makes a new tag in the Library's scope before it is appended. */
  mintTag?: (label: string) => Promise<ColumnTag>;
  canDeleteTag?: (tag: CustomAbcTag) => boolean;
  onDeleteTag?: (tag: CustomAbcTag) => void;
  /** Setup form: custom tags used in the last session that are not in the set. */
  fromLastSession?: readonly LastSessionTag[];
  purpose?: string | null;
}

export default function TagColumnEditor(props: TagColumnEditorProps) {
  const { column, tags, onChange, form, readOnly = false } = props;
  const locked = props.lockedIds ?? new Set<string>();
  const [focusIndex, setFocusIndex] = useState(0);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [renameText, setRenameText] = useState('');
  const [picker, setPicker] = useState<{ index: number | null } | null>(null);
  const [menu, setMenu] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [newLabel, setNewLabel] = useState('');
  const [newCategory, setNewCategory] = useState<AbcCategory | null>(null);
  const [removed, setRemoved] = useState<{ tag: ColumnTag; index: number } | null>(null);
  const rowRefs = useRef<(HTMLElement | null)[]>([]);
  const shown = tags.slice(0, MAX_TAGS_PER_COLUMN);
  const full = tags.length >= MAX_TAGS_PER_COLUMN;
  const addRow = !readOnly && !full;
  const rowCount = shown.length + (addRow ? 1 : 0);

  useEffect(() => {
    if (!removed) return;
    const timer = setTimeout(() => setRemoved(null), 5000);
    return () => clearTimeout(timer);
  }, [removed]);

  const change = (next: ColumnTag[]) => {
    setRemoved(null);
    onChange(next);
  };
  const focusRow = (i: number) => {
    const index = Math.max(0, Math.min(rowCount - 1, i));
    setFocusIndex(index);
    rowRefs.current[index]?.focus();
  };
  const remove = (index: number) => {
    const tag = tags[index];
    onChange(tags.filter((_, i) => i !== index));
    setRemoved({ tag, index });
  };
  const move = (index: number, by: number) => {
    const to = index + by;
    if (to < 0 || to >= shown.length) return;
    const next = [...tags];
    [next[index], next[to]] = [next[to], next[index]];
    change(next);
    setTimeout(() => focusRow(to));
  };
  const pickerOpens = (tag: ColumnTag) => isCatalogue(tag.id) || locked.has(tag.id);
  const activate = (index: number) => {
    if (index >= shown.length) {
      if (form === 'library') setPicker({ index: null });
      else setAdding(true);
      return;
    }
    if (readOnly) return;
    const tag = tags[index];
    if (pickerOpens(tag)) setPicker({ index });
    else {
      setRenaming(index);
      setRenameText(tag.label);
    }
  };
  const commitRename = () => {
    if (renaming === null) return;
    const label = renameText.trim();
    if (label !== '' && label !== tags[renaming].label) change(tags.map((t, i) => (i === renaming ? { ...t, label } : t)));
    setRenaming(null);
  };
  const place = (tag: ColumnTag, index: number | null) => {
    if (index === null) {
      if (full || tags.some((t) => t.id === tag.id)) return;
      change([...tags, tag]);
    } else {
      if (tags.some((t, i) => t.id === tag.id && i !== index)) return;
      change(tags.map((t, i) => (i === index ? tag : t)));
    }
    setPicker(null);
  };
  const addNew = () => {
    const label = newLabel.trim();
    if (label === '') return;
    const id = uniqueTagSlug(label, new Set(tags.map((t) => t.id)));
    change([...tags, column === 'consequence' ? { id, label, category: newCategory } : { id, label }]);
    setNewLabel('');
    setNewCategory(null);
    setAdding(false);
  };
  const createFromPicker = async (label: string) => {
    const index = picker?.index ?? null;
    let tag: ColumnTag;
    if (props.mintTag) tag = await props.mintTag(label);
    else {
      const used = new Set([...tags.filter((_, i) => i !== index).map((t) => t.id), ...catalogueIds, ...(props.customTags ?? []).map((t) => t.id), ...(props.reservedIds ?? [])]);
      tag = { id: uniqueTagSlug(label, used), label, ...(column === 'consequence' ? { category: null } : {}) };
    }
    place(tag, index);
  };

  const onKeyDown = (e: React.KeyboardEvent, index: number) => {
    if (renaming !== null || menu !== null || picker !== null || adding) return;
    const key = e.key;
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      e.preventDefault();
      if (e.altKey) {
        if (!readOnly && index < shown.length) move(index, key === 'ArrowUp' ? -1 : 1);
      } else focusRow(index + (key === 'ArrowUp' ? -1 : 1));
    } else if (key === 'Home') {
      e.preventDefault();
      focusRow(0);
    } else if (key === 'End') {
      e.preventDefault();
      focusRow(rowCount - 1);
    } else if (/^[1-9]$/.test(key) && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      focusRow(Number(key) - 1);
    } else if (readOnly) {
      return;
    } else if (key === 'Enter') {
      e.preventDefault();
      activate(index);
    } else if ((key === 'Delete' || key === 'Backspace') && index < shown.length) {
      e.preventDefault();
      remove(index);
    }
  };

  const keyed = new Map(tags.slice(0, MAX_TAGS_PER_COLUMN).map((t, i) => [t.id, i + 1]));
  const hintId = `tag-col-hint-${column}`;
  const more = tags.length - MAX_TAGS_PER_COLUMN;
  const notes = overlapNotes(column === 'antecedent' ? { antecedents: tags } : { consequences: tags });
  const offered = (props.fromLastSession ?? []).filter((t) => !tags.some((x) => x.id === t.id));

  // The picker opens right under the row it serves, so it is in view where the observer is looking.
  const pickerView = picker && (
        <TagPicker
          column={column}
          keyNumber={picker.index === null ? shown.length + 1 : picker.index + 1}
          mode={picker.index === null ? 'add' : 'replace'}
          keyed={keyed}
          customTags={props.customTags ?? []}
          studentFirstName={props.studentFirstName}
          purpose={props.purpose}
          onPick={(tag) => place(column === 'consequence' ? { id: tag.id, label: tag.label, category: tag.category ?? null } : { id: tag.id, label: tag.label }, picker.index)}
          onCreate={createFromPicker}
          canDelete={props.canDeleteTag}
          onDelete={props.onDeleteTag}
          onClose={() => {
            setPicker(null);
            setTimeout(() => focusRow(focusIndex));
          }}
        />
  );

  return (
    <div className={`tag-column tag-column--${form}`}>
      <span id={hintId} className="visually-hidden">
        Alt plus arrow keys move a row up or down.
      </span>
      <ol className="tag-column__rows" aria-describedby={hintId}>
        {shown.map((tag, index) => {
          const mark = broadMark(tag.id);
          const catalogueRow = isCatalogue(tag.id);
          const rowLocked = locked.has(tag.id);
          const categoryMenu = column === 'consequence' && !readOnly && !rowLocked && !(form === 'library' && catalogueRow);
          const note = form === 'setup' && column === 'consequence' && props.recipe ? recipeNote(props.recipe, tag.id) : null;
          return (
            <li
              key={tag.id}
              ref={(el) => {
                rowRefs.current[index] = el;
              }}
              tabIndex={index === focusIndex ? 0 : -1}
              className="tag-row"
              onFocus={() => setFocusIndex(index)}
              onKeyDown={(e) => onKeyDown(e, index)}
              title={readOnly ? catalogTagDefinition(tag.id) : undefined}
            >
              <span className="tag-row__key">{index + 1}</span>
              {renaming === index ? (
                <input
                  autoFocus
                  className="setup-input tag-row__rename"
                  aria-label="Rename tag"
                  value={renameText}
                  onChange={(e) => setRenameText(e.target.value)}
                  onBlur={commitRename}
                  onKeyDown={(e) => {
                    e.stopPropagation();
                    if (e.key === 'Enter') commitRename();
                    if (e.key === 'Escape') setRenaming(null);
                  }}
                />
              ) : readOnly ? (
                <span className="tag-row__label">{tag.label}</span>
              ) : (
                <button
                  type="button"
                  tabIndex={-1}
                  className="tag-row__label"
                  aria-label={pickerOpens(tag) ? `Change the tag on key ${index + 1}` : undefined}
                  title={catalogTagDefinition(tag.id)}
                  onClick={() => activate(index)}
                >
                  {tag.label}
                </button>
              )}
              {mark && (
                <span className="tag-broad" title={mark} aria-label={mark}>
                  ◆
                </span>
              )}
              {column === 'consequence' &&
                (categoryMenu ? (
                  <span className="tag-row__function">
                    <button type="button" tabIndex={-1} className="chip" aria-haspopup="menu" aria-label={`Function for “${tag.label}”`} onClick={() => setMenu(menu === index ? null : index)}>
                      {categoryWord(tag.category)}
                    </button>
                    {menu === index && (
                      <span role="menu" className="setup-menu" onKeyDown={(e) => e.key === 'Escape' && setMenu(null)}>
                        {CATEGORIES.map((c) => (
                          <button
                            key={String(c)}
                            role="menuitemradio"
                            aria-checked={(tag.category ?? null) === c}
                            type="button"
                            autoFocus={(tag.category ?? null) === c}
                            onClick={() => {
                              change(tags.map((t, i) => (i === index ? { ...t, category: c } : t)));
                              setMenu(null);
                            }}
                          >
                            {categoryWord(c)}
                          </button>
                        ))}
                      </span>
                    )}
                  </span>
                ) : (
                  <span className="chip chip--quiet">{categoryWord(tag.category)}</span>
                ))}
              {note && <span className="tag-row__note">{note}</span>}
              {!readOnly && (
                <button type="button" tabIndex={-1} className="icon-button" aria-label={`Remove “${tag.label}”`} onClick={() => remove(index)}>
                  ×
                </button>
              )}
              {picker?.index === index && <div className="tag-row__picker">{pickerView}</div>}
            </li>
          );
        })}
        {addRow && (
          <li
            ref={(el) => {
              rowRefs.current[shown.length] = el;
            }}
            tabIndex={focusIndex === shown.length ? 0 : -1}
            className="tag-row tag-row--add"
            onFocus={() => setFocusIndex(shown.length)}
            onKeyDown={(e) => onKeyDown(e, shown.length)}
          >
            {form === 'setup' && adding ? (
              <span className="tag-row__new">
                <input
                  autoFocus
                  className="setup-input"
                  value={newLabel}
                  placeholder={`New ${column}…`}
                  aria-label={`New ${column} label`}
                  onChange={(e) => setNewLabel(e.target.value)}
                  onKeyDown={(e) => {
                    e.stopPropagation();
                    if (e.key === 'Enter' && column === 'antecedent') addNew();
                    if (e.key === 'Escape') {
                      setAdding(false);
                      setTimeout(() => focusRow(shown.length));
                    }
                  }}
                />
                {column === 'consequence' && (
                  <label className="setup-inline">
                    Function
                    <select value={newCategory ?? ''} onChange={(e) => setNewCategory((e.target.value || null) as AbcCategory | null)}>
                      <option value="">{CATEGORY_NAMES.none}</option>
                      {CATEGORIES.filter(Boolean).map((c) => (
                        <option key={c} value={c!}>
                          {categoryWord(c)}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                <button type="button" className="button" onClick={addNew}>
                  Add
                </button>
              </span>
            ) : (
              <button type="button" tabIndex={-1} className="tag-row__label tag-row__add" aria-label={form === 'library' ? `Add a tag on key ${shown.length + 1}` : undefined} onClick={() => activate(shown.length)}>
                {form === 'setup' ? `+ Add ${column} · assigns key ${shown.length + 1}` : 'Add'}
              </button>
            )}
            {picker && picker.index === null && <div className="tag-row__picker">{pickerView}</div>}
          </li>
        )}
        <li className="tag-row tag-row--nine">
          <span className="tag-row__key">9</span>
          {form === 'setup' ? (
            <>
              <span title="Type to search the full catalog during recording.">Library picker</span>
              <span className="tag-row__note">Always key 9</span>
            </>
          ) : (
            <span>Search all tags</span>
          )}
        </li>
      </ol>
      {removed && (
        <div className="setup-notice" role="status">
          {`Removed “${removed.tag.label}”`}
          <button
            type="button"
            className="link-button"
            onClick={() => {
              const next = [...tags];
              next.splice(Math.min(removed.index, next.length), 0, removed.tag);
              onChange(next);
              setRemoved(null);
            }}
          >
            Undo
          </button>
          <button type="button" className="link-button" onClick={() => setRemoved(null)}>
            Dismiss
          </button>
        </div>
      )}
      {more > 0 && (
        <p className="setup-note">{`${MAX_TAGS_PER_COLUMN} / ${MAX_TAGS_PER_COLUMN} keys shown · ${more === 1 ? '1 more tag in this set isn\'t on keys.' : `${more} more tags in this set aren't on keys.`}`}</p>
      )}
      {more === 0 && form === 'setup' && <p className="setup-note">{`${MAX_TAGS_PER_COLUMN} / ${MAX_TAGS_PER_COLUMN} · Keypad full. Remove one to add another.`}</p>}
      {form === 'setup' && offered.length > 0 && (
        <div className="tag-column__last">
          <h4>From last session</h4>
          <ul>
            {offered.map((t) => (
              <li key={t.id}>
                <span>{t.label}</span>
                {column === 'consequence' && <span className="chip chip--quiet">{categoryWord(t.category)}</span>}
                <button type="button" className="link-button" disabled={full} aria-label={`Add ${t.label} to this set`} onClick={() => change([...tags, t])}>
                  Add
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {form === 'setup' && notes.map((n) => <p key={n} className="setup-note">{n}</p>)}
      {form === 'setup' && column === 'consequence' && (
        <p className="setup-note">
          After the session, you may be asked to clarify recorded events, such as how a task ended or what attention followed. You can keep the broad tag or skip the questions.
        </p>
      )}
    </div>
  );
}

function catalogTagDefinition(id: string): string | undefined {
  return ABC_CATALOG.find((t) => t.tagId === id)?.definition;
}
