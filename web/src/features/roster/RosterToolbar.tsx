// The toolbar above the student list: the group shown, search, the day's
// schedule, the school filter, the order, the view mode, adding a student.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { Student, StudentGroup } from '../../data/records/roster';
import { captureEvent } from '../../shared/telemetry/analytics';
import { DaySchedule } from '../plans';
import type { SortMode } from './rosterLogic';
import { MenuContent } from '../../shared/ui/ui';
import type { usePickerPreferences } from './useRosterData';
import { AddStudentPopover } from './AddStudent';

type Prefs = ReturnType<typeof usePickerPreferences>;

export function RosterToolbar({
  selectedGroup,
  groupLabel,
  setGroupId,
  search,
  setSearch,
  active,
  onSelectStudent,
  schools,
  school,
  setSchool,
  prefs,
  setPrefs,
  allSchools,
  addStudent,
}: {
  selectedGroup: StudentGroup | null;
  groupLabel: string | null;
  setGroupId: (id: string | null) => void;
  search: string;
  setSearch: (search: string) => void;
  active: Student[];
  onSelectStudent: (student: Student) => void;
  schools: string[];
  school: string | null;
  setSchool: (school: string | null) => void;
  prefs: Prefs[0];
  setPrefs: Prefs[1];
  allSchools: string[];
  addStudent: (name: string, school: string) => Promise<boolean>;
}) {
  const changeView = (view: 'cards' | 'table') => {
    const sort = view === 'cards' && (prefs.sort === 'sessions' || prefs.sort === 'school') ? 'recent' : prefs.sort;
    setPrefs({ sort, view });
    captureEvent('picker.view_mode_changed', { mode: view });
  };
  return (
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
        if (student) onSelectStudent(student);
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
  );
}
