// The hub's FBA Workspace: the target behaviours, the teacher's reports and
// the write-up that draws on them.
import { lazy, Suspense } from 'react';
import type { StudentWithInterventions } from '../../data/records/roster';
import type { SessionRecord } from '../../data/records/session';
import { TargetBehaviors } from './TargetBehaviors';
import { FbaWriteUpWorkspace } from '../writeup';
import type { Row } from '../../data/runtime';
import { TeacherLogsAlert, TeacherReportSection, useTeacherLogs } from '../interviews';
import type { StudentTarget } from '../../domain/interviews/studentTargets';
import type { TeacherLogState } from '../../domain/interviews/teacherLogs';
import type { Destination } from './HubSidebar';

const FbaConvergenceSection = lazy(() => import('../writeup').then((m) => ({ default: m.FbaConvergenceSection })));

export function FbaDestination({
  student,
  name,
  sessions,
  caseTargets,
  targetsFocus,
  teacherLogs,
  openLibrary,
  printForm,
  enterLog,
  openLogFromList,
  setDestination,
}: {
  student: StudentWithInterventions;
  name: string;
  sessions: SessionRecord[] | undefined;
  caseTargets: StudentTarget[];
  targetsFocus: number;
  teacherLogs: ReturnType<typeof useTeacherLogs>;
  openLibrary: (section?: 'templates' | 'definitions') => void;
  printForm: (logId: string | null, returnTo: string) => void;
  enterLog: (options: { logId?: string; entryId?: string; returnTo: string; reopenLog?: boolean }) => void;
  openLogFromList: (log: Row, state: TeacherLogState, returnTo: string) => void;
  setDestination: (destination: Destination) => void;
}) {
  return (
    <section aria-labelledby="cv-later">
      <header className="cv-destination-head">
        <h2 id="cv-later">FBA Workspace</h2>
      </header>
      <TargetBehaviors studentId={String(student.id)} headingId="cv-fba-targets" visible focusRequest={targetsFocus} onOpenLibrary={() => openLibrary('definitions')} />
      {teacherLogs.enabled && <TeacherLogsAlert error={teacherLogs.error} onRetry={() => void teacherLogs.reload()} />}
      {teacherLogs.enabled ? (
        <TeacherReportSection
          logs={teacherLogs.logs}
          counts={teacherLogs.counts}
          studentName={name}
          onPrint={() => printForm(null, 'fba')}
          onEnterFilled={() => enterLog({ returnTo: 'fba' })}
          onContinue={(log) => enterLog({ logId: String(log.id), returnTo: 'fba' })}
          onOpenResults={(log) => openLogFromList(log, 'finished', 'fba')}
          onReprint={(log) => printForm(String(log.id), 'fba')}
          onMarkNoneReported={(log, state) => teacherLogs.markNoneReported(String(log.id), state)}
          onDiscard={(log) => teacherLogs.discard(String(log.id))}
        />
      ) : (
        <p className="cv-muted">This part of Corvane is not available in this version yet.</p>
      )}
      {/* The write-up draws on what stands above it: the targets and the teacher's reports. */}
      <FbaWriteUpWorkspace
        key={String(student.id)}
        studentId={String(student.id)}
        studentName={name}
        studentPronouns={typeof student.pronouns === 'string' && student.pronouns ? student.pronouns : null}
        sessions={sessions ?? []}
        targets={caseTargets.map((t) => t.name)}
        besideEditor={(view) => (
          <Suspense fallback={null}>
            <FbaConvergenceSection student={{ id: String(student.id), name, fbaWriteUp: view.writeUp }} sessions={sessions ?? []} />
          </Suspense>
        )}
      />
      <button type="button" className="cv-button" onClick={() => setDestination(sessions && sessions.length > 0 ? 'sessions' : 'caseFile')}>
        Back to {sessions && sessions.length > 0 ? 'Sessions' : 'Case File'}
      </button>
    </section>
  );
}
