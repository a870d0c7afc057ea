// Where teacher logs are listed: the "Indirect data" rows after a student's
// sessions (and on the home screen, where they cannot be opened), and the
// "Teacher report" section of the FBA Workspace with its form actions.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { Row } from '../../data/runtime';
import { useToast } from '../../shared/toasts';
import { InfoButton } from '../abc';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import {
  ADD_TEACHER_FORM,
  CONTINUE_ENTERING,
  DISCARD_FORM,
  ENTER_FILLED_FORM,
  ENTER_RETURNED_FORM,
  FORM_ACTIONS,
  INDIRECT_DATA,
  INDIRECT_DATA_TIP,
  indirectDataRow,
  INFORMANT_NOTE,
  logBehaviors,
  NO_INCIDENTS_REPORTED,
  NO_TEACHER_FORMS,
  PRINT_FORM,
  REPRINT,
  TEACHER_FORM_MENU,
  TEACHER_LOG_LABEL,
  TEACHER_REPORT,
  teacherReportProgress,
} from './teacherLogResults';
import {
  canMarkNoneReported,
  DISCARD_LOG_CONFIRM,
  DISCARD_LOG_FAILED,
  DISCARD_LOG_TITLE,
  discardLogMessage,
  deriveTeacherLogState,
  incidentCountText,
  isPrintedForm,
  listedLogDateRange,
  LOG_UPDATE_FAILED,
  NONE_REPORTED_CONFIRM,
  NONE_REPORTED_TITLE,
  noneReportedMessage,
  type IndirectAbcSessionCount,
  type TeacherLogState,
} from '../../domain/interviews/teacherLogs';
import './teacherLogResults.css';

const FAILURE_TOAST_MS = 4000;

