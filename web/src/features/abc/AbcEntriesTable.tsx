// The table of ABC entries: one row per entry with its time, antecedent,
// behaviour and consequence (and, in the results, what the entry reads as),
// every cell correctable in place. Tags are swapped, added and removed through
// a searchable chooser, behaviours through a multi-select chooser, notes in a
// text area and the time in a field; Tab walks the cells row by row, and the
// gap walk (key N) visits the sides that still lack tags. What an edit does to
// stored data is the caller's: the table only hands each edit over.
import { useCallback, useEffect, useId, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type Ref, type RefObject } from 'react';
import { FunctionColumnHeading } from './FunctionCountLine';
import { FunctionReading } from './FunctionReading';
import type { AbcEntryChange } from './entryPatch';
import {
  behaviorSections,
  chooserList,
  emphasis,
  FACTS,
  gapsOf,
  hasBehavior,
  nextGap,
  toggleBehavior,
  type AbcTableRow,
  type BehaviorTarget,
  type Fact,
  type Gap,
  type NoteFact,
  type TagOption,
} from './entriesTable';
import type { AbcPart, TagCandidate } from './retag';
import './abcEntriesTable.css';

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

export interface RowRemover {
  canRemove: (row: AbcTableRow) => boolean;
  remove: (row: AbcTableRow) => void;
}

/** The latest tag edit's undo as the table sees it. */
export interface UndoMarkView {
  isFor: (entryId: string, part: AbcPart) => boolean;
  readonly pending: boolean;
  revert: () => Promise<boolean>;
}

export interface AbcEntriesTableHandle {
  openFact: (rowKey: string, fact: Fact) => void;
  nextGap: () => void;
}

export interface AbcTableGroup {
  label: string;
  meta?: string;
  /** Positions of the group's rows in `rows`. */
  rows: number[];
}

export interface AbcEntriesTableProps {
  rows: AbcTableRow[];
  groups?: AbcTableGroup[] | null;
  tagMenu?: TagMenu;
  behaviorMenu?: BehaviorMenu;
  timeMenu?: TimeMenu;
  remover?: RowRemover;
  update?: (row: AbcTableRow, change: AbcEntryChange) => void | Promise<unknown>;
  /** Reconstruction from a paper sheet: remove column, Enter moves on, chooser closes move on. */
  entryMode?: boolean;
  undoMark?: UndoMarkView;
  /** The results' function cell (the recode popover); left out, the row's reading is written out. */
  functionCell?: (row: AbcTableRow, cell: { addConsequenceTags?: () => void }) => ReactNode;
  /** Results: the function column with the row readings. */
  showFunction?: boolean;
  /** Results with the tag menu: the header with the gap walk. */
  gapWalk?: boolean;
  colorOf?: (behavior: string) => string;
  /** The behaviour chosen in the view controls; other names are faded. */
  activeBehavior?: string | null;
  handle?: Ref<AbcEntriesTableHandle>;
}

export const TABLE_HINT = 'Click below tags or a behavior name to add a note.';
export const RETAG_FAILED_LOG = 'ABC retag commit failed';
const PLACEHOLDERS: Record<NoteFact, string> = { aText: 'What happened right before', bText: 'What it looked like', cText: 'What happened right after' };

type Editor =
  | { key: string; fact: 'time' | 'behavior' | NoteFact }
  | { key: string; fact: AbcPart; mode: 'add' }
  | { key: string; fact: AbcPart; mode: 'swap'; index: number };

const cellId = (key: string, fact: Fact | string) => `${key}\u0000${fact}`;
/** The element under `root` whose data attribute holds exactly `value` (ids may hold any character). */
const byData = (root: HTMLElement | null, attribute: string, value: string) =>
  [...(root?.querySelectorAll<HTMLElement>(`[${attribute}]`) ?? [])].find((el) => el.getAttribute(attribute) === value) ?? null;
const sideTags = (row: AbcTableRow, part: AbcPart) => (part === 'antecedent' ? row.aTags : row.cTags);
const noteText = (row: AbcTableRow, fact: NoteFact) => (fact === 'aText' ? row.aText : fact === 'bText' ? row.bText : row.cText);

