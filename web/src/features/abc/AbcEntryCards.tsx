// ABC entries as cards, one per entry, for narrow places such as the write-up
// rail: grouped by session (or shown as one timeline), by activity or by
// function, each card with its antecedent, behaviour, consequence and what it
// reads as, and actions to quote the entry into the write-up or have the
// local model write it up. The wide variant hands its groups to a table.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { NARROW_DIAGRAM_WIDTH } from './diagram';
import type { CategoryMap, OverridesMap } from './coding';
import {
  cardReading,
  entryDateLabel,
  entryQuoteText,
  groupByOptions,
  groupEntries,
  WRITE_STATES,
  type CardEntry,
  type EntryGroup,
  type EntryGrouping,
  type EntryPresentation,
  type GroupSession,
  type WriteStatus,
} from './entryGroups';
import { FunctionReading } from './FunctionReading';
import type { ActivitySet } from '../../domain/abc/activitySets';
import './abcEntries.css';

export type AbcSideName = 'antecedent' | 'consequence';

/** What a quote hands to the write-up. */
export interface EntryQuote {
  text: string;
  citeKind: 'abc-entry';
}

export interface AbcEntryCardsProps<E extends CardEntry = CardEntry> {
  entries: readonly E[];
  grouping: EntryGrouping;
  onGroupingChange: (grouping: EntryGrouping) => void;
  /** "chronological": entries of several sessions as one timeline; the session choice then reads "Time". */
  presentation?: EntryPresentation;
  sessions?: readonly GroupSession[];
  sessionIdOf?: (entry: E) => string | null | undefined;
  activityLabel?: (entry: E) => string;
  activitySet?: Pick<ActivitySet, 'activities'> | null;
  categoryMap: CategoryMap;
  overrides?: OverridesMap | null;
  /** Entries with tag edits in the retag log. */
  editedEntryIds?: ReadonlySet<string>;
  /** The entry's time as the screen writes it (clock time or time into the session). */
  formatTime: (entry: E) => string;
  /** A date label of its own (e.g. the session's date); by default the short date of the entry's time. */
  dateLabel?: (entry: E) => string;
  behaviorColor?: (name: string) => string;
  /** No quote or write actions. */
  readOnly?: boolean;
  /** Quoting hands the entry's sentence to the write-up; without it there is no Quote action. */
  onQuote?: (quote: EntryQuote, entry: E) => void;
  /** The entry's write status in the write-up; null or absent: no Write action for it. */
  writeStatusOf?: (entry: E) => WriteStatus | null | undefined;
  /** Write (or with `rewrite` set, write again) the entry with the local model. */
  onWrite?: (entry: E, options: { rewrite: boolean }) => void;
  /** The write-up allows an inserted entry to be written again. */
  canRewrite?: boolean;
  /** A tag chip, e.g. one that opens the swap chooser; by default a read-only chip. */
  renderTagChip?: (entry: E, side: AbcSideName, label: string, index: number) => ReactNode;
  /** The "Reads as" line; by default the entry's reading, when it says something. */
  functionLabel?: (entry: E) => ReactNode;
  /** The wide variant: the entries table with the groups as row positions, instead of cards. */
  renderTable?: (groups: EntryGroup<E>[] | null) => ReactNode;
  /** In the write-up, the wide variant's "Insert table" action. */
  onInsertTable?: () => void;
  className?: string;
}

let nextUid = 0;
const uids = new WeakMap<object, string>();
/** An entry is known by its id, else by a key given to the entry object while it exists. */
export function entryKey(entry: CardEntry): string {
  if (entry.id) return entry.id;
  let key = uids.get(entry);
  if (!key) {
    key = `uid-${++nextUid}`;
    uids.set(entry, key);
  }
  return key;
}

function useNarrow(ref: React.RefObject<HTMLElement | null>): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setNarrow(element.getBoundingClientRect().width > 0 && element.getBoundingClientRect().width < NARROW_DIAGRAM_WIDTH);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return narrow;
}

