// What "Use" and "Edit" of a saved template do outside the Library: the
// observation set-up opens with the template, applied ("use") or to be
// changed and saved back ("edit"), for the student whose hub opened the
// Library, or for a student still to be chosen.
import type { Navigation } from '../../app/navigation';
import type { SessionTemplate } from '../setup/templates';

export function openTemplate(nav: Navigation, kind: 'use' | 'edit', template: SessionTemplate, student: { id: string; name: string } | null) {
  nav.startObservation({
    ...(student ? { studentId: student.id, studentName: student.name } : {}),
    template,
    templateMode: kind === 'edit',
  });
}
