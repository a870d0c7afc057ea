// What the roster does to students and groups: moves, archiving, deleting,
// restoring, adding, and a group's deletion that waits for an undo. One
// change at a time: while one runs, the others are turned away.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Student, StudentGroup } from '../../data/records/roster';
import { storage } from '../../data/storage';
import { captureEvent } from '../../shared/telemetry/analytics';
import type { useToast } from '../../shared/toasts';
import type { useConfirm } from '../../shared/ui/ui';
import { archiveConfirmation, bulkDeletionText, couldntText, deleteConfirmation, DELETION_NOTE, isOutstanding, type DeletionCounts } from './rosterLogic';
import type { Flows } from './StudentRow';
import { sweepRecordingSlot } from './sweepRecordingSlot';
import { aiRunManager } from '../llm';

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

/** The roster's changes, `busy` while one runs; `afterBulk` hears which students a change was for. */
export function useRosterFlows({
  active,
  archived,
  groupId,
  setGroupId,
  setHiddenGroups,
  afterBulk,
  ask,
  toast,
}: {
  active: Student[];
  archived: Student[] | undefined;
  groupId: string | null;
  setGroupId: (id: string | null) => void;
  setHiddenGroups: (update: (ids: string[]) => string[]) => void;
  afterBulk: (ids: string[]) => void;
  ask: ReturnType<typeof useConfirm>['ask'];
  toast: ReturnType<typeof useToast>;
}) {
  const [busy, setBusy] = useState(false);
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

  return { busy, flows, restore, addStudent, deleteGroup };
}