export function AbcEntryCards<E extends CardEntry>(props: AbcEntryCardsProps<E>) {
  const { entries, grouping, onGroupingChange, presentation = 'sessions', renderTable, onInsertTable, readOnly = false, className } = props;
  const selectId = useId();
  const root = useRef<HTMLElement>(null);
  const compact = useNarrow(root);
  const options = groupByOptions(entries, presentation);
  // A grouping that is not offered for these entries shows them as by session.
  const effective = options.find((o) => o.value === grouping && !o.disabled) ? grouping : 'session';
  const groups = groupEntries(entries, effective, {
    presentation,
    sessions: props.sessions,
    sessionIdOf: props.sessionIdOf,
    activityLabel: props.activityLabel,
    activitySet: props.activitySet,
    categoryMap: props.categoryMap,
    overrides: props.overrides,
  });
  const [quoted, setQuoted] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    // Quotes are remembered for the entries on screen only.
    setQuoted((held) => {
      const keys = new Set(entries.map(entryKey));
      const kept = [...held].filter((k) => keys.has(k));
      return kept.length === held.size ? held : new Set(kept);
    });
  }, [entries]);

  const quote = (entry: E) => {
    const text = entryQuoteText(entry);
    if (!text || !props.onQuote) return;
    props.onQuote({ text, citeKind: 'abc-entry' }, entry);
    setQuoted((held) => new Set(held).add(entryKey(entry)));
  };

  const card = (entry: E) => (
    <EntryCard
      key={entryKey(entry)}
      entry={entry}
      props={props}
      showDate={effective !== 'session'}
      quoted={quoted.has(entryKey(entry))}
      onQuote={readOnly || !props.onQuote ? undefined : () => quote(entry)}
    />
  );

  return (
    <section ref={root} className={`cv-abc-cards${compact ? ' cv-abc-cards--compact' : ''}${className ? ` ${className}` : ''}`} aria-label="ABC Entries">
      <header className="cv-abc-cards__head">
        <h3 className="cv-abc-cards__title">ABC Entries</h3>
        <label className="cv-abc-cards__group-by" htmlFor={selectId}>
          Group by
        </label>
        <select id={selectId} className="cv-abc-cards__select" value={effective} onChange={(e) => onGroupingChange(e.target.value as EntryGrouping)}>
          {options.map((o) => (
            <option key={o.value} value={o.value} disabled={o.disabled} title={o.title}>
              {o.label}
            </option>
          ))}
        </select>
        {renderTable && onInsertTable && !readOnly && (
          <button type="button" className="cv-abc-cards__insert" onClick={onInsertTable}>
            Insert table
          </button>
        )}
      </header>
      {renderTable ? (
        renderTable(groups)
      ) : groups === null ? (
        <ol className="cv-abc-cards__list">{entries.map(card)}</ol>
      ) : (
        groups.map((group) => (
          <section key={group.key} className="cv-abc-cards__group" aria-label={group.label}>
            <h4 className="cv-abc-cards__group-head">
              <span className="cv-abc-cards__group-label">{group.label}</span>
              {group.meta && <span className="cv-abc-cards__group-meta">{group.meta}</span>}
            </h4>
            <ol className="cv-abc-cards__list">{group.entries.map(card)}</ol>
          </section>
        ))
      )}
    </section>
  );
}

interface EntryCardProps<E extends CardEntry> {
  entry: E;
  props: AbcEntryCardsProps<E>;
  showDate: boolean;
  quoted: boolean;
  onQuote?: () => void;
}

const tagsOf = (side: CardEntry['antecedent']) => (Array.isArray(side?.tags) ? side.tags : []);
const textOf = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

