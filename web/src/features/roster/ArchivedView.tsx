// The archived students: restored or deleted for good, one at a time or chosen together.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useEffect, useState } from 'react';
import type { Student } from '../../data/records/roster';
import type { ReturnBadge } from '../../shared/rosterHooks';
import { formatShortDate } from './rosterLogic';
import { MenuContent, MenuItem } from '../../shared/ui/ui';
import { Avatar } from './StudentRow';

export function ArchivedView({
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
