// The results that open over the hub: a stored session's, a recording's just
// finished, or a teacher log's; the pager steps between them.
import { lazy, Suspense, useEffect } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import type { Row } from '../../data/runtime';
import { pagerState, type PagerItem } from '../../domain/results/sessionPager';
import { useTeacherLogs, loadTeacherLogResults } from '../interviews';
import type { TeacherLogState } from '../../domain/interviews/teacherLogs';
import { preloadableLazy } from './preloadableLazy';
import { loadResultsScreenCode } from '../results';

// A session's results are not part of the hub's own load: their code is
// fetched once the hub has listed sessions and the page is idle, so the first
// session opened does not wait for it.
const { Screen: ResultsScreen, preload: loadResultsScreen } = preloadableLazy(() => loadResultsScreenCode());
const TeacherLogResults = lazy(() => loadTeacherLogResults().then((m) => ({ default: m.TeacherLogResults })));
const RESULTS_PREFETCH_DELAY_MS = 1500;

/** Fetches the results screen's code once the hub lists sessions and the page has been idle a moment. */
export function useResultsPrefetch(hasSessions: boolean) {
  useEffect(() => {
    if (!hasSessions) return;
    const timer = setTimeout(() => void loadResultsScreen().catch(() => {}), RESULTS_PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hasSessions]);
}

export function HubResultsTray({
  viewing,
  recorded,
  viewingLog,
  teacherLogs,
  logStates,
  name,
  tab,
  addIncidents,
  setViewingLogId,
  enterLog,
  printForm,
  closeResults,
  pager,
  moveTo,
  pagedBy,
}: {
  viewing: SessionRecord | null;
  recorded: SessionRecord | null;
  viewingLog: Row | null;
  teacherLogs: ReturnType<typeof useTeacherLogs>;
  logStates: Map<string, TeacherLogState>;
  name: string;
  tab: string;
  addIncidents: (log: Row) => Promise<void>;
  setViewingLogId: (logId: string | null) => void;
  enterLog: (options: { logId?: string; entryId?: string; returnTo: string; reopenLog?: boolean }) => void;
  printForm: (logId: string | null, returnTo: string) => void;
  closeResults: () => void;
  pager: ReturnType<typeof pagerState> | null;
  moveTo: (item: PagerItem, by: 'newer' | 'older') => void;
  pagedBy: 'newer' | 'older' | null;
}) {
  return (
    <div className="cv-hub-results">
      <Suspense fallback={<p className="cv-hub-results-loading" aria-busy="true">Opening the results…</p>}>
        {viewingLog && !viewing && !recorded ? (
          <TeacherLogResults
            key={`log:${String(viewingLog.id)}`}
            log={viewingLog}
            counts={teacherLogs.counts.get(String(viewingLog.id))}
            studentName={name}
            listEntries={storage.indirectAbc.listEntriesForSession}
            onAddIncidents={logStates.get(String(viewingLog.id)) === 'finished' ? () => addIncidents(viewingLog) : undefined}
            onEditIncident={(entryId) => {
              setViewingLogId(null);
              enterLog({ logId: String(viewingLog.id), entryId, returnTo: tab, reopenLog: true });
            }}
            onReprint={() => printForm(String(viewingLog.id), tab)}
            onDiscard={async () => {
              await teacherLogs.discard(String(viewingLog.id));
              setViewingLogId(null);
            }}
            onBack={closeResults}
            pager={pager}
            onMove={moveTo}
            focus={pagedBy}
          />
        ) : viewing ? (
          <ResultsScreen
            key={`stored:${String(viewing.id)}`}
            session={viewing}
            openedFromHistory
            onBack={closeResults}
            detail={{ pager, onMove: moveTo, focus: pagedBy }}
          />
        ) : (
          recorded && <ResultsScreen key="recorded" session={recorded} openedFromHistory={false} onBack={closeResults} />
        )}
      </Suspense>
    </div>
  );
}
