// A write-up screen's exports: its PDF or Word document straight away, or the
// export workspace in write-up mode with its preview and exhibit choices. The
// renderers and the workspace load only when one is used.
import { lazy, Suspense, useCallback, useMemo, useState, type ReactNode } from 'react';
import { useToast } from '../../../shared/toasts';
import { useConfirmAsk } from '../../backups';
import type { DocumentFormat, OperationsEnvironment, WriteUpExportInput } from '../../documents';
import { loadAppExportEnvironment, loadExportOperations } from '../../documents';
import type { WriteUpExports } from './writeUpExports';

const WriteUpExportPanel = lazy(() => import('./WriteUpExportPanel').then((m) => ({ default: m.WriteUpExportPanel })));

export type { WriteUpExports } from './writeUpExports';

type EnvironmentUi = Parameters<Awaited<ReturnType<typeof loadAppExportEnvironment>>['appExportEnvironment']>[0];

/** The write-up's exports on the app's own export road (or the one given, for tests). */
export async function loadWriteUpExports(input: WriteUpExportInput, ui: EnvironmentUi, environment?: OperationsEnvironment): Promise<WriteUpExports> {
  const [{ appExportEnvironment }, { writeUpExports }] = await Promise.all([loadAppExportEnvironment(), loadExportOperations()]);
  return writeUpExports(input, environment ?? appExportEnvironment(ui));
}

export function useWriteUpExport(input: WriteUpExportInput | null, backLabel: string): {
  exportDocument: (format: DocumentFormat) => Promise<void>;
  openWorkspace: () => void;
  available: boolean;
  element: ReactNode;
} {
  const toast = useToast();
  const { askConfirm, confirmDialog } = useConfirmAsk();
  const ui = useMemo<EnvironmentUi>(() => ({ notify: (text, ms, action) => toast(text, ms, action), confirm: askConfirm }), [toast, askConfirm]);
  const [workspace, setWorkspace] = useState<WriteUpExports | null>(null);

  const exportDocument = useCallback(
    async (format: DocumentFormat) => {
      if (!input) return;
      await (await loadWriteUpExports(input, ui)).exportDocument(format);
    },
    [input, ui],
  );
  const openWorkspace = useCallback(() => {
    if (!input) return;
    void loadWriteUpExports(input, ui).then(setWorkspace, (error: unknown) => {
      console.error('[write-up] export workspace unavailable:', error);
      toast("Couldn't open the export. Try again.", 5000);
    });
  }, [input, ui, toast]);

  const element = (
    <>
      {confirmDialog}
      {workspace && (
        <Suspense fallback={null}>
          <WriteUpExportPanel exports={workspace} backLabel={backLabel} revision="write-up" onClose={() => setWorkspace(null)} />
        </Suspense>
      )}
    </>
  );
  return { exportDocument, openWorkspace, available: input !== null, element };
}