function EntryCard<E extends CardEntry>({ entry, props, showDate, quoted, onQuote }: EntryCardProps<E>) {
  const { formatTime, renderTagChip, behaviorColor, readOnly = false } = props;
  const date = showDate ? (props.dateLabel ?? entryDateLabel)(entry) : '';
  const header = [date, formatTime(entry)].filter((part) => part !== '').join(' · ');
  const edited = entry.id !== undefined && (props.editedEntryIds?.has(entry.id) ?? false);
  const reading = props.functionLabel ? props.functionLabel(entry) : defaultReading(entry, props.categoryMap, props.overrides, edited);
  const quoteText = entryQuoteText(entry);
  const status = entry.id && props.onWrite ? (props.writeStatusOf?.(entry) ?? null) : null;
  const behaviors = Array.isArray(entry.behaviors) ? entry.behaviors : [];

  const side = (name: AbcSideName) => {
    const part = entry[name];
    const tags = tagsOf(part);
    const text = textOf(part?.text);
    return (
      <>
        {tags.length > 0 && (
          <span className="cv-abc-card__chips">
            {tags.map((label, i) =>
              renderTagChip ? (
                <span key={`${label}-${i}`}>{renderTagChip(entry, name, label, i)}</span>
              ) : (
                <span key={`${label}-${i}`} className="cv-abc-chip">
                  {label}
                </span>
              ),
            )}
          </span>
        )}
        {text && <span className="cv-abc-card__text">{text}</span>}
      </>
    );
  };

  const showActions = !readOnly && (onQuote || status);
  return (
    <li className="cv-abc-card">
      {header && <p className="cv-abc-card__when">{header}</p>}
      <dl className="cv-abc-card__rows">
        <div className="cv-abc-card__row">
          <RowMark letter="A" name="Antecedent" />
          <dd>{side('antecedent')}</dd>
        </div>
        <div className="cv-abc-card__row">
          <RowMark letter="B" name="Behavior" />
          <dd>
            {behaviors.length > 0 && (
              <span className="cv-abc-card__behaviors">
                {behaviors.map((name) => (
                  <span key={name} className="cv-abc-card__behavior">
                    <span className="cv-abc-card__swatch" style={{ background: behaviorColor?.(name) }} aria-hidden="true" />
                    {name}
                  </span>
                ))}
              </span>
            )}
            {textOf(entry.behaviorDescription) && <span className="cv-abc-card__text">{textOf(entry.behaviorDescription)}</span>}
          </dd>
        </div>
        <div className="cv-abc-card__row">
          <RowMark letter="C" name="Consequence" />
          <dd>{side('consequence')}</dd>
        </div>
        {reading && (
          <div className="cv-abc-card__row cv-abc-card__row--reads">
            <RowMark letter="=" name="Reads as" />
            <dd>{reading}</dd>
          </div>
        )}
      </dl>
      {showActions && (
        <div className="cv-abc-card__actions">
          {onQuote && quoteText !== '' && (
            <button type="button" onClick={onQuote} disabled={quoted} aria-label={quoted ? `Quoted: ${quoteText}` : `Quote entry: ${quoteText}`}>
              {quoted ? '✓ Quoted' : 'Quote'}
            </button>
          )}
          {status && (
            <button
              type="button"
              disabled={!WRITE_STATES[status].pressable}
              aria-label={WRITE_STATES[status].accessibleName}
              onClick={() => props.onWrite?.(entry, { rewrite: status === 'stale' })}
            >
              {WRITE_STATES[status].label}
            </button>
          )}
          {status === 'inserted' && props.canRewrite && (
            <button type="button" aria-label={WRITE_STATES.stale.accessibleName} onClick={() => props.onWrite?.(entry, { rewrite: true })}>
              {WRITE_STATES.stale.label}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

function RowMark({ letter, name }: { letter: string; name: string }) {
  return (
    <dt title={name}>
      <span aria-hidden="true">{letter}</span>
      <span className="cv-abc-sr-only">{name}</span>
    </dt>
  );
}

function defaultReading(entry: CardEntry, map: CategoryMap, overrides: OverridesMap | null | undefined, edited: boolean): ReactNode {
  const reading = cardReading(entry, map, overrides, edited);
  return reading ? <FunctionReading reading={reading} edited={edited} /> : null;
}
