// The home screen: the caseload sidebar beside the list of students, with
// search, school filter, sorting, selection, bulk moves, archiving, deleting
// and dragging students onto groups.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { DndContext, DragOverlay, useDraggable, type DragEndEvent, type DragStartEvent } from '@dnd-kit/core';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { Student, StudentGroup } from '../../data/records/roster';
import { useDemoMode } from '../demo';
import { useReturnStatus, type ReturnBadge } from '../../shared/rosterHooks';
import { preferences } from '../../data/preferences';
import { storage } from '../../data/storage';
import { captureEvent } from '../../shared/telemetry/analytics';
import { useToast } from '../../shared/toasts';
import { useNativeMenuGuard, type NavigationGuard } from '../../shared/nativeMenu';
import { CLASSROOM } from '../../shared/buildFlags';
import type { ScreenProps } from '../../shared/navigation';
import { DaySchedule } from '../plans';
import type { SessionTemplate } from '../../domain/setup/templates';
import { CaseloadSidebar, GroupNameForm } from './CaseloadSidebar';
import { SchoolChooser } from './SchoolChooser';
import { ARCHIVE_TARGET, dropCollision, useRosterSensors } from './dragAndDrop';
import {
  archiveConfirmation,
  bulkDeletionText,
  clickStudent,
  compareText,
  couldntText,
  deleteConfirmation,
  DELETION_NOTE,
  EMPTY_SELECTION,
  emptyGroupText,
  footerText,
  formatShortDate,
  gradeLabel,
  groupName,
  initials,
  isOutstanding,
  isRecentLabel,
  pruneSelection,
  schoolOptions,
  SORT_WORDS,
  visibleStudents,
  type DeletionCounts,
  type Selection,
  type SortMode,
} from './rosterLogic';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { usePickerPreferences, useRosterData } from './useRosterData';
import { WindowedBody, WINDOW_FROM, type WindowedBodyHandle } from './windowedRows';
import { useRecoveryOfferProps } from '../recording';
import './roster.css';

// The rooms list comes only with the classroom feature, and only when asked for.
const RoomsList = lazy(() => loadRoomsList());
const LibraryOverlay = lazy(() => loadLibraryOverlay());
const SetupHost = lazy(() => loadSetupHost());
import { sweepRecordingSlot } from './sweepRecordingSlot';
import { aiRunManager } from '../llm';
import { loadSetupHost } from '../setup';
import { loadLibraryOverlay } from '../library';
import { loadRoomsList } from '../rooms';

const BADGE_LABEL: Record<ReturnBadge, string> = {
  lost: 'No longer on the phone',
  'returned-unread': 'Observation returned. Review it.',
  'checked-out': 'Out on the phone',
};

const DEMO_PINNED_NAME = 'Jordan Avery';

/** Runs `work` for each student in turn; one that fails is logged and counted, the others still run. */
async function countFailures(ids: string[], what: string, work: (id: string, index: number) => Promise<unknown>): Promise<number> {
  let failed = 0;
  for (const [index, id] of ids.entries()) {
    try {
      await work(id, index);
    } catch (error) {
      console.error(`[roster] ${what} failed:`, error);
      failed += 1;
    }
  }
  return failed;
}

function Avatar({ name, badge }: { name: string; badge?: ReturnBadge }) {
  return (
    <span className="cv-avatar" aria-hidden={badge ? undefined : true}>
      <span aria-hidden="true">{initials(name)}</span>
      {badge && <span className="cv-badge" data-badge={badge} role="img" aria-label={BADGE_LABEL[badge]} title={BADGE_LABEL[badge]} />}
    </span>
  );
}

interface Flows {
  moveToGroup: (ids: string[], groupId: string | null, source: string) => Promise<void>;
  moveToNewGroup: (ids: string[], name: string, source: string) => Promise<boolean>;
  archive: (ids: string[], single?: boolean) => Promise<void>;
  remove: (ids: string[], single?: boolean) => Promise<void>;
}

