// A row of the student list, the menu of a student, and the avatar that
// stands for a student in the list, the archived view and a drag.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useDraggable } from '@dnd-kit/core';
import { useCallback, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { Student, StudentGroup } from '../../data/records/roster';
import type { ReturnBadge } from '../../shared/rosterHooks';
import { gradeLabel, groupName, initials, isRecentLabel } from './rosterLogic';
import { MenuContent, MenuItem } from '../../shared/ui/ui';

const BADGE_LABEL: Record<ReturnBadge, string> = {
  lost: 'No longer on the phone',
  'returned-unread': 'Observation returned. Review it.',
  'checked-out': 'Out on the phone',
};

export function Avatar({ name, badge }: { name: string; badge?: ReturnBadge }) {
  return (
    <span className="cv-avatar" aria-hidden={badge ? undefined : true}>
      <span aria-hidden="true">{initials(name)}</span>
      {badge && <span className="cv-badge" data-badge={badge} role="img" aria-label={BADGE_LABEL[badge]} title={BADGE_LABEL[badge]} />}
    </span>
  );
}

export interface Flows {
  moveToGroup: (ids: string[], groupId: string | null, source: string) => Promise<void>;
  moveToNewGroup: (ids: string[], name: string, source: string) => Promise<boolean>;
  archive: (ids: string[], single?: boolean) => Promise<void>;
  remove: (ids: string[], single?: boolean) => Promise<void>;
}

export function StudentRow({
  student,
  selected,
  badge,
  summary,
  onClick,
  onKey,
  onMenu,
  menu,
  rowIndex,
  line,
  measure,
}: {
  student: Student;
  selected: boolean;
  badge?: ReturnBadge;
  summary?: { count: number; lastObserved: string | null };
  onClick: (e: MouseEvent, s: Student) => void;
  onKey: (e: KeyboardEvent, s: Student) => void;
  onMenu: (s: Student) => void;
  menu: ReactNode;
  /** The row's place in the whole list, for screen readers when only part of it is drawn. */
  rowIndex: number;
  line: number;
  measure?: (el: Element | null) => void;
}) {
  const { setNodeRef, listeners, attributes, isDragging } = useDraggable({ id: student.id });
  const ref = useCallback(
    (el: HTMLTableRowElement | null) => {
      setNodeRef(el);
      measure?.(el);
    },
    [setNodeRef, measure],
  );
  const last = summary?.lastObserved ?? null;
  const count = summary?.count ?? 0;
  return (
    <tr
      ref={ref}
      className="cv-row"
      aria-rowindex={rowIndex + 2}
      data-index={line}
      data-selected={selected || undefined}
      data-dragging={isDragging || undefined}
      data-student-id={student.id}
      tabIndex={0}
      aria-selected={selected}
      onPointerDown={listeners?.onPointerDown as React.PointerEventHandler | undefined}
      onClick={(e) => onClick(e, student)}
      onKeyDown={(e) => onKey(e, student)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(student);
      }}
    >
      <td className="cv-cell-name">
        <span className="cv-name-cell">
          <button
            type="button"
            className="cv-drag-handle"
            aria-label={`Drag ${student.name}`}
            aria-describedby={attributes['aria-describedby']}
            onKeyDown={listeners?.onKeyDown as React.KeyboardEventHandler | undefined}
            onClick={(e) => e.stopPropagation()}
          >
            ⠿
          </button>
          <Avatar name={student.name} badge={badge} />
          <span className="cv-name-block">
            <span className="cv-name cv-wrap">
              {student.name}
              {isRecentLabel(last) && <span className="cv-sr-only"> Recently observed</span>}
            </span>
            <span className="cv-row-meta">
              {[student.grade ? `Grade ${student.grade}` : null, student.school, last ?? 'Not yet observed', count === 1 ? '1 session' : `${count} sessions`]
                .filter(Boolean)
                .join(' · ')}
            </span>
          </span>
        </span>
      </td>
      <td className="cv-col-grade">{gradeLabel(student.grade)}</td>
      <td className="cv-col-school cv-wrap">{student.school || '—'}</td>
      <td className="cv-col-last" data-recent={isRecentLabel(last) || undefined}>
        {last ?? '—'}
      </td>
      <td className="cv-col-sessions">{summary ? count : '—'}</td>
      <td className="cv-col-options" onClick={(e) => e.stopPropagation()}>
        {menu}
      </td>
    </tr>
  );
}

/** Opens the student's menu the way the menu's own trigger would: a press of the main button, or Enter, Space or Down. */
export function MenuButton({ name, onOpen }: { name: string; onOpen: () => void }) {
  return (
    <button
      type="button"
      className="cv-icon-button"
      aria-label={`Options for ${name}`}
      aria-haspopup="menu"
      aria-expanded={false}
      data-state="closed"
      onPointerDown={(e) => {
        if (e.button !== 0 || e.ctrlKey) return;
        e.preventDefault();
        onOpen();
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' && e.key !== ' ' && e.key !== 'ArrowDown') return;
        e.preventDefault();
        onOpen();
      }}
    >
      ⋯
    </button>
  );
}

export function StudentMenu({
  student,
  groups,
  inGroupScope,
  open,
  setOpen,
  onSelect,
  flows,
  onNewGroup,
}: {
  student: Student;
  groups: StudentGroup[];
  inGroupScope: boolean;
  open: boolean;
  setOpen: (open: boolean) => void;
  onSelect: () => void;
  flows: Flows;
  onNewGroup: () => void;
}) {
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <DropdownMenu.Trigger className="cv-icon-button" aria-label={`Options for ${student.name}`}>
        ⋯
      </DropdownMenu.Trigger>
      <MenuContent label="Student actions">
        <MenuItem onSelect={onSelect}>Select</MenuItem>
        {inGroupScope && <MenuItem onSelect={() => void flows.moveToGroup([student.id], null, 'context_menu')}>Remove from group</MenuItem>}
        <DropdownMenu.Sub>
          <DropdownMenu.SubTrigger className="cv-menu-item">Add to group ›</DropdownMenu.SubTrigger>
          <DropdownMenu.Portal>
            <DropdownMenu.SubContent className="cv-menu" sideOffset={4}>
              {groups.map((g) => (
                <DropdownMenu.CheckboxItem
                  key={g.id}
                  className="cv-menu-item"
                  checked={student.groupId === g.id}
                  disabled={student.groupId === g.id}
                  onSelect={() => void flows.moveToGroup([student.id], g.id, 'context_menu')}
                >
                  <span className="cv-wrap">{groupName(g)}</span>
                  {student.groupId === g.id && ' ✓'}
                </DropdownMenu.CheckboxItem>
              ))}
              <MenuItem onSelect={onNewGroup}>New group…</MenuItem>
            </DropdownMenu.SubContent>
          </DropdownMenu.Portal>
        </DropdownMenu.Sub>
        <DropdownMenu.Separator className="cv-menu-separator" />
        <MenuItem onSelect={() => void flows.archive([student.id], true)}>Archive student</MenuItem>
        <MenuItem danger onSelect={() => void flows.remove([student.id], true)}>
          Delete student…
        </MenuItem>
      </MenuContent>
    </DropdownMenu.Root>
  );
}
