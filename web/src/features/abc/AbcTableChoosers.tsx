// The choosers of the ABC entries table: a search field over a list of
// options, walked with the arrows (tags and behaviours), and the time field.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import {
  behaviorSections,
  chooserList,
  emphasis,
  hasBehavior,
  type AbcTableRow,
  type BehaviorTarget,
  type TagOption,
} from './entriesTable';
import type { AbcPart, TagCandidate } from './retag';

export const RETAG_FAILED_LOG = 'ABC retag commit failed';

export interface TagMenu {
  options: { antecedent: TagOption[]; consequence: TagOption[] };
  canEdit: (row: AbcTableRow) => boolean;
  commit: (row: AbcTableRow, part: AbcPart, index: number, candidate: TagCandidate) => Promise<unknown>;
  add: (row: AbcTableRow, part: AbcPart, candidate: TagCandidate) => Promise<unknown>;
  remove: (row: AbcTableRow, part: AbcPart, index: number) => Promise<unknown>;
  /** Whether the tag at that position carries a function override, which replacing it removes. */
  collision?: (row: AbcTableRow, part: AbcPart, index: number) => boolean;
}

export interface BehaviorMenu {
  /** The behaviours of the session, in their order. */
  session: string[];
  /** The student's targets and what to call them. */
  targets: BehaviorTarget[];
  targetsLabel: string;
  canEdit: (row: AbcTableRow) => boolean;
}

export interface TimeMenu {
  parse: (text: string) => number | null;
  /** The expected form, for the hint ("m:ss"). */
  form: string;
  canEdit: (row: AbcTableRow) => boolean;
}

/** The options with the row's own tags added, so that a tag no longer offered can still be kept. */
export function withRowTags(options: TagOption[], tags: readonly string[]): TagOption[] {
  const missing = tags.filter((t) => !options.some((o) => o.label === t));
  return missing.length === 0 ? options : [...options, ...missing.map((label) => ({ label, id: label }))];
}

// Choosers: a search field over a list of options, walked with the arrows

function useOutsideClose(ref: RefObject<HTMLElement | null>, onClose: () => void) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) latest.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [ref]);
}

/**
 * What the tag and behaviour choosers share: the typed text, the highlight
 * (back to the first option whenever the text changes), the keys (Down and Up
 * cycle, Enter chooses, Tab and Shift+Tab move on, Escape closes) and the
 * option and group markup.
 */
function useChooser({ onClose, onMove, startAt = 0 }: { onClose: () => void; onMove: (step: 1 | -1) => void; startAt?: number }) {
  const id = useId();
  const [typed, setTyped] = useState('');
  const [highlight, setHighlight] = useState(startAt);
  const [moved, setMoved] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsideClose(box, onClose);
  const listId = `${id}-list`;
  const optionId = (at: number) => `${id}-${at}`;

  const search = (placeholder: string, count: number, onEnter: (at: number) => void) => (
    <input
      autoFocus
      role="combobox"
      aria-expanded="true"
      aria-controls={listId}
      aria-activedescendant={count > 0 ? optionId(Math.min(highlight, count - 1)) : undefined}
      aria-autocomplete="list"
      className="cv-abc-chooser__search"
      placeholder={placeholder}
      aria-label={placeholder}
      value={typed}
      onChange={(e) => {
        setTyped(e.target.value);
        setHighlight(0);
      }}
      onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          setMoved(true);
          if (count > 0) setHighlight((h) => (h + (event.key === 'ArrowDown' ? 1 : -1) + count) % count);
        } else if (event.key === 'Enter') {
          event.preventDefault();
          if (count > 0) onEnter(Math.min(highlight, count - 1));
        } else if (event.key === 'Tab') {
          event.preventDefault();
          onMove(event.shiftKey ? -1 : 1);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onClose();
        }
      }}
    />
  );

  const option = (at: number, onChoose: () => void, content: ReactNode, { selected, className }: { selected?: boolean; className?: string } = {}) => (
    <div
      key={at}
      id={optionId(at)}
      role="option"
      aria-selected={selected ?? highlight === at}
      className={`cv-abc-chooser__option${highlight === at ? ' is-highlighted' : ''}${className ? ` ${className}` : ''}`}
      onMouseDown={(e) => e.preventDefault()}
      onMouseEnter={() => setHighlight(at)}
      onClick={onChoose}
    >
      {content}
    </div>
  );

  return { box, typed, setTyped, moved, listId, search, option };
}

function ChooserGroup({ title, children }: { title: string | null; children: ReactNode }) {
  return (
    <div role="group" aria-label={title ?? undefined} className="cv-abc-chooser__group">
      {title && (
        <div className="cv-abc-chooser__group-title" aria-hidden="true">
          {title}
        </div>
      )}
      {children}
    </div>
  );
}