function StudentRow({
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
function MenuButton({ name, onOpen }: { name: string; onOpen: () => void }) {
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

function StudentMenu({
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

function AddStudentPopover({ schools, onAdd }: { schools: string[]; onAdd: (name: string, school: string) => Promise<boolean> }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [school, setSchool] = useState('');
  const [saving, setSaving] = useState(false);
  const close = (next: boolean) => {
    setOpen(next);
    if (!next) {
      setName('');
      setSchool('');
    }
  };
  const submit = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    const done = await onAdd(name.trim(), school.trim());
    setSaving(false);
    if (done) close(false);
  };
  return (
    <Popover.Root open={open} onOpenChange={close}>
      <Popover.Trigger className="cv-button cv-primary">Add student</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="cv-popover" align="end" sideOffset={6}>
          <form
            className="cv-form"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <input autoFocus placeholder="Student name" aria-label="Student name" value={name} onChange={(e) => setName(e.target.value)} />
            <SchoolChooser schools={schools} value={school} onChange={setSchool} />
            <div className="cv-dialog-buttons">
              <button type="button" className="cv-button" onClick={() => close(false)}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-primary" disabled={!name.trim() || saving}>
                Add
              </button>
            </div>
          </form>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function FirstStudentPrompt({ onAdd }: { onAdd: (name: string, school: string) => Promise<boolean> }) {
  const demo = useDemoMode();
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const submit = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    const done = await onAdd(name.trim(), '');
    setSaving(false);
    if (done) setName('');
  };
  return (
    <div className="cv-first">
      <h1>Add your first student.</h1>
      <p>Each student keeps their sessions, graphs, and reports in one place.</p>
      <form
        className="cv-first-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input placeholder="First Last" aria-label="Student name" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="cv-button cv-primary" disabled={!name.trim() || saving}>
          Add student
        </button>
      </form>
      {demo.showToggle && !demo.demoActive && (
        <p className="cv-muted">
          or{' '}
          <button type="button" className="cv-link" onClick={() => void demo.toggleDemo('first_student')}>
            load the demo caseload
          </button>
        </p>
      )}
    </div>
  );
}

function ArchivedView({
  archived,
  badges,
  onRestore,
  onDelete,
}: {
  archived: Student[];
  badges: Record<string, ReturnBadge>;
  onRestore: (ids: string[]) => Promise<void>;
  onDelete: (ids: string[]) => Promise<void>;
}) {
  const [chosen, setChosen] = useState<string[]>([]);
  useEffect(() => setChosen((ids) => ids.filter((id) => archived.some((s) => s.id === id))), [archived]);
  if (archived.length === 0) return <p className="cv-empty">No archived students</p>;
  const all = chosen.length === archived.length;
  const toggle = (id: string) => setChosen((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
  return (
    <section aria-label="Archived students">
      <h1 className="cv-sr-only">Archived students</h1>
      {chosen.length > 0 && (
        <div className="cv-selection-bar" role="toolbar" aria-label="Archived selection">
          <button type="button" className="cv-button" onClick={() => setChosen([])}>
            Clear selection
          </button>
          <span>{chosen.length} selected</span>
          <button type="button" className="cv-button" onClick={() => void onRestore(chosen)}>
            Restore
          </button>
          <button type="button" className="cv-button cv-danger" onClick={() => void onDelete(chosen)}>
            Delete permanently…
          </button>
        </div>
      )}
      <table className="cv-table">
        <thead>
          <tr>
            <th className="cv-col-check">
              <input type="checkbox" aria-label="Select all archived students" checked={all} onChange={() => setChosen(all ? [] : archived.map((s) => s.id))} />
            </th>
            <th>Name</th>
            <th className="cv-col-school">School</th>
            <th className="cv-col-last">Archived</th>
            <th className="cv-col-options">
              <span className="cv-sr-only">Options</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {archived.map((s) => (
            <tr key={s.id} className="cv-row" data-student-id={s.id}>
              <td className="cv-col-check">
                <input type="checkbox" aria-label={`Select ${s.name}`} checked={chosen.includes(s.id)} onChange={() => toggle(s.id)} />
              </td>
              <td>
                <span className="cv-name-cell">
                  <Avatar name={s.name} badge={badges[s.id]} />
                  <span className="cv-name-block">
                    <span className="cv-name cv-wrap">{s.name}</span>
                    <span className="cv-row-meta">{[s.teacher, s.school, `Archived ${formatShortDate(s.archivedAt)}`].filter(Boolean).join(' · ')}</span>
                  </span>
                </span>
              </td>
              <td className="cv-col-school cv-wrap">{s.school || '—'}</td>
              <td className="cv-col-last">{formatShortDate(s.archivedAt)}</td>
              <td className="cv-col-options">
                <DropdownMenu.Root>
                  <DropdownMenu.Trigger className="cv-icon-button" aria-label={`Options for ${s.name}`}>
                    ⋯
                  </DropdownMenu.Trigger>
                  <MenuContent>
                    <MenuItem onSelect={() => void onRestore([s.id])}>Restore</MenuItem>
                    <MenuItem danger onSelect={() => void onDelete([s.id])}>
                      Delete permanently…
                    </MenuItem>
                  </MenuContent>
                </DropdownMenu.Root>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

const SORT_COLUMNS: { label: string; sort: SortMode | null; className: string }[] = [
  { label: 'Student', sort: 'name', className: 'cv-col-student' },
  { label: 'Grade', sort: null, className: 'cv-col-grade' },
  { label: 'School', sort: 'school', className: 'cv-col-school' },
  { label: 'Last session', sort: 'recent', className: 'cv-col-last' },
  { label: 'Sessions', sort: 'sessions', className: 'cv-col-sessions' },
];
const ASCENDING_FIRST: SortMode[] = ['name', 'school', 'created'];

export default function RosterScreen({ nav, openSettings, onShown }: ScreenProps) {
  const toast = useToast();
  const demo = useDemoMode();
  const { ask, dialog } = useConfirm();
  const { students, archived, groups: loadedGroups, summaries, error: loadError } = useRosterData();
  const badges = useReturnStatus();
  const [prefs, setPrefs] = usePickerPreferences();
  const [groupId, setGroupId] = useState<string | null>(null);
  const [archivedView, setArchivedView] = useState(false);
  const [libraryOpen, setLibraryOpen] = useState(false);
  // A template used or edited from the Library opens the setup, where the student is chosen.
  const [templateSetup, setTemplateSetup] = useState<{ template: SessionTemplate; editing: boolean } | null>(null);
  // A setup open over the roster holds what was set up there: the menu bar's
  // navigation asks it first, as its own Escape does.
  const setupExit = useRef<(() => Promise<boolean>) | null>(null);
  useNativeMenuGuard(
    useCallback<NavigationGuard>((go) => {
      void (async () => {
        if (setupExit.current && !(await setupExit.current())) return;
        setTemplateSetup(null);
        go();
      })();
    }, []),
  );
  const recovery = useRecoveryOfferProps((slot) => {
    setTemplateSetup(null);
    nav.restoreSession(slot);
  });
  const [search, setSearch] = useState('');
  const [school, setSchool] = useState<string | null>(null);
  const [reversed, setReversed] = useState(false);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [busy, setBusy] = useState(false);
  const [hiddenGroups, setHiddenGroups] = useState<string[]>([]);
  const [dragIds, setDragIds] = useState<string[]>([]);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  // The row whose menu was opened last keeps its menu, so that focus can return to its button on close.
  const [menuRow, setMenuRow] = useState<string | null>(null);
  const openMenu = (id: string) => {
    setMenuRow(id);
    setMenuFor(id);
  };
  const [newGroupFor, setNewGroupFor] = useState<string[] | null>(null);
  const listRef = useRef<HTMLTableSectionElement | null>(null);
  const bodyRef = useCallback((el: HTMLTableSectionElement | null) => {
    listRef.current = el;
  }, []);
  const windowRef = useRef<WindowedBodyHandle>(null);
  // The last row that had focus, so that it stays drawn while the list scrolls.
  const [focusId, setFocusId] = useState<string | null>(null);
  const sensors = useRosterSensors();

  useEffect(() => captureEvent('screen_viewed:picker', { screen: 'picker' }), []);
  const listed = students !== undefined || loadError !== null;
  useEffect(() => {
    if (listed) onShown?.();
  }, [listed, onShown]);

  const active = useMemo(() => students ?? [], [students]);
  const groups = useMemo(() => (loadedGroups ?? []).filter((g) => !hiddenGroups.includes(g.id)), [loadedGroups, hiddenGroups]);
  const members = useMemo(() => {
    const byGroup: Record<string, Student[]> = {};
    for (const s of active) if (s.groupId) (byGroup[s.groupId] ??= []).push(s);
    return byGroup;
  }, [active]);
  const schools = useMemo(() => schoolOptions(active), [active]);
  const allSchools = useMemo(() => schoolOptions([...active, ...(archived ?? [])]), [active, archived]);
  const pinnedId = demo.demoActive ? (active.find((s) => s.name === DEMO_PINNED_NAME)?.id ?? null) : null;
  const visible = useMemo(
    () => visibleStudents({ students: active, summaries, sort: prefs.sort, view: prefs.view, reversed, search, school, groupId, pinnedId }),
    [active, summaries, prefs, reversed, search, school, groupId, pinnedId],
  );
  const visibleIds = useMemo(() => visible.map((s) => s.id), [visible]);
  const selectedGroup = groups.find((g) => g.id === groupId) ?? null;
  const keepRows = useMemo(
    () => (visible.length > WINDOW_FROM ? [...dragIds, ...(focusId ? [focusId] : [])].map((id) => visibleIds.indexOf(id)) : []),
    [visible.length, visibleIds, dragIds, focusId],
  );
  const windowed = visible.length > WINDOW_FROM;

  // A school that is no longer on offer stops filtering.
  useEffect(() => {
    if (school && !schools.some((s) => s.toLocaleLowerCase() === school.toLocaleLowerCase())) setSchool(null);
  }, [school, schools]);
  // A chosen group that went away (deleted here or elsewhere) returns the list to all students.
  useEffect(() => {
    if (groupId && loadedGroups && !loadedGroups.some((g) => g.id === groupId)) setGroupId(null);
  }, [groupId, loadedGroups]);
  // The archived view closes when its last student is restored or deleted.
  useEffect(() => {
    if (archivedView && archived && archived.length === 0) setArchivedView(false);
  }, [archivedView, archived]);
  useEffect(() => setSelection(EMPTY_SELECTION), [groupId, archivedView, nav.state.pickerScope, search, school, demo.loading]);
  // Entering or leaving the demo caseload starts from the whole list.
  useEffect(() => {
    if (demo.loading) setArchivedView(false);
  }, [demo.loading]);
  useEffect(() => setSelection((s) => pruneSelection(s, visibleIds)), [visibleIds]);

  const focusList = () => listRef.current?.querySelector<HTMLElement>('tr[tabindex]')?.focus();

  const run = useCallback(
    async (work: () => Promise<void>) => {
      if (busy) return;
      setBusy(true);
      try {
        await work();
      } finally {
        setBusy(false);
      }
    },
    [busy],
  );

  const afterBulk = (ids: string[]) =>
    setSelection((s) => {
      const left = s.ids.filter((id) => !ids.includes(id));
      if (left.length === 0) setTimeout(focusList, 0);
      return { ids: left, anchor: left.includes(s.anchor ?? '') ? s.anchor : null };
    });

  const nameOf = useCallback((id: string) => [...active, ...(archived ?? [])].find((s) => s.id === id)?.name ?? '', [active, archived]);

  const flows: Flows = {
    moveToGroup: (ids, target, source) =>
      run(async () => {
        const failed = await countFailures(ids, 'move', (id) =>
          storage.students.update(id, target ? { groupId: target } : { groupId: null, groupOrder: null }),
        );
        if (failed > 0 && source !== 'context_menu') toast(couldntText('move', failed), 2000);
        if (failed < ids.length) captureEvent('student_moved_to_group', { source });
        afterBulk(ids);
      }),
    moveToNewGroup: async (ids, name, source) => {
      let id: string;
      try {
        id = await storage.groups.save({ name });
      } catch (error) {
        console.error('[roster] group create failed:', error);
        toast("Couldn't create the group.", 2000);
        return false;
      }
      captureEvent('group_created');
      showDragHint();
      if (ids.length > 0) await flows.moveToGroup(ids, id, source);
      return true;
    },
    archive: (ids, single = false) =>
      run(async () => {
        const outstanding: number[] = [];
        try {
          for (const id of ids) {
            const checkouts = await storage.checkedOutObservations.listForStudent(id);
            outstanding.push((checkouts ?? []).filter(isOutstanding).length);
          }
        } catch (error) {
          console.error('[roster] checkout listing failed:', error);
          toast("Couldn't check for outstanding field work. Nothing was archived.", 2000);
          return;
        }
        if (!(await ask(archiveConfirmation(ids.map(nameOf), outstanding)))) return;
        const failed = await countFailures(ids, 'archive', (id) => storage.students.archive(id));
        if (failed > 0) toast(single ? 'Failed to archive student' : couldntText('archive', failed), 2000);
        afterBulk(ids);
      }),
    remove: (ids, single = false) =>
      run(async () => {
        const names = ids.map(nameOf);
        if (!(await ask(deleteConfirmation(names)))) return;
        const reports: { name: string; counts: DeletionCounts }[] = [];
        const failed = await countFailures(ids, 'delete', async (id, i) => {
          aiRunManager.stopForStudent(id);
          reports.push({ name: names[i], counts: (await storage.students.delete(id)) as DeletionCounts });
          void sweepRecordingSlot(id);
        });
        if (reports.length === 0) toast(single ? 'Failed to delete student' : couldntText('delete', failed), 2000);
        else toast(`${bulkDeletionText(reports, failed)}\n${DELETION_NOTE}`, 5000);
        afterBulk(ids);
      }),
  };

  const restore = (ids: string[]) =>
    run(async () => {
      const failed = await countFailures(ids, 'restore', (id) => storage.students.unarchive(id));
      if (failed > 0) toast(failed === 1 ? 'Failed to restore student' : `Failed to restore ${failed} students`, 2000);
    });

  const addStudent = async (name: string, schoolName: string) => {
    try {
      const wasEmpty = active.length === 0;
      await storage.students.save(schoolName ? { name, school: schoolName } : { name });
      if (wasEmpty) captureEvent('first_student_created');
      return true;
    } catch (error) {
      console.error('[roster] add student failed:', error);
      toast("Couldn't add the student. Try again.", 2500);
      return false;
    }
  };

  // Group deletion waits 8 seconds for an undo before it reaches the database.
  const pendingDeletes = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = pendingDeletes.current;
    return () => pending.forEach((timer) => clearTimeout(timer));
  }, []);
  const deleteGroup = (group: StudentGroup) => {
    const name = group.name ?? '';
    if (groupId === group.id) setGroupId(null);
    setHiddenGroups((ids) => [...ids, group.id]);
    const unhide = () => setHiddenGroups((ids) => ids.filter((id) => id !== group.id));
    const commit = async () => {
      pendingDeletes.current.delete(group.id);
      try {
        await storage.groups.delete(group.id);
        captureEvent('group_deleted');
      } catch (error) {
        console.error('[roster] group delete failed:', error);
        toast(`Failed to delete "${name}"`, 2000);
      }
      unhide();
    };
    pendingDeletes.current.set(
      group.id,
      setTimeout(() => void commit(), 8000),
    );
    toast(`Group "${name}" deleted`, 8000, {
      label: 'Undo',
      run: () => {
        clearTimeout(pendingDeletes.current.get(group.id));
        pendingDeletes.current.delete(group.id);
        unhide();
      },
    });
  };

  const showDragHint = () => {
    try {
      if (localStorage.getItem('corvane_hint_group_drag') === '1') return;
      localStorage.setItem('corvane_hint_group_drag', '1');
    } catch {
      return;
    }
    toast('Tip: drag students onto groups to organize them', 2000);
  };

  const onClickStudent = (event: MouseEvent | KeyboardEvent, student: Student) => {
    const kind = event.shiftKey ? 'shift' : event.metaKey || event.ctrlKey ? 'toggle' : 'plain';
    const next = clickStudent(selection, visibleIds, student.id, kind);
    if (next === 'open') nav.selectStudent(student);
    else setSelection(next);
  };
  const onRowKey = (event: KeyboardEvent, student: Student) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onClickStudent(event, student);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = visibleIds.indexOf(student.id) + (event.key === 'ArrowDown' ? 1 : -1);
      if (next >= 0 && next < visibleIds.length) focusRow(next);
    }
  };
  // A row off screen is not drawn: the list scrolls to it first and focuses it once it is.
  const focusRow = (index: number) => windowRef.current?.focusRow(index, visibleIds[index]);

  // The developer switch: a Ctrl and Shift chord five times, each press within
  // 2 seconds of the one before.
  const chord = useRef({ count: 0, at: 0 });
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const isChord = event.ctrlKey && event.shiftKey && (event.key === 'Control' || event.key === 'Shift');
      if (!isChord) return;
      const now = Date.now();
      chord.current = { count: now - chord.current.at <= 2000 ? chord.current.count + 1 : 1, at: now };
      if (chord.current.count >= 5) {
        chord.current = { count: 0, at: 0 };
        preferences.updateSettings({ devMode: true }).catch((error: unknown) => console.error('[roster] could not turn on developer mode:', error));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Ctrl+A selects every visible student; Escape clears the selection.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const typing = target?.closest('input, textarea, select, [contenteditable=true]');
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a' && !typing && !archivedView) {
        event.preventDefault();
        setSelection({ ids: visibleIds, anchor: visibleIds[0] ?? null });
      } else if (event.key === 'Escape' && dragIds.length === 0 && selection.ids.length > 0 && !document.querySelector('[role=dialog],[role=alertdialog],[role=menu]')) {
        const inToolbar = target?.closest('.cv-selection-bar');
        setSelection(EMPTY_SELECTION);
        if (inToolbar) focusList();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [visibleIds, dragIds, selection, archivedView]);

  const onDragStart = (event: DragStartEvent) => {
    const id = String(event.active.id);
    setDragIds(selection.ids.includes(id) && selection.ids.length > 1 ? selection.ids : [id]);
  };
  const onDragEnd = (event: DragEndEvent) => {
    const ids = dragIds;
    setDragIds([]);
    const over = event.over;
    if (!over) return;
    if (over.id === ARCHIVE_TARGET) {
      void flows.archive(ids);
      return;
    }
    const target = (over.data.current as { groupId?: string } | undefined)?.groupId;
    if (!target) return;
    const moving = ids.filter((id) => active.find((s) => s.id === id)?.groupId !== target);
    if (moving.length > 0) void flows.moveToGroup(moving, target, 'drag');
  };
  const dragged = useMemo(() => dragIds.map((id) => active.find((s) => s.id === id)).filter((s): s is Student => !!s), [dragIds, active]);

  const changeView = (view: 'cards' | 'table') => {
    const sort = view === 'cards' && (prefs.sort === 'sessions' || prefs.sort === 'school') ? 'recent' : prefs.sort;
    setPrefs({ sort, view });
    captureEvent('picker.view_mode_changed', { mode: view });
  };
  const onHeader = (sort: SortMode) => {
    if (prefs.sort === sort) setReversed((r) => !r);
    else {
      setPrefs({ ...prefs, sort });
      setReversed(false);
    }
  };
  const ariaSort = (sort: SortMode | null) => {
    if (!sort || prefs.sort !== sort) return undefined;
    const ascending = ASCENDING_FIRST.includes(sort) !== reversed;
    return ascending ? 'ascending' : 'descending';
  };

  const loadingList = (students === undefined && !archivedView) || demo.switching;
  const sessionTotal = visible.reduce((sum, s) => sum + (summaries[s.id]?.count ?? 0), 0);
  const groupLabel = selectedGroup ? groupName(selectedGroup) : null;

  const roomsScope = CLASSROOM && nav.state.pickerScope === 'rooms';
  let main: ReactNode;
  if (roomsScope) {
    main = (
      <Suspense fallback={<div aria-busy="true" role="status" aria-label="Loading rooms" />}>
        <RoomsList onOpenRoom={nav.selectRoom} />
      </Suspense>
    );
  } else if (students === undefined && loadError && !archivedView) {
    main = (
      <p role="alert" className="cv-alert">
        The student list could not be loaded: {loadError}
      </p>
    );
  } else if (loadingList) {
    main = demo.switching ? (
      <div className="cv-first" role="status" aria-busy="true">
        <h2>Setting up the demo caseload</h2>
        <p>Sample students, kept apart from yours.</p>
      </div>
    ) : (
      <div className="cv-placeholder-cards" aria-busy="true" role="status" aria-label="Loading students">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="cv-placeholder-card" />
        ))}
      </div>
    );
  } else if (archivedView) {
    main = <ArchivedView archived={archived ?? []} badges={badges} onRestore={restore} onDelete={(ids) => flows.remove(ids, ids.length === 1)} />;
  } else if (active.length === 0 && !groupId) {
    main = <FirstStudentPrompt onAdd={addStudent} />;
  } else {
    // Every other row has a plain button that stands for the menu until it is
    // opened: a menu per row costs the first paint of a long list dearly.
    const menuOf = (s: Student) =>
      menuFor !== s.id && menuRow !== s.id ? (
        <MenuButton name={s.name} onOpen={() => openMenu(s.id)} />
      ) : (
        <StudentMenu
          student={s}
          groups={groups}
          inGroupScope={!!groupId}
          open={menuFor === s.id}
          setOpen={(open) => setMenuFor(open ? s.id : null)}
          onSelect={() => setSelection((sel) => ({ ids: visibleIds.filter((id) => id === s.id || sel.ids.includes(id)), anchor: s.id }))}
          flows={flows}
          onNewGroup={() => setNewGroupFor([s.id])}
        />
      );
    main = (
      <>
        <header className="cv-toolbar cv-roster-header">
          <h1 className="cv-sr-only">{groupLabel ?? 'All Students'}</h1>
          {selectedGroup ? (
            <>
              <span className="cv-chip">
                <span className="cv-wrap">{groupLabel}</span>
                <button type="button" className="cv-icon-button" aria-label="Clear group filter" onClick={() => setGroupId(null)}>
                  ×
                </button>
              </span>
              <input
                type="search"
                className="cv-search"
                placeholder="Search this group…"
                aria-label={`Search ${groupLabel}`}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            </>
          ) : (
            <input
              type="search"
              className="cv-search"
              placeholder="Search students…"
              aria-label="Search students"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          )}
          <DaySchedule
            onSelectStudent={({ id }) => {
              const student = active.find((a) => a.id === id);
              if (student) nav.selectStudent(student);
            }}
          />
          {schools.length > 0 && (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="cv-button" aria-label={school ? `School: ${school}` : 'Filter by school'}>
                {school ?? 'All schools'} ▾
              </DropdownMenu.Trigger>
              <MenuContent label="Filter by school">
                <DropdownMenu.RadioGroup value={school ?? ''} onValueChange={(v) => setSchool(v || null)}>
                  <DropdownMenu.RadioItem className="cv-menu-item" value="">
                    All schools
                  </DropdownMenu.RadioItem>
                  {schools.map((s) => (
                    <DropdownMenu.RadioItem key={s} className="cv-menu-item" value={s}>
                      {s}
                    </DropdownMenu.RadioItem>
                  ))}
                </DropdownMenu.RadioGroup>
              </MenuContent>
            </DropdownMenu.Root>
          )}
          {prefs.view === 'cards' && (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="cv-button" aria-label="Sort order">
                {{ recent: 'Recent', name: 'Name (A–Z)', created: 'Date added', sessions: 'Recent', school: 'Recent' }[prefs.sort]} ▾
              </DropdownMenu.Trigger>
              <MenuContent label="Sort by">
                <DropdownMenu.RadioGroup value={prefs.sort} onValueChange={(v) => setPrefs({ ...prefs, sort: v as SortMode })}>
                  <DropdownMenu.RadioItem className="cv-menu-item" value="recent">
                    Recent
                  </DropdownMenu.RadioItem>
                  <DropdownMenu.RadioItem className="cv-menu-item" value="name">
                    Name (A–Z)
                  </DropdownMenu.RadioItem>
                  <DropdownMenu.RadioItem className="cv-menu-item" value="created">
                    Date added
                  </DropdownMenu.RadioItem>
                </DropdownMenu.RadioGroup>
              </MenuContent>
            </DropdownMenu.Root>
          )}
          <div className="cv-segmented" role="radiogroup" aria-label="View mode">
            {(['cards', 'table'] as const).map((view) => (
              <button key={view} type="button" role="radio" aria-checked={prefs.view === view} onClick={() => prefs.view !== view && changeView(view)}>
                {view === 'cards' ? 'Cards' : 'Table'}
              </button>
            ))}
          </div>
          <AddStudentPopover schools={allSchools} onAdd={addStudent} />
        </header>
        {visible.length === 0 ? (
          <p className="cv-empty">
            {selectedGroup ? emptyGroupText(groupLabel ?? 'this group', (members[selectedGroup.id] ?? []).length, search, school) : 'No matching students'}
          </p>
        ) : (
          <table className="cv-table cv-roster" data-view={prefs.view} data-windowed={windowed || undefined} aria-rowcount={visible.length + 1}>
            <thead>
              <tr aria-rowindex={1}>
                {SORT_COLUMNS.map((c) => (
                  <th key={c.label} className={c.className} aria-sort={ariaSort(c.sort)}>
                    {c.sort && prefs.view === 'table' ? (
                      <button type="button" className="cv-sort" onClick={() => onHeader(c.sort as SortMode)}>
                        {c.label}
                        {ariaSort(c.sort) && <span aria-hidden="true">{ariaSort(c.sort) === 'ascending' ? ' ↑' : ' ↓'}</span>}
                      </button>
                    ) : (
                      c.label
                    )}
                  </th>
                ))}
                <th className="cv-col-options">
                  <span className="cv-sr-only">Options</span>
                </th>
              </tr>
            </thead>
            <WindowedBody
              count={visible.length}
              view={prefs.view}
              keep={keepRows}
              columns={SORT_COLUMNS.length + 1}
              bodyRef={bodyRef}
              handle={windowRef}
              onFocus={(e) => {
                if (!windowed) return;
                const id = (e.target as Element).closest<HTMLElement>('tr[data-student-id]')?.dataset.studentId;
                if (id) setFocusId(id);
              }}
              row={(index, measure, line) => {
                const s = visible[index];
                return (
                  <StudentRow
                    key={s.id}
                    rowIndex={index}
                    line={line}
                    measure={measure}
                    student={s}
                    selected={selection.ids.includes(s.id)}
                    badge={badges[s.id]}
                    summary={summaries[s.id] ?? { count: 0, lastObserved: null }}
                    onClick={onClickStudent}
                    onKey={onRowKey}
                    onMenu={(st) => openMenu(st.id)}
                    menu={menuOf(s)}
                  />
                );
              }}
            />
          </table>
        )}
        <footer className="cv-roster-footer">
          {selection.ids.length > 0 ? (
            <div className="cv-selection-bar" role="toolbar" aria-label="Selection">
              <span>{selection.ids.length} selected</span>
              <DropdownMenu.Root>
                <DropdownMenu.Trigger className="cv-button" disabled={busy}>
                  Move to group ▾
                </DropdownMenu.Trigger>
                <MenuContent align="start">
                  {groupId && <MenuItem onSelect={() => void flows.moveToGroup(selection.ids, null, 'bulk')}>Remove from group</MenuItem>}
                  {[...groups]
                    .sort((a, b) => compareText(a.name, b.name))
                    .map((g) => (
                      <MenuItem key={g.id} onSelect={() => void flows.moveToGroup(selection.ids, g.id, 'bulk')}>
                        {groupName(g)}
                      </MenuItem>
                    ))}
                  <MenuItem onSelect={() => setNewGroupFor(selection.ids)}>New group…</MenuItem>
                </MenuContent>
              </DropdownMenu.Root>
              <button type="button" className="cv-button" disabled={busy} onClick={() => void flows.archive(selection.ids)}>
                Archive
              </button>
              <button type="button" className="cv-button cv-danger" disabled={busy} onClick={() => void flows.remove(selection.ids)}>
                Delete…
              </button>
              <button type="button" className="cv-button" onClick={() => setSelection(EMPTY_SELECTION)}>
                Done
              </button>
            </div>
          ) : (
            <p className="cv-muted">
              Sorted by {SORT_WORDS[prefs.sort]} · {footerText(visible.length, sessionTotal)}
            </p>
          )}
        </footer>
      </>
    );
  }

  return (
    <DndContext sensors={sensors} collisionDetection={dropCollision} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragIds([])}>
      <div className="cv-roster-screen">
        <CaseloadSidebar
          activeCount={active.length}
          groups={groups}
          members={members}
          selectedGroupId={groupId}
          archivedView={archivedView}
          archivedCount={archived?.length ?? 0}
          busy={busy}
          dragged={dragged}
          onAllStudents={() => {
            nav.setPickerScope('students');
            setGroupId(null);
            setArchivedView(false);
          }}
          onSelectGroup={(id) => {
            nav.setPickerScope('students');
            setGroupId(id);
            setArchivedView(false);
          }}
          onArchived={() => {
            nav.setPickerScope('students');
            setGroupId(null);
            setArchivedView(true);
          }}
          rooms={CLASSROOM ? { active: roomsScope, onSelect: () => nav.setPickerScope('rooms') } : undefined}
          onAddGroup={(name) => flows.moveToNewGroup([], name, 'sidebar')}
          onRenameGroup={async (group, name) => {
            try {
              await storage.groups.update(group.id, { name });
            } catch (error) {
              console.error('[roster] group rename failed:', error);
              toast(`Couldn't rename "${group.name ?? ''}". The old name is kept.`, 2500);
              throw error;
            }
          }}
          onRemoveMember={async (student) => {
            try {
              await storage.students.update(student.id, { groupId: null, groupOrder: null });
            } catch (error) {
              console.error('[roster] remove from group failed:', error);
              toast(`Couldn't remove ${student.name} from the group.`, 2500);
              throw error;
            }
          }}
          onDeleteGroup={deleteGroup}
          openSettings={openSettings}
          openLibrary={() => setLibraryOpen(true)}
        />
        {libraryOpen && (
          <Suspense fallback={null}>
            <LibraryOverlay student={null} onClose={() => setLibraryOpen(false)} onTemplate={(kind, template) => setTemplateSetup({ template, editing: kind === 'edit' })} />
          </Suspense>
        )}
        {templateSetup && (
          <Suspense fallback={null}>
            <SetupHost
              student={null}
              pendingTemplate={templateSetup.editing ? null : templateSetup.template}
              editingTemplate={templateSetup.editing ? templateSetup.template : null}
              {...recovery}
              exitCheck={setupExit}
              onCancel={() => setTemplateSetup(null)}
              onStart={(config) => {
                setTemplateSetup(null);
                nav.startObservation(config);
              }}
            />
          </Suspense>
        )}
        <section className="cv-roster-main" aria-label="Students">
          {main}
        </section>
      </div>
      <DragOverlay dropAnimation={null}>
        {dragged.length === 1 ? (
          <div className="cv-drag-preview">
            <Avatar name={dragged[0].name} />
            <span className="cv-name-block">
              <span className="cv-name">{dragged[0].name}</span>
              {dragged[0].school && <span className="cv-row-meta">{dragged[0].school}</span>}
            </span>
          </div>
        ) : dragged.length > 1 ? (
          <div className="cv-drag-preview">
            <span className="cv-avatar-stack">
              {dragged.slice(0, 3).map((s) => (
                <Avatar key={s.id} name={s.name} />
              ))}
            </span>
            <span className="cv-name">{dragged.length} students</span>
          </div>
        ) : null}
      </DragOverlay>
      <Popover.Root open={newGroupFor !== null} onOpenChange={(open) => !open && setNewGroupFor(null)}>
        <Popover.Anchor className="cv-new-group-anchor" />
        <Popover.Portal>
          <Popover.Content className="cv-popover" side="top" align="center">
            <GroupNameForm
              onCancel={() => setNewGroupFor(null)}
              onSubmit={async (name) => {
                const ids = newGroupFor ?? [];
                setNewGroupFor(null);
                return flows.moveToNewGroup(ids, name, ids.length > 1 ? 'bulk' : 'context_menu');
              }}
            />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {dialog}
    </DndContext>
  );
}
