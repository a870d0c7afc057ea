// Where the screens reach exports: small hooks that run a spreadsheet export
// or open the export workspace. Everything heavy (the workspace, the
// renderers, the writers) loads only when one is used.
import { lazy, Suspense, useCallback, useMemo, useState, type ReactNode } from 'react';
import { useHiddenFeature } from '../../../shared/hiddenFeatures';
import { useToast } from '../../../shared/toasts';
import type { SessionRecord } from '../../../data/records/session';
import { useConfirmAsk } from '../../backups';
import type { ExportUi } from './StudentExportPanel';

const StudentExportPanel = lazy(() => import('./StudentExportPanel').then((m) => ({ default: m.StudentExportPanel })));
const SessionExportPanel = lazy(() => import('./StudentExportPanel').then((m) => ({ default: m.SessionExportPanel })));

function useExportUi(): { ui: ExportUi; dialog: ReactNode } {
  const toast = useToast();
  const { askConfirm, confirmDialog } = useConfirmAsk();
  const teacherLogs = useHiddenFeature('teacherLog');
  const ui = useMemo<ExportUi>(() => ({ notify: (text, ms, action) => toast(text, ms, action), confirm: askConfirm, teacherLogs }), [toast, askConfirm, teacherLogs]);
  return { ui, dialog: confirmDialog };
}

async function environmentFor(ui: ExportUi) {
  const [{ appExportEnvironment }, operations] = await Promise.all([import('../export/appEnvironment'), import('../export/operations')]);
  return { environment: appExportEnvironment(ui), operations };
}

/** A student's exports: the evaluation report's workspace and the sessions' CSV. */
export function useStudentExports(studentId: string | null, studentName: string) {
  const { ui, dialog } = useExportUi();
  const [workspace, setWorkspace] = useState<readonly SessionRecord[] | null>(null);
  const exportCsv = useCallback(
    async (sessions: readonly SessionRecord[]) => {
      if (!studentId) return;
      const { environment, operations } = await environmentFor(ui);
      await operations.studentExports({ id: studentId, name: studentName }, environment).handleExportCSV(sessions);
    },
    [ui, studentId, studentName],
  );
  const element = (
    <>
      {dialog}
      {workspace && studentId && (
        <Suspense fallback={null}>
          <StudentExportPanel studentId={studentId} studentName={studentName} sessions={workspace} ui={ui} onClose={() => setWorkspace(null)} />
        </Suspense>
      )}
    </>
  );
  return { openWorkspace: (sessions: readonly SessionRecord[]) => setWorkspace(sessions), exportCsv, element, available: studentId !== null };
}

/** One session's exports: its report's workspace, CSV and Excel workbook. */
export function useSessionExports(session: SessionRecord, backLabel: string) {
  const { ui, dialog } = useExportUi();
  const [open, setOpen] = useState(false);
  const run = useCallback(
    async (what: 'exportCSV' | 'exportSpreadsheet') => {
      const { environment, operations } = await environmentFor(ui);
      await operations.sessionExports(session, environment)[what]();
    },
    [ui, session],
  );
  const element = (
    <>
      {dialog}
      {open && (
        <Suspense fallback={null}>
          <SessionExportPanel session={session} ui={ui} backLabel={backLabel} onClose={() => setOpen(false)} />
        </Suspense>
      )}
    </>
  );
  const openWorkspace = useCallback(() => setOpen(true), []);
  return { openWorkspace, workspaceOpen: open, exportCsv: () => run('exportCSV'), exportSpreadsheet: () => run('exportSpreadsheet'), element };
}
