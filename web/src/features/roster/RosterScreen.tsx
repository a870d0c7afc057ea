// The home screen: the caseload sidebar beside the list of students, with
// search, school filter, sorting, selection, bulk moves, archiving, deleting
// and dragging students onto groups.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { DndContext, DragOverlay, type DragEndEvent, type DragStartEvent } from '@dnd-kit/core';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { Student } from '../../data/records/roster';
import { useDemoMode } from '../demo';
import { useReturnStatus } from '../../shared/rosterHooks';
import { storage } from '../../data/storage';
import { captureEvent } from '../../shared/telemetry/analytics';
import { useToast } from '../../shared/toasts';
import { useNativeMenuGuard, type NavigationGuard } from '../../shared/nativeMenu';
import { CLASSROOM } from '../../shared/buildFlags';
import type { ScreenProps } from '../../shared/navigation';
import type { SessionTemplate } from '../../domain/setup/templates';
import { CaseloadSidebar, GroupNameForm } from './CaseloadSidebar';
import { ARCHIVE_TARGET, dropCollision, useRosterSensors } from './dragAndDrop';
import {
  clickStudent,
  compareText,
  EMPTY_SELECTION,
  emptyGroupText,
  footerText,
  groupName,
  pruneSelection,
  schoolOptions,
  SORT_WORDS,
  visibleStudents,
  type Selection,
  type SortMode,
} from './rosterLogic';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { usePickerPreferences, useRosterData } from './useRosterData';
import { WindowedBody, WINDOW_FROM, type WindowedBodyHandle } from './windowedRows';
import { useRecoveryOfferProps } from '../recording';
import { Avatar, MenuButton, StudentMenu, StudentRow } from './StudentRow';
import { FirstStudentPrompt } from './AddStudent';
import { ArchivedView } from './ArchivedView';
import { RosterToolbar } from './RosterToolbar';
import { useRosterFlows } from './useRosterFlows';
import { useDeveloperChord } from './developerChord';
import './roster.css';
import { loadSetupHost } from '../setup';
import { loadLibraryOverlay } from '../library';
import { loadRoomsList } from '../rooms';

// The rooms list comes only with the classroom feature, and only when asked for.
const RoomsList = lazy(() => loadRoomsList());
const LibraryOverlay = lazy(() => loadLibraryOverlay());
const SetupHost = lazy(() => loadSetupHost());

const DEMO_PINNED_NAME = 'Jordan Avery';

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

  const afterBulk = (ids: string[]) =>
    setSelection((s) => {
      const left = s.ids.filter((id) => !ids.includes(id));
      if (left.length === 0) setTimeout(focusList, 0);
      return { ids: left, anchor: left.includes(s.anchor ?? '') ? s.anchor : null };
    });

  const { busy, flows, restore, addStudent, deleteGroup } = useRosterFlows({ active, archived, groupId, setGroupId, setHiddenGroups, afterBulk, ask, toast });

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

  useDeveloperChord();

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
        <RosterToolbar
          selectedGroup={selectedGroup}
          groupLabel={groupLabel}
          setGroupId={setGroupId}
          search={search}
          setSearch={setSearch}
          active={active}
          onSelectStudent={(student) => nav.selectStudent(student)}
          schools={schools}
          school={school}
          setSchool={setSchool}
          prefs={prefs}
          setPrefs={setPrefs}
          allSchools={allSchools}
          addStudent={addStudent}
        />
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
