// The roster's left column: all students, the groups, the archive, and the
// way to settings and demo mode. Group rows and the archive entry take
// dropped students.
import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { useDroppable } from '@dnd-kit/core';
import { useEffect, useState, type FormEvent } from 'react';
import type { Student, StudentGroup } from '../../data/records/roster';
import { useDemoMode } from '../demo';
import { useUpdateSurfaces } from '../../shared/updateSurfaces';
import { ARCHIVE_TARGET, groupTargetId } from './dragAndDrop';
import { groupName, initials, validateGroupName } from './rosterLogic';
import { MenuContent, MenuItem } from '../../shared/ui/ui';
import { NavEntry } from './sidebarParts';

export interface SidebarProps {
  activeCount: number;
  groups: StudentGroup[];
  members: Record<string, Student[]>;
  selectedGroupId: string | null;
  archivedView: boolean;
  archivedCount: number;
  busy: boolean;
  dragged: Student[];
  onAllStudents: () => void;
  onSelectGroup: (id: string) => void;
  onArchived: () => void;
  /** The rooms list, offered only when the classroom feature is built in. */
  rooms?: { active: boolean; onSelect: () => void };
  onAddGroup: (name: string) => Promise<boolean>;
  onRenameGroup: (group: StudentGroup, name: string) => Promise<void>;
  onRemoveMember: (student: Student) => Promise<void>;
  onDeleteGroup: (group: StudentGroup) => void;
  openSettings: () => void;
  /** Opens the Library of all students. */
  openLibrary?: () => void;
}

/** The one-field group form: checked on submit, the first problem under the field. */
export function GroupNameForm({ onSubmit, onCancel, submitLabel = 'Add' }: { onSubmit: (name: string) => Promise<boolean>; onCancel: () => void; submitLabel?: string }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const problem = validateGroupName(name);
    setError(problem);
    if (problem || saving) return;
    setSaving(true);
    const done = await onSubmit(name.trim());
    setSaving(false);
    if (done) setName('');
  };
  return (
    <form className="cv-form" onSubmit={submit} noValidate>
      <label className="cv-field">
        <span>Group name</span>
        <input
          autoFocus
          value={name}
          aria-invalid={error ? true : undefined}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
        />
      </label>
      {error && (
        <p className="cv-field-error" role="alert">
          {error}
        </p>
      )}
      <div className="cv-dialog-buttons">
        <button type="button" className="cv-button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="cv-button cv-primary" disabled={saving}>
          {submitLabel}
        </button>
      </div>
    </form>
  );
}

function GroupEntry({ group, members, props, onEdit }: { group: StudentGroup; members: Student[]; props: SidebarProps; onEdit: () => void }) {
  const { setNodeRef, isOver } = useDroppable({ id: groupTargetId(group.id), disabled: props.busy, data: { groupId: group.id } });
  const dragging = props.dragged.length > 0;
  const toAdd = props.dragged.filter((s) => s.groupId !== group.id).length;
  const dropText = !dragging ? null : toAdd === 0 ? 'Already in this group' : toAdd === 1 ? 'Drop to add' : `Drop to add ${toAdd} students`;
  const name = groupName(group);
  return (
    <NavEntry
      label={name}
      count={members.length}
      active={props.selectedGroupId === group.id && !props.archivedView}
      onSelect={() => props.onSelectGroup(group.id)}
      dropText={dropText}
      dropRef={setNodeRef}
      over={isOver}
    >
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="cv-icon-button" aria-label={`Options for ${name}`}>
          ⋯
        </DropdownMenu.Trigger>
        <MenuContent>
          <MenuItem onSelect={onEdit}>Edit group…</MenuItem>
          <MenuItem danger onSelect={() => props.onDeleteGroup(group)}>
            Delete group
          </MenuItem>
        </MenuContent>
      </DropdownMenu.Root>
    </NavEntry>
  );
}

function ArchiveEntry(props: SidebarProps) {
  const { setNodeRef, isOver } = useDroppable({ id: ARCHIVE_TARGET, disabled: props.busy });
  const n = props.dragged.length;
  const dropText = n === 0 ? null : n === 1 ? 'Drop to archive' : `Drop to archive ${n} students`;
  return (
    <NavEntry
      label="Archived"
      count={props.archivedCount > 0 ? props.archivedCount : undefined}
      active={props.archivedView}
      onSelect={props.onArchived}
      dropText={dropText}
      dropRef={setNodeRef}
      over={isOver}
    />
  );
}

