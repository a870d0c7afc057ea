// The three response lists of a new teacher form as the practitioner edits
// them: a switch of the lists, the options in print order (consequences by
// category), rewording in place, removing, the search that adds options or
// writes new ones, and "Back to standard".
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { AbcCategory } from '../../domain/abc/catalogue';
import { catalogTag } from '../../domain/abc/catalogue';
import type { CustomAbcTag } from '../../domain/abc/tagSets';
import { emptyCategoryText, LIST_TITLES, listCountText, listRoomText, overBy, removeOptionLabel, tagText, TEXTS } from './printableTeacherForm';
import {
  inPrintOrder,
  listsDiffer,
  offeredFormOptions,
  replacesText,
  writtenChoiceLabel,
  writtenOption,
  writtenOptionChoices,
  type FormOption,
  type PrintListsState,
} from './teacherFormLists';
import { CONSEQUENCE_CATEGORY_ORDER, consequenceCategoryWord, FORM_LIST_LIMITS, SNAPSHOT_LISTS, type SnapshotListName } from '../../domain/interviews/teacherFormSnapshot';

export type ListAction =
  | { kind: 'untick'; list: SnapshotListName; id: string }
  | { kind: 'pick'; list: SnapshotListName; option: FormOption }
  | { kind: 'reword'; list: SnapshotListName; id: string; text: string }
  | { kind: 'revert'; list: SnapshotListName };