// Tag chooser

type TagChoice = { kind: 'tag'; candidate: TagCandidate } | { kind: 'same' } | { kind: 'remove' } | { kind: 'add-another' };

type Item = { kind: 'option'; option: TagOption } | { kind: 'create'; label: string } | { kind: 'add-another' } | { kind: 'remove' };

function tagItems(options: TagOption[], part: AbcPart, typed: string, current: string | null) {
  const list = chooserList(options, part, typed);
  const items: Item[] = list.create !== null ? [{ kind: 'create', label: list.create }] : list.groups.flatMap((g) => g.options.map((option) => ({ kind: 'option' as const, option })));
  if (current !== null) items.push({ kind: 'add-another' }, { kind: 'remove' });
  return { list, items };
}

export function TagChooser({
  part,
  options,
  current,
  collision,
  onChoose,
  onClose,
  onMove,
}: {
  part: AbcPart;
  options: TagOption[];
  /** The tag being swapped; null in add mode. */
  current: string | null;
  collision: boolean;
  onChoose: (choice: TagChoice) => Promise<void> | void;
  onClose: () => void;
  onMove: (step: 1 | -1) => void;
}) {
  // In swap mode the current tag starts highlighted.
  const [startAt] = useState(() => (current !== null ? Math.max(0, tagItems(options, part, '', current).items.findIndex((i) => i.kind === 'option' && i.option.label === current)) : 0));
  const chooser = useChooser({ onClose, onMove, startAt });
  const { typed } = chooser;
  const { list, items } = useMemo(() => tagItems(options, part, typed, current), [options, part, typed, current]);
  const busy = useRef(false);
  const [pending, setPending] = useState(false);

  const choose = async (item: Item | undefined) => {
    if (!item || busy.current) return;
    let choice: TagChoice;
    if (item.kind === 'add-another') choice = { kind: 'add-another' };
    else if (item.kind === 'remove') choice = { kind: 'remove' };
    else {
      const label = item.kind === 'create' ? item.label : item.option.label;
      if (current !== null && label === current) choice = { kind: 'same' };
      else choice = { kind: 'tag', candidate: item.kind === 'create' ? { label } : { label, id: item.option.id, ...(item.option.category !== undefined ? { category: item.option.category } : {}) } };
    }
    if (choice.kind === 'same' || choice.kind === 'add-another') {
      await onChoose(choice);
      return;
    }
    busy.current = true;
    setPending(true);
    try {
      await onChoose(choice);
    } catch (error) {
      // The chooser stays open, so the choice can be made again.
      console.error(RETAG_FAILED_LOG, error);
    } finally {
      busy.current = false;
      setPending(false);
    }
  };

  let position = -1;
  const renderItem = (item: Item, content: ReactNode, className?: string) => {
    position += 1;
    return chooser.option(position, () => void choose(item), content, { className });
  };
  const labelOf = (label: string) => {
    const cut = emphasis(label, typed);
    return cut ? (
      <>
        {cut[0]}
        <mark>{cut[1]}</mark>
        {cut[2]}
      </>
    ) : (
      label
    );
  };

  return (
    <div ref={chooser.box} className="cv-abc-chooser" role="dialog" aria-label={current !== null ? `Change tag ${current}` : `Add ${part} tag`} aria-busy={pending || undefined}>
      {chooser.search('Search or create a tag…', items.length, (at) => void choose(items[at]))}
      {collision && <p className="cv-abc-chooser__notice">Replacing this tag removes its recode.</p>}
      <div role="listbox" id={chooser.listId} aria-label={part === 'antecedent' ? 'Antecedent tags' : 'Consequence tags'} className="cv-abc-chooser__list">
        {list.create !== null
          ? renderItem({ kind: 'create', label: list.create }, `+ Create \u201c${list.create}\u201d`)
          : list.groups.map((group) => (
              <ChooserGroup key={group.title ?? 'all'} title={group.title}>
                {group.options.map((option) =>
                  renderItem(
                    { kind: 'option', option },
                    <>
                      <span>{labelOf(option.label)}</span>
                      {option.label === current && <span className="cv-abc-chooser__current"> ✓ current</span>}
                    </>,
                    option.label === current ? 'is-current' : undefined,
                  ),
                )}
              </ChooserGroup>
            ))}
        {current !== null && (
          <div className="cv-abc-chooser__actions">
            {renderItem({ kind: 'add-another' }, 'Add another tag')}
            {renderItem({ kind: 'remove' }, 'Remove tag', 'is-danger')}
          </div>
        )}
      </div>
    </div>
  );
}

// Behaviour chooser