function EditGroupDialog({ group, members, props, onClose }: { group: StudentGroup; members: Student[]; props: SidebarProps; onClose: () => void }) {
  const [name, setName] = useState(group.name ?? '');
  const [saved, setSaved] = useState(group.name ?? '');
  const [leaving, setLeaving] = useState<string[]>([]);
  useEffect(() => {
    setName(group.name ?? '');
    setSaved(group.name ?? '');
  }, [group.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const commitName = async () => {
    const trimmed = name.trim();
    if (!trimmed || trimmed === saved.trim()) return;
    try {
      await props.onRenameGroup(group, trimmed);
      setSaved(trimmed);
    } catch {
      setName(saved);
    }
  };
  const remove = (student: Student) => {
    setLeaving((ids) => [...ids, student.id]);
    // The member fades out first, so the list does not jump under the pointer.
    setTimeout(() => {
      void props.onRemoveMember(student).catch(() => setLeaving((ids) => ids.filter((id) => id !== student.id)));
    }, 220);
  };
  const staying = members.filter((m) => !leaving.includes(m.id));
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog" style={{ width: 360 }} aria-describedby={undefined}>
          <Dialog.Title>Edit Group</Dialog.Title>
          <label className="cv-field">
            <span>Group name</span>
            <input
              value={name}
              onChange={(e) => setName(e.target.value)}
              onBlur={() => void commitName()}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void commitName();
              }}
            />
          </label>
          <h3 className="cv-subheading">Members ({staying.length})</h3>
          {members.length === 0 ? (
            <p className="cv-muted">No students in this group</p>
          ) : (
            <ul className="cv-members">
              {members.map((m) => (
                <li key={m.id} data-leaving={leaving.includes(m.id) || undefined}>
                  <span className="cv-avatar" aria-hidden="true">
                    {initials(m.name)}
                  </span>
                  <span className="cv-wrap">{m.name}</span>
                  <button type="button" className="cv-icon-button" aria-label={`Remove ${m.name} from group`} onClick={() => remove(m)}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="cv-dialog-footer">
            <button type="button" className="cv-button cv-danger" onClick={() => props.onDeleteGroup(group)}>
              Delete Group
            </button>
            <span className="cv-muted">Students will be moved back to your main list</span>
          </div>
          <Dialog.Close className="cv-button cv-dialog-close">Done</Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function CaseloadSidebar(props: SidebarProps) {
  const demo = useDemoMode();
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const editedGroup = props.groups.find((g) => g.id === editing) ?? null;
  const showArchive = props.archivedCount > 0 || props.dragged.length > 0;
  const UpdateSidebarItem = useUpdateSurfaces()?.SidebarItem;
  return (
    <nav className="cv-sidebar" aria-label="Caseload navigation">
      <div className="cv-brand">Corvane</div>
      <ul className="cv-nav" aria-label="Caseload views">
        <NavEntry
          label="All Students"
          count={props.activeCount}
          active={props.selectedGroupId === null && !props.archivedView && !props.rooms?.active}
          onSelect={props.onAllStudents}
        />
        <li className="cv-nav-heading">
          <span>Groups</span>
          <Popover.Root open={adding} onOpenChange={setAdding}>
            <Popover.Trigger className="cv-icon-button" aria-label="Add group">
              +
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="cv-popover" side="right" align="start" sideOffset={6}>
                <GroupNameForm
                  onCancel={() => setAdding(false)}
                  onSubmit={async (name) => {
                    const done = await props.onAddGroup(name);
                    if (done) setAdding(false);
                    return done;
                  }}
                />
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
        </li>
        {props.groups.map((group) => (
          <GroupEntry key={group.id} group={group} members={props.members[group.id] ?? []} props={props} onEdit={() => setEditing(group.id)} />
        ))}
        {props.rooms && <NavEntry label="Rooms" active={props.rooms.active} onSelect={props.rooms.onSelect} />}
        {showArchive && <ArchiveEntry {...props} />}
      </ul>
      {UpdateSidebarItem && <UpdateSidebarItem />}
      <ul className="cv-nav cv-nav-footer">
        {props.openLibrary && (
          <li>
            <button type="button" className="cv-nav-button" onClick={props.openLibrary}>
              Library
            </button>
          </li>
        )}
        <li>
          <button type="button" className="cv-nav-button" onClick={props.openSettings}>
            Settings
          </button>
        </li>
        {demo.showToggle && (
          <li>
            <button type="button" className="cv-nav-button" disabled={demo.loading} onClick={() => void demo.toggleDemo('sidebar')}>
              {demo.demoActive ? 'Leave demo mode' : 'Try demo mode'}
            </button>
          </li>
        )}
      </ul>
      {editedGroup && (
        <EditGroupDialog
          group={editedGroup}
          members={props.members[editedGroup.id] ?? []}
          props={{ ...props, onDeleteGroup: (g) => (setEditing(null), props.onDeleteGroup(g)) }}
          onClose={() => setEditing(null)}
        />
      )}
    </nav>
  );
}
