// The hub's side column: the way back, the student switcher, the ways to start
// a session, the student's actions and the hub's destinations.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { Student, StudentWithInterventions } from '../../data/records/roster';
import type { SessionRecord } from '../../data/records/session';
import { findMethod } from '../../data/records/methods';
import type { Navigation } from '../../shared/navigation';
import type { ReactNode } from 'react';
import { MenuContent, MenuItem } from '../../shared/ui/ui';

export type Destination = 'sessions' | 'caseFile' | 'fba' | 'graphs' | 'compare' | 'library';

const DESTINATIONS: { id: Destination; label: string }[] = [
  { id: 'sessions', label: 'Sessions' },
  { id: 'caseFile', label: 'Case File' },
  { id: 'fba', label: 'FBA Workspace' },
  { id: 'graphs', label: 'Graphs' },
];

export function HubSidebar({
  nav,
  student,
  name,
  active,
  scheduled,
  byHand,
  newest,
  destination,
  graphsOn,
  onLeave,
  onStart,
  onStartPlan,
  onImport,
  onArchive,
  onRemove,
  onEditInfo,
  onDestination,
  onOpenLibrary,
  onOpenSettings,
}: {
  nav: Navigation;
  student: StudentWithInterventions;
  name: string;
  /** The students the switcher offers, in their order. */
  active: Student[];
  /** The student's next planned observation as the start menu offers it, or null while plans are off. */
  scheduled: { label: string; detail: string | null; disabled: boolean; plan: SessionRecord | null } | null;
  /** The start menu's ways to enter a session by hand, or nothing where that is not offered. */
  byHand: ReactNode;
  newest: SessionRecord | undefined;
  destination: Destination | null;
  graphsOn: boolean;
  /** Leaves the hub's current work (asking first when something is not saved) and then goes. */
  onLeave: (go: () => void) => void;
  onStart: (preset?: SessionRecord) => void;
  onStartPlan: (plan: SessionRecord) => void;
  onImport: () => void;
  onArchive: () => void;
  onRemove: () => void;
  onEditInfo: () => void;
  onDestination: (destination: Destination) => void;
  onOpenLibrary: () => void;
  onOpenSettings: () => void;
}) {
  const newestMethod = newest ? findMethod(newest.method) : undefined;
  const meta = [student.grade ? `Grade ${student.grade}` : null, student.school, student.teacher].filter(Boolean).join(' · ');
  return (
    <nav className="cv-sidebar cv-hub-side" aria-label="Student">
      <button type="button" className="cv-nav-button cv-back" onClick={() => onLeave(nav.goToPicker)}>
        Back to Students
      </button>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="cv-switcher" aria-label={`Switch student, current: ${name}`}>
          <span className="cv-wrap">{name}</span> ▾
        </DropdownMenu.Trigger>
        <MenuContent align="start">
          <DropdownMenu.RadioGroup value={student.id}>
            {active.map((s) => (
              <DropdownMenu.RadioItem key={s.id} className="cv-menu-item" value={s.id} onSelect={() => s.id !== student.id && onLeave(() => nav.selectStudent(s))}>
                <span className="cv-wrap">{s.name}</span>
                {s.id === student.id && ' ✓'}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </MenuContent>
      </DropdownMenu.Root>
      <div className="cv-hub-meta">
        <span className="cv-wrap">{meta || 'No grade, school or teacher yet'}</span>
        <button
          type="button"
          className="cv-icon-button"
          aria-label="Edit student info"
          onClick={onEditInfo}
        >
          ✎
        </button>
      </div>
      <div className="cv-hub-actions">
        <button type="button" className="cv-button cv-primary" onClick={() => onStart()}>
          Start Observation
        </button>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button cv-primary" aria-label="More ways to start">
            ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start">
            {scheduled && (
              <MenuItem disabled={scheduled.disabled} onSelect={() => {
                    const plan = scheduled.plan;
                    if (plan) onLeave(() => onStartPlan(plan));
                  }}>
                {scheduled.label}
                {scheduled.detail && <span className="cv-menu-detail">{scheduled.detail}</span>}
              </MenuItem>
            )}
            <MenuItem disabled={!newest} onSelect={() => newest && onStart(newest)}>
              Repeat last session
              {newest && (
                <span className="cv-menu-detail">
                  {newestMethod?.shortLabel ?? String(newest.method ?? '')}
                  {newest.context ? ` · ${String(newest.context)}` : ''}
                </span>
              )}
            </MenuItem>
            {byHand}
          </MenuContent>
        </DropdownMenu.Root>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button">More actions ▾</DropdownMenu.Trigger>
          <MenuContent align="start">
            <MenuItem onSelect={onImport}>Import</MenuItem>
            <MenuItem onSelect={onArchive}>Archive Student</MenuItem>
            <MenuItem danger onSelect={onRemove}>
              Delete Student
            </MenuItem>
          </MenuContent>
        </DropdownMenu.Root>
      </div>
      <ul className="cv-nav" aria-label="Destinations">
        {DESTINATIONS.filter((d) => d.id !== 'graphs' || graphsOn).map((d) => (
          <li key={d.id} className="cv-nav-entry" data-active={destination === d.id || undefined}>
            <button type="button" className="cv-nav-button" aria-current={destination === d.id ? 'page' : undefined} onClick={() => onDestination(d.id)}>
              {d.label}
            </button>
          </li>
        ))}
        <li className="cv-nav-heading">Reference</li>
        <li className="cv-nav-entry" data-active={destination === 'library' || undefined}>
          <button type="button" className="cv-nav-button" aria-current={destination === 'library' ? 'page' : undefined} onClick={onOpenLibrary}>
            Library
          </button>
        </li>
      </ul>
      <ul className="cv-nav cv-nav-footer">
        <li>
          <button type="button" className="cv-nav-button" onClick={onOpenSettings}>
            Settings
          </button>
        </li>
      </ul>
    </nav>
  );
}