export function AbcEntriesTable(props: AbcEntriesTableProps) {
  const { rows, groups, tagMenu, behaviorMenu, timeMenu, remover, update, entryMode = false, undoMark, functionCell, showFunction = false, gapWalk = false, colorOf, activeBehavior } = props;
  const [editor, setEditor] = useState<Editor | null>(null);
  const [walkMark, setWalkMark] = useState<Gap | null>(null);
  const [advance, setAdvance] = useState<Gap | null>(null);
  const [confirmRemove, setConfirmRemove] = useState<string | null>(null);
  const [focusCell, setFocusCell] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const order = useMemo(() => (groups && groups.length > 0 ? groups.flatMap((g) => g.rows) : rows.map((_, i) => i)).filter((i) => rows[i] !== undefined), [groups, rows]);
  const ordered = useMemo(() => order.map((i) => rows[i]), [order, rows]);
  const byKey = useMemo(() => new Map(rows.map((r) => [r.key, r])), [rows]);
  const gaps = useMemo(() => (tagMenu ? gapsOf(ordered).filter((g) => tagMenu.canEdit(byKey.get(g.key)!)) : []), [ordered, byKey, tagMenu]);

  const canEditFact = useCallback(
    (row: AbcTableRow, fact: Fact): boolean => {
      if (fact === 'time') return !!timeMenu?.canEdit(row);
      if (fact === 'antecedent' || fact === 'consequence') return !!tagMenu?.canEdit(row);
      if (fact === 'behavior') return !!behaviorMenu?.canEdit(row);
      return !!update;
    },
    [timeMenu, tagMenu, behaviorMenu, update],
  );

  const openFact = useCallback(
    (key: string, fact: Fact) => {
      const row = byKey.get(key);
      if (!row || !canEditFact(row, fact)) return;
      if (fact === 'antecedent' || fact === 'consequence') setEditor({ key, fact, mode: 'add' });
      else setEditor({ key, fact });
    },
    [byKey, canEditFact],
  );

  /** The next (or previous) editable cell in fact order, across rows, stopping at the ends. */
  const neighbour = useCallback(
    (key: string, fact: Fact, step: 1 | -1): { key: string; fact: Fact } | null => {
      const cells = ordered.flatMap((row) => FACTS.filter((f) => canEditFact(row, f)).map((f) => ({ key: row.key, fact: f })));
      const at = cells.findIndex((c) => c.key === key && c.fact === fact);
      if (at < 0) return null;
      return cells[at + step] ?? null;
    },
    [ordered, canEditFact],
  );

  const move = useCallback(
    (key: string, fact: Fact, step: 1 | -1) => {
      const next = neighbour(key, fact, step);
      if (next) openFact(next.key, next.fact);
      else {
        setEditor(null);
        setFocusCell(cellId(key, fact));
      }
    },
    [neighbour, openFact],
  );

  /** Entry mode: Enter in the consequence note goes to the first editable cell of the next row. */
  const nextRowStart = useCallback(
    (key: string) => {
      const at = ordered.findIndex((r) => r.key === key);
      const row = ordered[at + 1];
      const fact = row && FACTS.slice(1).find((f) => canEditFact(row, f));
      if (row && fact) openFact(row.key, fact);
      else setEditor(null);
    },
    [ordered, canEditFact, openFact],
  );

  const close = useCallback((key: string, fact: Fact | string) => {
    setEditor(null);
    setFocusCell(cellId(key, fact));
  }, []);

  const walkTo = useCallback(
    (after: Gap | null, skip?: Gap | null) => {
      const left = skip ? gaps.filter((g) => !(g.key === skip.key && g.part === skip.part)) : gaps;
      const gap = nextGap(left, after);
      setWalkMark(gap);
      if (!gap) {
        setEditor(null);
        return;
      }
      setEditor({ key: gap.key, fact: gap.part, mode: 'add' });
      const element = byData(root.current, 'data-row-key', gap.key);
      element?.scrollIntoView?.({ block: 'center' });
    },
    [gaps],
  );
  const walkNext = useCallback(() => walkTo(walkMark), [walkTo, walkMark]);

  useImperativeHandle(props.handle, () => ({ openFact, nextGap: walkNext }), [openFact, walkNext]);

  // After a tag was added on the walk's gap, the walk goes on.
  useEffect(() => {
    if (!advance) return;
    setAdvance(null);
    walkTo(advance, advance);
  }, [advance, walkTo]);

  // Rows that went away take their editor and the walk's mark with them.
  useEffect(() => {
    if (editor && !byKey.has(editor.key)) setEditor(null);
    if (walkMark && !byKey.has(walkMark.key)) setWalkMark(null);
  }, [byKey, editor, walkMark]);

  // The key N walks the gaps while no chooser or field has the keyboard.
  const chooserOpen = editor !== null && (editor.fact === 'antecedent' || editor.fact === 'consequence' || editor.fact === 'behavior');
  useEffect(() => {
    if (!gapWalk || !tagMenu) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'n' && event.key !== 'N') return;
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey || event.defaultPrevented || chooserOpen) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.closest('input, textarea, select, [contenteditable="true"]') || target.isContentEditable)) return;
      event.preventDefault();
      walkNext();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [gapWalk, tagMenu, chooserOpen, walkNext]);

  // Focus returns to the cell an editor closed on (or the one an undo names).
  useLayoutEffect(() => {
    if (!focusCell || editor) return;
    const find = (cell: string) => byData(root.current, 'data-cell', cell);
    // A tag that is gone hands the focus to its side's add button.
    const target = find(focusCell) ?? (focusCell.includes(':') ? find(focusCell.slice(0, focusCell.lastIndexOf(':'))) : null);
    target?.focus();
    setFocusCell(null);
  });

  const chooseTag = useCallback(
    async (row: AbcTableRow, part: AbcPart, call: () => Promise<unknown>) => {
      await call();
      if (walkMark && walkMark.key === row.key && walkMark.part === part && editor && 'mode' in editor && editor.mode === 'add') {
        setAdvance(walkMark);
        return;
      }
      if (entryMode) move(row.key, part, 1);
      else close(row.key, part);
    },
    [walkMark, editor, entryMode, move, close],
  );

  const undo = async (row: AbcTableRow, part: AbcPart) => {
    if (!undoMark) return;
    if (await undoMark.revert()) setFocusCell(cellId(row.key, `${part}:0`));
  };

  const renderTags = (row: AbcTableRow, part: AbcPart) => {
    const tags = sideTags(row, part);
    const editable = !!tagMenu?.canEdit(row);
    const undoHere = !!undoMark && typeof row.source.id === 'string' && undoMark.isFor(row.source.id, part);
    const sideWord = part === 'antecedent' ? 'antecedent' : 'consequence';
    const open = editor && editor.key === row.key && editor.fact === part ? editor : null;
    return (
      <div className="cv-abc-table__tags">
        {tags.map((tag, index) =>
          editable ? (
            <button
              key={`${tag}-${index}`}
              type="button"
              className="cv-abc-tag cv-abc-tag--button"
              data-cell={cellId(row.key, `${part}:${index}`)}
              aria-haspopup="listbox"
              aria-expanded={!!open && 'index' in open && open.index === index}
              onClick={() => setEditor({ key: row.key, fact: part, mode: 'swap', index })}
            >
              {tag}
            </button>
          ) : (
            <span key={`${tag}-${index}`} className="cv-abc-tag">
              {tag}
            </span>
          ),
        )}
        {editable && tags.length === 0 && (
          <button
            type="button"
            className="cv-abc-table__add"
            data-cell={cellId(row.key, part)}
            aria-label={`Add ${sideWord} tag`}
            onClick={() => setEditor({ key: row.key, fact: part, mode: 'add' })}
          >
            {entryMode ? `+ Add ${sideWord}` : '+ Add tag'}
          </button>
        )}
        {undoHere && (
          <button type="button" className="cv-abc-table__undo" title="Undo" aria-label="Undo" disabled={undoMark!.pending} onClick={() => void undo(row, part)}>
            ↶
          </button>
        )}
        {open && tagMenu && (
          <TagChooser
            part={part}
            options={entryMode ? withRowTags(tagMenu.options[part], tags) : tagMenu.options[part]}
            current={'index' in open ? tags[open.index] : null}
            collision={'index' in open && !!tagMenu.collision?.(row, part, open.index)}
            onChoose={(choice) => {
              if (choice.kind === 'same') return close(row.key, part);
              if (choice.kind === 'add-another') return setEditor({ key: row.key, fact: part, mode: 'add' });
              const index = 'index' in open ? open.index : -1;
              const call =
                choice.kind === 'remove'
                  ? () => tagMenu.remove(row, part, index)
                  : index >= 0
                    ? () => tagMenu.commit(row, part, index, choice.candidate)
                    : () => tagMenu.add(row, part, choice.candidate);
              return chooseTag(row, part, call);
            }}
            onClose={() => close(row.key, tags.length > 0 && 'index' in open ? `${part}:${open.index}` : part)}
            onMove={(step) => move(row.key, part, step)}
          />
        )}
      </div>
    );
  };

  const renderNote = (row: AbcTableRow, fact: NoteFact, readOnlyEmpty: string) => {
    const value = noteText(row, fact);
    const open = editor?.key === row.key && editor.fact === fact;
    if (!update) return value ? <p className="cv-abc-table__note-text">{value}</p> : readOnlyEmpty ? <span className="cv-muted">{readOnlyEmpty}</span> : null;
    return (
      <NoteCell
        value={value}
        placeholder={PLACEHOLDERS[fact]}
        quiet={!entryMode}
        editing={open}
        cell={cellId(row.key, fact)}
        onOpen={() => setEditor({ key: row.key, fact })}
        onCancel={() => close(row.key, fact)}
        onCommit={(text, then) => {
          if (text.trim() !== value.trim()) void update(row, { fact, text });
          if (then === 'close') close(row.key, fact);
          else if (then === 'enter') {
            if (!entryMode) close(row.key, fact);
            else if (fact === 'cText') nextRowStart(row.key);
            else move(row.key, fact, 1);
          } else if (then === 'blur') setEditor((e) => (e && e.key === row.key && e.fact === fact ? null : e));
          else move(row.key, fact, then);
        }}
      />
    );
  };

  const renderBehavior = (row: AbcTableRow) => {
    const editable = !!behaviorMenu?.canEdit(row);
    const open = editor?.key === row.key && editor.fact === 'behavior';
    const swatch = (name: string) => <span className="cv-abc-table__swatch" style={{ background: colorOf?.(name) }} aria-hidden="true" />;
    const faded = (name: string) => activeBehavior != null && activeBehavior !== name;
    return (
      <div className="cv-abc-table__behaviors">
        {editable ? (
          row.behaviors.length > 0 ? (
            row.behaviors.map((name, i) => (
              <button
                key={name}
                type="button"
                className={`cv-abc-table__behavior${faded(name) ? ' is-faded' : ''}`}
                data-cell={cellId(row.key, i === 0 ? 'behavior' : `behavior:${i}`)}
                aria-haspopup="listbox"
                aria-expanded={open}
                onClick={() => setEditor({ key: row.key, fact: 'behavior' })}
              >
                {swatch(name)}
                {name}
              </button>
            ))
          ) : (
            <button type="button" className="cv-abc-table__add" data-cell={cellId(row.key, 'behavior')} aria-label="Add behavior" onClick={() => setEditor({ key: row.key, fact: 'behavior' })}>
              + Behavior
            </button>
          )
        ) : row.behaviors.length > 0 ? (
          row.behaviors.map((name) => (
            <span key={name} className={`cv-abc-table__behavior-name${faded(name) ? ' is-faded' : ''}`}>
              {swatch(name)}
              {name}
            </span>
          ))
        ) : (
          <span className="cv-abc-table__behavior-name" />
        )}
        {open && behaviorMenu && update && (
          <BehaviorChooser
            row={row}
            menu={behaviorMenu}
            onToggle={(name, definitionId) => {
              const ids = Array.isArray(row.source.behaviorDefinitionIds) ? row.source.behaviorDefinitionIds : [];
              const next = toggleBehavior({ behaviors: row.behaviors, behaviorDefinitionIds: row.behaviors.map((_, i) => ids[i] ?? null) }, name, behaviorMenu.session, definitionId);
              void update(row, { fact: 'behavior', ...next });
            }}
            onDescribe={() => setEditor({ key: row.key, fact: 'bText' })}
            onClose={() => close(row.key, 'behavior')}
            onMove={(step) => move(row.key, 'behavior', step)}
          />
        )}
      </div>
    );
  };

  const renderTime = (row: AbcTableRow) => {
    const editable = !!timeMenu?.canEdit(row);
    const open = editor?.key === row.key && editor.fact === 'time';
    return (
      <div className="cv-abc-table__time">
        {editable ? (
          <button type="button" className="cv-abc-table__time-button" data-cell={cellId(row.key, 'time')} aria-label={`Time, ${row.time}`} onClick={() => setEditor({ key: row.key, fact: 'time' })}>
            {row.time}
          </button>
        ) : (
          <span>{row.time}</span>
        )}
        {row.isDraft && <span className="cv-abc-table__draft">Draft</span>}
        {open && timeMenu && (
          <TimeEditor
            shown={row.time}
            menu={timeMenu}
            onApply={(elapsed, then) => {
              if (elapsed !== null && elapsed !== row.source.elapsed) void update?.(row, { fact: 'time', elapsed });
              if (then === 'close') close(row.key, 'time');
              else move(row.key, 'time', then);
            }}
            onClose={() => close(row.key, 'time')}
          />
        )}
      </div>
    );
  };

  const renderFunction = (row: AbcTableRow) => {
    // An entry without consequence tags links to its consequence chooser when that side can be edited.
    const addConsequenceTags = tagMenu?.canEdit(row) ? () => setEditor({ key: row.key, fact: 'consequence', mode: 'add' }) : undefined;
    if (functionCell) return functionCell(row, { addConsequenceTags });
    return row.readsAs ? <FunctionReading reading={row.readsAs} edited={!!row.edited} onAddConsequenceTags={addConsequenceTags} /> : null;
  };

  const renderRow = (row: AbcTableRow) => {
    const emptyConsequence = row.isDraft ? '(draft, not captured)' : '—';
    const readOnlySide = (part: AbcPart) => !tagMenu?.canEdit(row) && sideTags(row, part).length === 0 && !noteText(row, part === 'antecedent' ? 'aText' : 'cText');
    return (
      <tr
        key={row.key}
        data-row-key={row.key}
        className={`cv-abc-table__row${row.isDraft ? ' is-draft' : ''}${walkMark?.key === row.key ? ' is-gap-mark' : ''}`}
        title={row.isDraft ? 'Draft entry, consequence not captured' : undefined}
      >
        <td>{renderTime(row)}</td>
        <td>
          {readOnlySide('antecedent') && !update ? (
            <span className="cv-muted">—</span>
          ) : (
            <>
              {renderTags(row, 'antecedent')}
              {renderNote(row, 'aText', '')}
            </>
          )}
        </td>
        <td>
          {renderBehavior(row)}
          {renderNote(row, 'bText', '')}
        </td>
        <td>
          {readOnlySide('consequence') && !update ? (
            <span className="cv-muted">{emptyConsequence}</span>
          ) : (
            <>
              {renderTags(row, 'consequence')}
              {renderNote(row, 'cText', '')}
            </>
          )}
        </td>
        {showFunction && <td className="cv-abc-table__function">{renderFunction(row)}</td>}
        {entryMode && remover && (
          <td>
            {remover.canRemove(row) &&
              (confirmRemove === row.key ? (
                <div role="alertdialog" aria-label="Remove this entry?" className="cv-abc-table__confirm">
                  <strong>Remove this entry?</strong>
                  <p>Its antecedent, behavior and consequence are removed.</p>
                  <button type="button" className="cv-button cv-button--danger" onClick={() => (setConfirmRemove(null), remover.remove(row))}>
                    Remove
                  </button>
                  <button type="button" className="cv-button" autoFocus onClick={() => setConfirmRemove(null)}>
                    Cancel
                  </button>
                </div>
              ) : (
                <button type="button" className="cv-abc-table__remove" aria-label={`Remove entry at ${row.time}`} onClick={() => setConfirmRemove(row.key)}>
                  ×
                </button>
              ))}
          </td>
        )}
      </tr>
    );
  };

  const columns = 4 + (showFunction ? 1 : 0) + (entryMode && remover ? 1 : 0);
  const editing = !!(tagMenu || behaviorMenu || timeMenu || update);
  return (
    <div className="cv-abc-table" ref={root}>
      {gapWalk && tagMenu && (
        <div className="cv-abc-table__walk">
          <span>{rows.length} entries · chronological</span>
          {gaps.length > 0 && (
            <>
              <span className="cv-abc-table__attention">{gaps.length} need attention</span>
              <button type="button" className="cv-button cv-abc-table__next-gap" aria-keyshortcuts="N" onClick={walkNext}>
                Next gap <kbd>N</kbd>
              </button>
            </>
          )}
        </div>
      )}
      {showFunction && editing && <p className="cv-abc-table__hint">{TABLE_HINT}</p>}
      <table className="cv-abc-table__table">
        <thead>
          <tr>
            <th scope="col">Time</th>
            <th scope="col">Antecedent</th>
            <th scope="col">Behavior</th>
            <th scope="col">Consequence</th>
            {showFunction && (
              <th scope="col">
                <FunctionColumnHeading />
              </th>
            )}
            {entryMode && remover && (
              <th scope="col">
                <span className="cv-visually-hidden">Remove</span>
              </th>
            )}
          </tr>
        </thead>
        {groups && groups.length > 0 ? (
          groups.map((group, g) => (
            <tbody key={`${group.label}-${g}`}>
              <tr className="cv-abc-table__group">
                <th colSpan={columns} scope="colgroup">
                  <span className="cv-abc-table__group-label">{group.label}</span>
                  {group.meta && <span className="cv-abc-table__group-meta"> {group.meta}</span>}
                </th>
              </tr>
              {group.rows.map((i) => rows[i]).filter(Boolean).map(renderRow)}
            </tbody>
          ))
        ) : (
          <tbody>{rows.map(renderRow)}</tbody>
        )}
      </table>
    </div>
  );
}

