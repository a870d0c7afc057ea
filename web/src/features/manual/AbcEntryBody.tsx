// ABC events copied from a paper sheet into the same entries table the
// results show, one row per event and one blank row last.
import { useEffect, useMemo, useRef } from 'react';
import { AbcEntriesTable, type AbcEntriesTableHandle, type AbcEntryChange, type AbcTableRow, abcTableRows, type BehaviorMenu, type BehaviorTarget, type RowRemover, type TagMenu, type TimeMenu } from '../abc';
import { formatEntryTime, parseEntryTime, timeHint, type TimeMode } from './entryTime';
import { abcBehaviorOrder, addTag, offeredTags, orderedNames, replaceTag, rowFilled, type StagedRow, type TagSetLike } from './manualRecords';

export interface AbcEntryBodyProps {
  rows: StagedRow[];
  /** Replaces the rows; `blankTimeByHand` when the blank row's time was typed. */
  onRows: (rows: StagedRow[], blankTimeByHand?: boolean) => void;
  timeMode: TimeMode;
  start: string;
  durationSec: number | null;
  base: TagSetLike | null;
  libraryLoaded: boolean;
  targets: BehaviorTarget[];
  firstName: string;
}

export function AbcEntryBody({ rows, onRows, timeMode, start, durationSec, base, libraryLoaded, targets, firstName }: AbcEntryBodyProps) {
  const handle = useRef<AbcEntriesTableHandle>(null);
  const tableRows = useMemo(() => abcTableRows(rows, { formatTime: (s) => formatEntryTime(s, timeMode, start) }), [rows, timeMode, start]);
  const blank = rows[rows.length - 1];
  const filledCount = rows.filter(rowFilled).length;
  const order = useMemo(() => abcBehaviorOrder(rows), [rows]);

  // The first blank row's antecedent opens for typing once the tags are there.
  const opened = useRef(false);
  useEffect(() => {
    if (!libraryLoaded || opened.current || !blank) return;
    opened.current = true;
    handle.current?.openFact(blank.id, 'antecedent');
  }, [libraryLoaded, blank]);

  const change = (key: string, edit: (row: StagedRow) => StagedRow, blankTimeByHand?: boolean) =>
    onRows(rows.map((r) => (r.id === key ? edit(r) : r)), blankTimeByHand);

  const side = (row: StagedRow, part: 'antecedent' | 'consequence', tags: string[]) => ({ ...row, [part]: { ...row[part], tags } });

  const tagMenu: TagMenu = {
    options: { antecedent: offeredTags(base, rows, 'antecedent'), consequence: offeredTags(base, rows, 'consequence') },
    canEdit: () => true,
    commit: async (row, part, index, candidate) => change(row.key, (r) => side(r, part, replaceTag(r[part].tags, index, candidate.label, part))),
    add: async (row, part, candidate) => change(row.key, (r) => side(r, part, addTag(r[part].tags, candidate.label, part))),
    remove: async (row, part, index) => change(row.key, (r) => side(r, part, r[part].tags.filter((_, i) => i !== index))),
  };
  const behaviorMenu: BehaviorMenu = { session: order, targets, targetsLabel: `${firstName}’s targets`, canEdit: () => true };
  const hint = timeHint(timeMode, start, durationSec);
  const timeMenu: TimeMenu = { parse: (text) => parseEntryTime(text, timeMode, start, durationSec), form: hint, canEdit: () => true };
  const remover: RowRemover = {
    canRemove: (row: AbcTableRow) => row.key !== blank?.id,
    remove: (row: AbcTableRow) => onRows(rows.filter((r) => r.id !== row.key)),
  };
  const update = (row: AbcTableRow, edit: AbcEntryChange) => {
    switch (edit.fact) {
      case 'aText':
        return change(row.key, (r) => ({ ...r, antecedent: { ...r.antecedent, text: edit.text } }));
      case 'cText':
        return change(row.key, (r) => ({ ...r, consequence: { ...r.consequence, text: edit.text } }));
      case 'bText':
        return change(row.key, (r) => ({ ...r, behaviorDescription: edit.text }));
      case 'behavior':
        return change(row.key, (r) => ({ ...r, ...orderedNames({ behaviors: edit.behaviors, behaviorDefinitionIds: edit.behaviorDefinitionIds }, order) }));
      case 'time':
        return change(row.key, (r) => ({ ...r, elapsed: edit.elapsed }), row.key === blank?.id ? true : undefined);
    }
  };

  return (
    <section className="me-abc" aria-labelledby="me-abc-title">
      <header className="me-body-head">
        <h2 id="me-abc-title">ABC Entries</h2>
        <span className="cv-muted">
          {filledCount === 1 ? '1 entry' : `${filledCount} entries`} · chronological
        </span>
      </header>
      <AbcEntriesTable rows={tableRows} tagMenu={tagMenu} behaviorMenu={behaviorMenu} timeMenu={timeMenu} remover={remover} update={update} entryMode handle={handle} />
      <p className="cv-muted me-hint">
        Copy each event from the sheet. <kbd>Tab</kbd> next cell · <kbd>Enter</kbd> next row
      </p>
    </section>
  );
}