type BehaviorItem = { kind: 'name'; name: string; definitionId: string | null } | { kind: 'add'; name: string } | { kind: 'describe' };

export function BehaviorChooser({
  row,
  menu,
  onToggle,
  onDescribe,
  onClose,
  onMove,
}: {
  row: AbcTableRow;
  menu: BehaviorMenu;
  onToggle: (name: string, definitionId: string | null) => void;
  onDescribe: () => void;
  onClose: () => void;
  onMove: (step: 1 | -1) => void;
}) {
  const chooser = useChooser({ onClose, onMove });
  const { typed } = chooser;
  const sections = behaviorSections(row.behaviors, menu.session, menu.targets);
  const needle = typed.trim().toLowerCase();
  const hit = (name: string) => needle === '' || name.toLowerCase().includes(needle);
  const sessionNames = sections.session.filter(hit);
  const targetNames = sections.targets.filter((t) => hit(t.name));
  const any = [...sections.session, ...sections.targets.map((t) => t.name)].some((n) => n.trim().toLowerCase() === needle);
  const items: BehaviorItem[] = [
    ...sessionNames.map((name) => ({ kind: 'name' as const, name, definitionId: null })),
    ...targetNames.map((t) => ({ kind: 'name' as const, name: t.name, definitionId: t.definitionId ?? null })),
    ...(needle !== '' && sessionNames.length === 0 && targetNames.length === 0 && !any ? [{ kind: 'add' as const, name: typed.trim() }] : []),
    { kind: 'describe' as const },
  ];
  const choose = (item: BehaviorItem, viaEnter: boolean) => {
    if (item.kind === 'describe') return onDescribe();
    // Enter before any move, on a name the row has, keeps the row as it is and moves on.
    if (item.kind === 'name' && viaEnter && !chooser.moved && hasBehavior(row.behaviors, item.name)) return onMove(1);
    onToggle(item.name, item.kind === 'name' ? item.definitionId : null);
    if (item.kind === 'add') chooser.setTyped('');
  };
  let position = -1;
  const option = (item: BehaviorItem, content: ReactNode, selected = false) => {
    position += 1;
    return chooser.option(position, () => choose(item, false), content, { selected });
  };
  const nameItem = (name: string, definitionId: string | null) => {
    const on = hasBehavior(row.behaviors, name);
    return option({ kind: 'name', name, definitionId }, <>{on ? '☑' : '☐'} {name}</>, on);
  };
  return (
    <div ref={chooser.box} className="cv-abc-chooser" role="dialog" aria-label="Behaviors">
      {chooser.search('Search or add a behavior…', items.length, (at) => choose(items[at], true))}
      <div role="listbox" aria-multiselectable="true" id={chooser.listId} aria-label="Behaviors" className="cv-abc-chooser__list">
        {sessionNames.length > 0 && <ChooserGroup title="This session">{sessionNames.map((name) => nameItem(name, null))}</ChooserGroup>}
        {targetNames.length > 0 && <ChooserGroup title={menu.targetsLabel}>{targetNames.map((t) => nameItem(t.name, t.definitionId ?? null))}</ChooserGroup>}
        {items
          .filter((i) => i.kind !== 'name')
          .map((item) => (item.kind === 'add' ? option(item, `Add \u201c${item.name}\u201d`) : option(item, 'Add a description')))}
      </div>
    </div>
  );
}

// Time editor

export function TimeEditor({ shown, menu, onApply, onClose }: { shown: string; menu: TimeMenu; onApply: (elapsed: number | null, then: 'close' | 1 | -1) => void; onClose: () => void }) {
  const [text, setText] = useState(shown);
  const [unreadable, setUnreadable] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  useOutsideClose(box, onClose);
  const apply = (then: 'close' | 1 | -1) => {
    const trimmed = text.trim();
    // Moving on with nothing typed or nothing changed writes nothing.
    if (then !== 'close' && (trimmed === '' || trimmed === shown.trim())) return onApply(null, then);
    const elapsed = menu.parse(trimmed);
    if (elapsed === null) {
      setUnreadable(true);
      return;
    }
    onApply(elapsed, then);
  };
  return (
    <div ref={box} className="cv-abc-time-editor">
      <input
        ref={field}
        aria-label="Time"
        aria-invalid={unreadable || undefined}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setUnreadable(false);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            apply('close');
          } else if (e.key === 'Tab') {
            e.preventDefault();
            apply(e.shiftKey ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <span className={unreadable ? 'cv-abc-time-editor__error' : 'cv-abc-time-editor__hint'} role={unreadable ? 'alert' : undefined}>
        {unreadable ? `Enter the time as ${menu.form}.` : `As ${menu.form}`}
      </span>
    </div>
  );
}