/** Entry mode keeps a row's own tags choosable even when no list offers them. */
function withRowTags(options: TagOption[], tags: readonly string[]): TagOption[] {
  const missing = tags.filter((t) => !options.some((o) => o.label === t));
  return missing.length === 0 ? options : [...options, ...missing.map((label) => ({ label, id: label }))];
}

// In-place note

type Then = 'close' | 'enter' | 'blur' | 1 | -1;

function NoteCell({
  value,
  placeholder,
  quiet,
  editing,
  cell,
  onOpen,
  onCancel,
  onCommit,
}: {
  value: string;
  placeholder: string;
  quiet: boolean;
  editing: boolean;
  cell: string;
  onOpen: () => void;
  onCancel: () => void;
  onCommit: (text: string, then: Then) => void;
}) {
  const [draft, setDraft] = useState(value);
  const area = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  useLayoutEffect(() => {
    if (!editing) return;
    done.current = false;
    setDraft(value);
    const el = area.current;
    if (el) {
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
    // Opening takes the value as it is now; later changes of the value do not reset what is typed.
  }, [editing]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [draft, editing]);
  const finish = (then: Then) => {
    if (done.current) return;
    done.current = true;
    onCommit(draft, then);
  };
  if (editing) {
    return (
      <textarea
        ref={area}
        className="cv-abc-table__note-field"
        aria-label={placeholder}
        placeholder={placeholder}
        rows={1}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => finish('blur')}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            done.current = true;
            onCancel();
          } else if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            finish('enter');
          } else if (e.key === 'Tab') {
            e.preventDefault();
            finish(e.shiftKey ? -1 : 1);
          }
        }}
      />
    );
  }
  return (
    <button
      type="button"
      className={`cv-abc-table__note${value ? '' : ' is-empty'}${quiet ? ' is-quiet' : ''}`}
      data-cell={cell}
      aria-label={value ? undefined : `Add note: ${placeholder}`}
      onClick={onOpen}
    >
      {value || (quiet ? '' : placeholder)}
    </button>
  );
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

function BehaviorChooser({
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

function TimeEditor({ shown, menu, onApply, onClose }: { shown: string; menu: TimeMenu; onApply: (elapsed: number | null, then: 'close' | 1 | -1) => void; onClose: () => void }) {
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
