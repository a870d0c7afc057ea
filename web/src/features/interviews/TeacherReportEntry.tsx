// The way into teacher forms from the student's FBA Workspace: print a form
// for the teacher, or enter one already filled out. Shown only while the
// teacher-log switch is on.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { MenuContent, MenuItem } from '../roster/ui';
import { useTeacherLogs } from './useTeacherLogs';

export function TeacherReportEntry({ studentId, onPrint, onEnter }: { studentId: string; onPrint: () => void; onEnter: () => void }) {
  const { enabled, logs } = useTeacherLogs(studentId);
  if (!enabled) return null;
  return (
    <section className="cv-hub-section" aria-labelledby="cv-teacher-report">
      <header className="cv-destination-head" style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h3 id="cv-teacher-report">
          Teacher report{logs.length > 0 ? ` (${logs.length})` : ''}
        </h3>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button" aria-label="Add a teacher form">
            Teacher form ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start">
            <MenuItem onSelect={onPrint}>Print a form for the teacher</MenuItem>
            <MenuItem onSelect={onEnter}>Enter a form already filled out</MenuItem>
          </MenuContent>
        </DropdownMenu.Root>
      </header>
      {logs.length === 0 && <p className="cv-muted">Print a teacher form or enter a completed one.</p>}
    </section>
  );
}
