// What "Use" and "Edit" of a saved template do outside the Library.
import type { Navigation } from '../../app/navigation';

export function openTemplate(nav: Navigation, kind: 'use' | 'edit', template: Record<string, unknown>, student: { id: string; name: string } | null) {
  void nav;
  void kind;
  void template;
  void student;
}
