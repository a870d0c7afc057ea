// The export workspace for a student's observations (an evaluation report),
// loaded only when the practitioner opens it.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { SessionRecord } from '../../../data/records/session';
import { rowDateText } from '../../../domain/sessions/history';
import { appExportEnvironment } from '../export/appEnvironment';
import { sessionExports, studentExports } from '../export/operations';
import type { ConfirmQuestion, ExhibitOption, PreviewProgress } from '../export/orchestration';
import { ExportWorkspace, type WorkspaceObservation } from './ExportWorkspace';
import type { ExportRequest, PreviewRequest } from './workspaceState';

export interface ExportUi {
  notify: (text: string, durationMs: number, action?: { label: string; run: () => void }) => void;
  confirm: (question: ConfirmQuestion) => Promise<boolean>;
  /** Whether the Teacher Log switch is on: only then do the student's teacher logs go into the sessions' CSV. */
  teacherLogs?: boolean;
}

const trimmedText = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export const observationOf = (session: SessionRecord): WorkspaceObservation => ({
  id: String(session.id),
  date: rowDateText(session),
  setting: session.sessionKind === 'manual-summary' ? 'Log totals' : trimmedText(session.context),
});

/** Oldest first, as the report orders its observations. */
const byDate = (sessions: readonly SessionRecord[]) =>
  [...sessions].sort((a, b) => String(a.date ?? '').localeCompare(String(b.date ?? '')));

/** The rail's exhibit options, read again whenever what they are read from changes; `loading` until the first list is read (or failed). */
function useExhibitOptions(load: () => Promise<ExhibitOption[]>): { options: ExhibitOption[]; loading: boolean } {
  const [options, setOptions] = useState<ExhibitOption[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let current = true;
    load()
      .then(
        (loaded) => current && setOptions(loaded),
        (error) => console.warn('[export] exhibit options unavailable:', error),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [load]);
  return { options, loading };
}

const documentOptions = (request: PreviewRequest | ExportRequest) =>
  request.documentType === 'eval'
    ? { scope: request.scope, figures: request.figures, includeAppendix: request.includeAppendix, sections: request.sections }
    : { figures: request.figures };

export function StudentExportPanel({
  studentId,
  studentName,
  sessions,
  ui,
  onClose,
}: {
  studentId: string;
  studentName: string;
  sessions: readonly SessionRecord[];
  ui: ExportUi;
  onClose: () => void;
}) {
  const operations = useMemo(() => studentExports({ id: studentId, name: studentName }, appExportEnvironment(ui)), [studentId, studentName, ui]);
  const ordered = useMemo(() => byDate(sessions), [sessions]);
  const observations = useMemo(() => ordered.map(observationOf), [ordered]);
  const [checked, setChecked] = useState<string[]>(() => observations.map((o) => o.id));
  const chosen = useMemo(() => ordered.filter((s) => checked.includes(String(s.id))), [ordered, checked]);
  const { options: figureOptions, loading } = useExhibitOptions(useCallback(() => operations.getBatchExhibitOptions(chosen), [operations, chosen]));
  const buildPreview = useCallback(
    (request: PreviewRequest, progress?: PreviewProgress) => operations.buildDocumentPreview(chosen, { format: 'pdf', ...documentOptions(request) }, progress),
    [operations, chosen],
  );
  const onExport = useCallback((request: ExportRequest) => void operations.handleExportDocument(chosen, { format: request.format, ...documentOptions(request) }), [operations, chosen]);
  return (
    <ExportWorkspace
      open
      onOpenChange={(open) => !open && onClose()}
      backLabel={studentName || 'Student'}
      mode="session"
      scope="evaluation"
      observations={observations}
      figureOptions={figureOptions}
      optionsLoading={loading}
      buildPreview={buildPreview}
      onExport={onExport}
      onObservationsChange={setChecked}
      contentRevision={checked.join(',')}
    />
  );
}

/** The export workspace for one session's report. */
export function SessionExportPanel({ session, ui, onClose, backLabel }: { session: SessionRecord; ui: ExportUi; onClose: () => void; backLabel: string }) {
  const operations = useMemo(() => sessionExports(session, appExportEnvironment(ui)), [session, ui]);
  const observations = useMemo(() => [observationOf(session)], [session]);
  const { options: figureOptions, loading } = useExhibitOptions(operations.getFigureOptions);
  const buildPreview = useCallback((request: PreviewRequest, progress?: PreviewProgress) => operations.buildDocumentPreview(documentOptions(request), progress), [operations]);
  const onExport = useCallback((request: ExportRequest) => void operations.exportDocument({ format: request.format, ...documentOptions(request) }), [operations]);
  return (
    <ExportWorkspace
      open
      onOpenChange={(open) => !open && onClose()}
      backLabel={backLabel}
      mode="session"
      scope="session"
      observations={observations}
      figureOptions={figureOptions}
      optionsLoading={loading}
      buildPreview={buildPreview}
      onExport={onExport}
      contentRevision={String(session.id ?? '')}
    />
  );
}
