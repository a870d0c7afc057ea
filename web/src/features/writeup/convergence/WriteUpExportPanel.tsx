// The export workspace for a write-up (in write-up mode), loaded only when the
// practitioner opens it.
import { useCallback, useMemo } from 'react';
import type { WriteUpExports } from './writeUpExports';
import { type ExportRequest, ExportWorkspace, type PreviewRequest } from '../../documents';

export function WriteUpExportPanel({ exports, backLabel, revision, onClose }: { exports: WriteUpExports; backLabel: string; revision: string; onClose: () => void }) {
  const figureOptions = useMemo(() => exports.exhibitOptions(), [exports]);
  const buildPreview = useCallback((request: PreviewRequest) => exports.buildPreview({ figures: request.figures }), [exports]);
  const onExport = useCallback((request: ExportRequest) => void exports.exportDocument(request.format, request.figures), [exports]);
  return (
    <ExportWorkspace
      open
      onOpenChange={(open) => !open && onClose()}
      backLabel={backLabel}
      mode="writeup"
      scope="session"
      observations={[]}
      figureOptions={figureOptions}
      buildPreview={buildPreview}
      onExport={onExport}
      contentRevision={revision}
    />
  );
}
