// The table of ABC entries: one row per entry with its time, antecedent,
// behaviour and consequence (and, in the results, what the entry reads as),
// every cell correctable in place. Tags are swapped, added and removed through
// a searchable chooser, behaviours through a multi-select chooser, notes in a
// text area and the time in a field; Tab walks the cells row by row, and the
// gap walk (key N) visits the sides that still lack tags. What an edit does to
// stored data is the caller's: the table only hands each edit over.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from 'react';
import { NoteCell } from './AbcNoteCell';
import { BehaviorChooser, RETAG_FAILED_LOG, TagChooser, TimeEditor, withRowTags, type BehaviorMenu, type TagMenu, type TimeMenu } from './AbcTableChoosers';
import { FunctionColumnHeading } from './FunctionCountLine';
import { FunctionReading } from './FunctionReading';
import type { AbcEntryChange } from './entryPatch';
import { FACTS, gapsOf, nextGap, toggleBehavior, type AbcTableRow, type Fact, type Gap, type NoteFact } from './entriesTable';
import type { AbcPart } from './retag';
import './abcEntriesTable.css';


export { RETAG_FAILED_LOG, TagChooser, type BehaviorMenu, type TagMenu, type TimeMenu };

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
  }, [focusCell, editor]);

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
