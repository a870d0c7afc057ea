// Where a student's teacher logs are reached from the hub: the "Teacher
// report" section of the FBA Workspace and the "Indirect data" rows of the
// session list. A log still with the teacher or being entered opens its entry
// screen; both show only while the teacher-log switch is on.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { Row } from '../../data/runtime';
import { MenuContent, MenuItem } from '../roster/ui';
import { deriveTeacherLogState, incidentCountText, isPrintedForm, listedLogDateRange, TEACHER_LOGS_LOAD_FAILED, WITH_TEACHER, type TeacherLogState } from './teacherLogs';
import { useTeacherLogs } from './useTeacherLogs';
import { logBehaviors } from './teacherLogEntry';
import './teacherLogRows.css';

const behaviorNames = (log: Row) =>
  logBehaviors(log)
    .map((b) => b.name)
    .join(', ');
const soFar = (n: number) => (n === 1 ? '1 incident so far' : `${n} incidents so far`);
const entering = (state: TeacherLogState) => state === 'out' || state === 'entering';

interface Listed {
  log: Row;
  state: TeacherLogState;
  count: number;
  dates: string;
}

function useListedLogs(studentId: string) {
  const logs = useTeacherLogs(studentId);
  const listed: Listed[] = logs.logs.map((log) => {
    const counts = logs.counts.get(String(log.id)) ?? null;
    const count = counts?.count ?? 0;
    return { log, count, state: deriveTeacherLogState(log, count), dates: listedLogDateRange(log, counts) };
  });
  return { ...logs, listed };
}

function LoadAlert({ onRetry }: { onRetry: () => void }) {
  return (
    <p role="alert" className="cv-alert">
      {TEACHER_LOGS_LOAD_FAILED}{' '}
      <button type="button" className="cv-link" onClick={onRetry}>
        Try again
      </button>
    </p>
  );
}

/** The FBA Workspace's "Teacher report": print or enter a form, and continue entering returned ones. */
export function TeacherReportSection({
  studentId,
  onPrint,
  onEnterNew,
  onContinue,
}: {
  studentId: string;
  onPrint: () => void;
  onEnterNew: () => void;
  onContinue: (logId: string) => void;
}) {
  const { enabled, listed, error, reload } = useListedLogs(studentId);
  if (!enabled) return null;
  const menu = (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="cv-button" aria-label="Add a teacher form">
        Teacher form ▾
      </DropdownMenu.Trigger>
      <MenuContent align="end">
        <MenuItem onSelect={onPrint}>Print a form for the teacher</MenuItem>
        <MenuItem onSelect={onEnterNew}>Enter a form already filled out</MenuItem>
      </MenuContent>
    </DropdownMenu.Root>
  );
  return (
    <section className="cv-hub-section cv-teacher-report" aria-labelledby="cv-teacher-report">
      <header className="cv-destination-head cv-teacher-report-head">
        <h3 id="cv-teacher-report">
          Teacher report {listed.length > 0 && <span className="cv-count">{listed.length}</span>}
        </h3>
        {menu}
      </header>
      {error && <LoadAlert onRetry={() => void reload()} />}
      {listed.length === 0 ? (
        <p className="cv-muted">Print a teacher form or enter a completed one.</p>
      ) : (
        <ul className="cv-teacher-log-rows">
          {listed.map(({ log, state, count, dates }) => (
            <li key={String(log.id)} className="cv-teacher-log-row">
              <div className="cv-teacher-log-main">
                <span className="cv-teacher-log-dates">{dates}</span>
                {entering(state) && <span className="cv-muted">{state === 'out' ? WITH_TEACHER : soFar(count)}</span>}
                <span className="cv-wrap">{String(log.authorName ?? '')}</span>
                <span className="cv-muted cv-wrap">{behaviorNames(log)}</span>
              </div>
              {entering(state) ? (
                <button type="button" className="cv-button" onClick={() => onContinue(String(log.id))}>
                  {state === 'out' ? 'Enter returned form' : 'Continue entering'}
                </button>
              ) : (
                <span className="cv-muted">{state === 'none_reported' ? 'No incidents reported' : incidentCountText(count)}</span>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** The session list's "Indirect data": one row per log; a log still being entered opens its entry screen. */
export function IndirectDataRows({ studentId, onContinue }: { studentId: string; onContinue: (logId: string) => void }) {
  const { enabled, listed, error, reload } = useListedLogs(studentId);
  if (!enabled || (listed.length === 0 && !error)) return null;
  const stateText = ({ state, count }: Listed) =>
    state === 'out' ? WITH_TEACHER : state === 'entering' ? `${count} so far` : state === 'none_reported' ? 'No incidents reported' : incidentCountText(count);
  return (
    <section className="cv-indirect-data" aria-labelledby="cv-indirect-data">
      <h3 id="cv-indirect-data" title="Logs from informants are reviewed alongside direct observations and kept separate.">
        Indirect data
      </h3>
      {error && <LoadAlert onRetry={() => void reload()} />}
      <ul className="cv-teacher-log-rows">
        {listed.map((item) => {
          const { log, state, dates } = item;
          const open = entering(state) ? () => onContinue(String(log.id)) : undefined;
          return (
            <li
              key={String(log.id)}
              className="cv-teacher-log-row"
              data-openable={open ? true : undefined}
              tabIndex={open ? 0 : undefined}
              role={open ? 'button' : undefined}
              onClick={open}
              onKeyDown={(e) => {
                if (open && e.key === 'Enter') {
                  e.preventDefault();
                  open();
                }
              }}
            >
              <div className="cv-teacher-log-main">
                <span className="cv-teacher-log-dates">{dates || '—'}</span>
                <span className="cv-muted">Teacher log</span>
              </div>
              <span className="cv-wrap">
                {String(log.authorName || 'Informant')} · {behaviorNames(log)}
              </span>
              <span className="cv-badge">Informant note</span>
              <span>{stateText(item)}</span>
              <span className="cv-muted">{isPrintedForm(log) ? 'Corvane form' : 'Other form'}</span>
              {open && (
                <span className="cv-link" aria-hidden="true">
                  {state === 'out' ? 'Enter returned form' : 'Continue entering'}
                </span>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