const newId = () => (globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`).replace(/-/g, '').slice(0, 12);

/** Whether any consequence category group, "No category" included, has nothing on the form. */
export function consequenceGroupEmpty(options: readonly FormOption[]): boolean {
  return CONSEQUENCE_CATEGORY_ORDER.filter((c) => c !== 'automatic').some((c) => !options.some((o) => (o.category ?? null) === c));
}

function OptionRow({
  list,
  option,
  overLimit,
  justAdded,
  onAction,
}: {
  list: SnapshotListName;
  option: FormOption;
  overLimit: boolean;
  justAdded: boolean;
  onAction: (action: ListAction) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const text = option.wording ?? option.label;
  useEffect(() => {
    if (editing) field.current?.select();
  }, [editing]);
  const keep = () => {
    if (!editing) return;
    setEditing(false);
    const value = draft.trim();
    onAction({ kind: 'reword', list, id: option.id, text: value === '' ? option.label : value });
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      keep();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setEditing(false);
    }
  };
  const tag = list !== 'setting' ? catalogTag(option.id) : undefined;
  return (
    <li className="cv-tf-option" data-over={overLimit || undefined}>
      {editing ? (
        <div className="cv-tf-reword">
          <input
            ref={field}
            className="cv-input"
            aria-label={`Wording of ${text}`}
            value={draft}
            maxLength={FORM_LIST_LIMITS[list].longest}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={onKey}
            onBlur={keep}
          />
          {list !== 'setting' && <span className="cv-muted cv-tf-small">{tagText(tag?.label ?? option.label)}</span>}
        </div>
      ) : (
        <button
          type="button"
          className="cv-tf-option-text"
          onClick={() => {
            setDraft(text);
            setEditing(true);
          }}
        >
          {text}
          {justAdded && <span className="cv-tf-badge">{TEXTS.justAdded}</span>}
        </button>
      )}
      <button type="button" className="cv-icon-button cv-tf-remove" aria-label={removeOptionLabel(text)} onClick={() => onAction({ kind: 'untick', list, id: option.id })}>
        ×
      </button>
    </li>
  );
}

function OptionSearch({
  list,
  state,
  customTags,
  category,
  onClearCategory,
  onPick,
  onClose,
}: {
  list: SnapshotListName;
  state: PrintListsState;
  customTags: readonly CustomAbcTag[];
  category: AbcCategory | null | undefined;
  onClearCategory: () => void;
  onPick: (option: FormOption) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const groups = useMemo(() => offeredFormOptions(list, state, query, customTags, category), [list, state, query, customTags, category]);
  const choices = useMemo(() => writtenOptionChoices(list, state, query, customTags, category), [list, state, query, customTags, category]);
  const pick = (option: FormOption) => {
    onPick(option);
    setQuery('');
    field.current?.focus();
  };
  return (
    <div
      className="cv-tf-search"
      role="group"
      aria-label={`Add to ${LIST_TITLES[list]}`}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <div className="cv-tf-search-head">
        <input
          ref={field}
          className="cv-input"
          placeholder={TEXTS.searchPlaceholder}
          aria-label={TEXTS.searchPlaceholder}
          value={query}
          maxLength={FORM_LIST_LIMITS[list].longest}
          onChange={(e) => setQuery(e.target.value)}
        />
        {category !== undefined && (
          <button type="button" className="cv-tf-chip" aria-label={`Remove filter ${consequenceCategoryWord(category)}`} onClick={onClearCategory}>
            {consequenceCategoryWord(category)} ×
          </button>
        )}
        <button type="button" className="cv-button" onClick={onClose}>
          {TEXTS.close}
        </button>
      </div>
      <div className="cv-tf-search-results">
        {groups.map((group) => (
          <div key={group.heading ?? 'catalogue'} className="cv-tf-search-group">
            {group.heading && <h4>{group.heading}</h4>}
            <ul>
              {group.options.map((offered) => (
                <li key={offered.option.id}>
                  <button type="button" className="cv-tf-offer" onClick={() => pick(offered.option)}>
                    {offered.option.label}
                    {offered.replaces > 0 && <span className="cv-muted cv-tf-small">{replacesText(offered.replaces)}</span>}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
        {choices.length > 0 && (
          <ul className="cv-tf-search-group">
            {choices.map((choice) => (
              <li key={`${choice.text}-${String(choice.category)}`}>
                <button type="button" className="cv-tf-offer cv-tf-write" onClick={() => pick(writtenOption(list, choice, newId))}>
                  {writtenChoiceLabel(choice, list === 'consequences' && category === undefined)}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

export function TeacherFormListEditor({
  state,
  tab,
  onTab,
  customTags,
  justAdded,
  onAction,
}: {
  state: PrintListsState;
  tab: SnapshotListName;
  onTab: (tab: SnapshotListName) => void;
  customTags: readonly CustomAbcTag[];
  justAdded: ReadonlySet<string>;
  onAction: (action: ListAction) => void;
}) {
  const [searching, setSearching] = useState(false);
  const [category, setCategory] = useState<AbcCategory | null | undefined>(undefined);
  const addButton = useRef<HTMLButtonElement>(null);
  const options = inPrintOrder(tab, state.lists[tab]);
  const over = overBy(tab, options.length) > 0;
  const differsFromStandard = listsDiffer({ ...state.standard, [tab]: state.lists[tab] }, state.standard);
  useEffect(() => {
    setSearching(false);
    setCategory(undefined);
  }, [tab]);
  const row = (option: FormOption) => <OptionRow key={option.id} list={tab} option={option} overLimit={over} justAdded={justAdded.has(option.id)} onAction={onAction} />;
  const openSearch = (filter: AbcCategory | null | undefined) => {
    setCategory(filter);
    setSearching(true);
  };

  return (
    <div className="cv-tf-lists">
      <div className="cv-tf-tabs" role="tablist" aria-label={TEXTS.responseOptions}>
        {SNAPSHOT_LISTS.map((name) => {
          const count = state.lists[name].length;
          const warn = overBy(name, count) > 0;
          const dot = name === 'consequences' && consequenceGroupEmpty(state.lists.consequences);
          return (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              className="cv-tf-tab"
              onClick={() => onTab(name)}
              onKeyDown={(e) => {
                const at = SNAPSHOT_LISTS.indexOf(name);
                const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
                if (step === 0) return;
                e.preventDefault();
                const next = SNAPSHOT_LISTS[(at + step + SNAPSHOT_LISTS.length) % SNAPSHOT_LISTS.length];
                onTab(next);
                (e.currentTarget.parentElement?.querySelector(`[data-list="${next}"]`) as HTMLElement | null)?.focus();
              }}
              data-list={name}
            >
              <span>{LIST_TITLES[name]}</span>
              <span className="cv-tf-small" data-warn={warn || undefined}>
                {listCountText(name, count)}
                {warn && <span aria-label="over the limit"> ⚠</span>}
                {dot && <span className="cv-tf-dot" aria-label="a category has nothing on the form" />}
              </span>
            </button>
          );
        })}
      </div>
      <div className="cv-tf-list-head">
        <span className="cv-muted">{TEXTS.printsInOrder}</span>
        <span className="cv-tf-small" data-warn={over || undefined}>
          {listRoomText(tab, options.length)}
        </span>
      </div>
      {tab === 'consequences' ? (
        CONSEQUENCE_CATEGORY_ORDER.map((cat) => {
          const inGroup = options.filter((o) => (o.category ?? null) === cat);
          if (cat === 'automatic' && inGroup.length === 0) return null;
          const word = consequenceCategoryWord(cat);
          return (
            <section key={word} className="cv-tf-group" aria-label={word}>
              <h4>{word}</h4>
              {inGroup.length > 0 ? (
                <ul className="cv-tf-options">{inGroup.map(row)}</ul>
              ) : (
                <p className="cv-tf-empty">
                  {emptyCategoryText(cat === null ? null : word)}{' '}
                  <button type="button" className="cv-link" onClick={() => openSearch(cat)}>
                    Add one
                  </button>
                </p>
              )}
            </section>
          );
        })
      ) : (
        <ul className="cv-tf-options">{options.map(row)}</ul>
      )}
      {searching ? (
        <OptionSearch
          list={tab}
          state={state}
          customTags={customTags}
          category={tab === 'consequences' ? category : undefined}
          onClearCategory={() => setCategory(undefined)}
          onPick={(option) => onAction({ kind: 'pick', list: tab, option })}
          onClose={() => {
            setSearching(false);
            addButton.current?.focus();
          }}
        />
      ) : (
        <div className="cv-tf-list-actions">
          <button ref={addButton} type="button" className="cv-button" onClick={() => openSearch(undefined)}>
            {TEXTS.addOption}
          </button>
          {differsFromStandard && (
            <button type="button" className="cv-link" onClick={() => onAction({ kind: 'revert', list: tab })}>
              {TEXTS.backToStandard}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