/** A failed load of the student's logs, with the way to load them again. */
export function TeacherLogsAlert({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  if (!error) return null;
  return (
    <p role="alert" className="cv-alert">
      {error}{' '}
      <button type="button" className="cv-link" onClick={onRetry}>
        Try again
      </button>
    </p>
  );
}

export interface IndirectDataSectionProps {
  logs: readonly Row[];
  counts: ReadonlyMap<string, IndirectAbcSessionCount>;
  /** Opens a row (entering or results); absent on the home screen, where rows only show. */
  onOpen?: (log: Row, state: TeacherLogState) => void;
}

export function IndirectDataSection({ logs, counts, onOpen }: IndirectDataSectionProps) {
  if (logs.length === 0) return null;
  return (
    <section className="cv-log-section" aria-labelledby="cv-indirect-data">
      <div className="cv-log-section-head">
        <h3 id="cv-indirect-data">{INDIRECT_DATA}</h3>
        <InfoButton label={INDIRECT_DATA} tip={INDIRECT_DATA_TIP} />
      </div>
      <ul className="cv-log-list">
        {logs.map((log) => {
          const row = indirectDataRow(log, counts.get(String(log.id)));
          const body = (
            <>
              <span className="cv-log-row-dates">
                <strong>{row.dates}</strong>
                <span className="cv-log-row-sub">{TEACHER_LOG_LABEL}</span>
              </span>
              <span className="cv-log-row-who cv-wrap">{[row.author, row.behaviors].filter(Boolean).join(' · ')}</span>
              <span className="cv-log-informant">{INFORMANT_NOTE}</span>
              <span className="cv-log-row-status">{row.status}</span>
              <span className="cv-log-row-form">{row.form}</span>
            </>
          );
          const name = `${row.dates}, ${TEACHER_LOG_LABEL}, ${row.author}${row.behaviors ? `, ${row.behaviors}` : ''}, ${row.status}, ${row.form}`;
          return (
            <li key={row.id} className="cv-log-row" data-log-id={row.id}>
              {onOpen ? (
                <button type="button" className="cv-log-row-open" aria-label={name} onClick={() => onOpen(log, row.state)}>
                  {body}
                </button>
              ) : (
                <div className="cv-log-row-open" aria-label={name} role="group">
                  {body}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export interface TeacherReportSectionProps {
  logs: readonly Row[];
  counts: ReadonlyMap<string, IndirectAbcSessionCount>;
  studentName: string;
  onPrint: () => void;
  onEnterFilled: () => void;
  /** Out or entering: the entry screen for the log. */
  onContinue: (log: Row) => void;
  /** Finished or none reported: the log's results. */
  onOpenResults: (log: Row) => void;
  onReprint: (log: Row) => void;
  onMarkNoneReported: (log: Row, state: TeacherLogState) => Promise<void>;
  onDiscard: (log: Row) => Promise<void>;
}

export function TeacherReportSection(props: TeacherReportSectionProps) {
  const { logs, counts, studentName } = props;
  const toast = useToast();
  const { ask, dialog } = useConfirm();
  const newestFirst = [...logs].sort((a, b) => String(b.enteredAt ?? '').localeCompare(String(a.enteredAt ?? '')));

  const addMenu = (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="cv-button" aria-label={ADD_TEACHER_FORM}>
        {TEACHER_FORM_MENU} ▾
      </DropdownMenu.Trigger>
      <MenuContent align="start">
        <MenuItem onSelect={props.onPrint}>{PRINT_FORM}</MenuItem>
        <MenuItem onSelect={props.onEnterFilled}>{ENTER_FILLED_FORM}</MenuItem>
      </MenuContent>
    </DropdownMenu.Root>
  );

  const markNone = async (log: Row, state: TeacherLogState) => {
    if (!(await ask({ title: NONE_REPORTED_TITLE, message: noneReportedMessage(log), confirm: NONE_REPORTED_CONFIRM, danger: false }))) return;
    try {
      await props.onMarkNoneReported(log, state);
    } catch (error) {
      console.error('[teacher log] marking none reported failed:', error);
      toast(LOG_UPDATE_FAILED, FAILURE_TOAST_MS);
    }
  };
  const discard = async (log: Row, count: number) => {
    if (!(await ask({ title: DISCARD_LOG_TITLE, message: discardLogMessage(count, studentName), confirm: DISCARD_LOG_CONFIRM, danger: true }))) return;
    try {
      await props.onDiscard(log);
    } catch (error) {
      console.error('[teacher log] discard failed:', error);
      toast(DISCARD_LOG_FAILED, FAILURE_TOAST_MS);
    }
  };

  return (
    <section className="cv-hub-section cv-log-section" aria-labelledby="cv-teacher-report">
      <div className="cv-log-section-head">
        <h3 id="cv-teacher-report">
          {TEACHER_REPORT} {logs.length > 0 && <span className="cv-muted">{logs.length}</span>}
        </h3>
        {addMenu}
      </div>
      {logs.length === 0 ? (
        <p className="cv-muted">{NO_TEACHER_FORMS}</p>
      ) : (
        <ul className="cv-log-list">
          {newestFirst.map((log) => {
            const id = String(log.id);
            const count = counts.get(id)?.count ?? 0;
            const state = deriveTeacherLogState(log, count);
            const dates = listedLogDateRange(log, counts.get(id));
            const progress = teacherReportProgress(state, count);
            const author = typeof log.authorName === 'string' ? log.authorName : '';
            const behaviors = logBehaviors(log).map((b) => b.name).join(', ');
            const open = () => (state === 'out' || state === 'entering' ? props.onContinue(log) : props.onOpenResults(log));
            const right =
              state === 'out' ? ENTER_RETURNED_FORM : state === 'entering' ? CONTINUE_ENTERING : state === 'finished' ? incidentCountText(count) : NO_INCIDENTS_REPORTED;
            const printed = isPrintedForm(log);
            const noneOffered = canMarkNoneReported(state);
            return (
              <li key={id} className="cv-log-row" data-log-id={id}>
                <button type="button" className="cv-log-row-open cv-log-report-row" aria-label={[dates, progress, author, behaviors, right].filter(Boolean).join(', ')} onClick={open}>
                  <span className="cv-log-row-dates">
                    <strong>{dates}</strong>
                    {progress && <span className="cv-log-row-sub">{progress}</span>}
                  </span>
                  <span className="cv-log-row-who cv-wrap">
                    <span className={state === 'finished' || state === 'none_reported' ? 'cv-link-text' : undefined}>{author}</span>
                    {behaviors && <span className="cv-log-row-sub"> · {behaviors}</span>}
                  </span>
                  <span className={state === 'out' || state === 'entering' ? 'cv-button cv-primary' : 'cv-log-row-status'}>{right}</span>
                </button>
                <div className="cv-log-row-actions">
                  <DropdownMenu.Root>
                    <DropdownMenu.Trigger className="cv-icon-button" aria-label={FORM_ACTIONS}>
                      ⋯
                    </DropdownMenu.Trigger>
                    <MenuContent label={FORM_ACTIONS}>
                      {printed && <MenuItem onSelect={() => props.onReprint(log)}>{REPRINT}</MenuItem>}
                      {noneOffered && <MenuItem onSelect={() => void markNone(log, state)}>{NO_INCIDENTS_REPORTED}</MenuItem>}
                      {(printed || noneOffered) && <DropdownMenu.Separator className="cv-menu-separator" />}
                      <MenuItem danger onSelect={() => void discard(log, count)}>
                        {DISCARD_FORM}
                      </MenuItem>
                    </MenuContent>
                  </DropdownMenu.Root>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {dialog}
    </section>
  );
}
