// The hub's Sessions destination: the student's sessions and teacher logs, and the span of dates they cover.
import type { ReactNode } from 'react';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { MANUAL_ENTRY } from '../../shared/buildFlags';
import { formatShortDate, parseStoredDate } from './rosterLogic';

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

const fullDate = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const shortDate = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** "Mar 4, 2026", "Mar 4–Apr 2, 2026" or "Dec 1, 2025–Jan 5, 2026". */
export function dateSpan(dates: Date[]): string | null {
  if (dates.length === 0) return null;
  const times = dates.map((d) => d.getTime());
  const first = new Date(Math.min(...times));
  const last = new Date(Math.max(...times));
  if (fullDate.format(first) === fullDate.format(last)) return fullDate.format(first);
  if (first.getFullYear() === last.getFullYear()) return `${shortDate.format(first)}–${shortDate.format(last)}, ${first.getFullYear()}`;
  return `${fullDate.format(first)}–${fullDate.format(last)}`;
}

export function phasesSubtitle(interventions: { startDate?: string | null }[]): string | null {
  if (interventions.length === 0) return null;
  const starts = interventions.map((i) => i.startDate).filter((d): d is string => !!d).sort();
  const since = starts.length > 0 ? ` · since ${formatShortDate(starts[0])}` : '';
  return `${plural(interventions.length, 'phase', 'phases')}${since}`;
}

export function SessionsDestination({
  sessions,
  archived,
  errors,
  onRetry,
  onStart,
  onCompare,
  checkouts,
  history,
  byHand,
  logDays,
  logCountText,
  teacherLogs,
}: {
  sessions: SessionRecord[];
  archived: SessionRecord[];
  errors: string[];
  onRetry: () => void;
  onStart: () => void;
  onCompare: () => void;
  checkouts: Row[];
  /** The list of the student's sessions, shown once there is something in it. */
  history: ReactNode;
  /** The ways to enter a session by hand, offered beside the first observation. */
  byHand: ReactNode;
  /** The days the teacher logs cover, which widen the span the student's data covers. */
  logDays: (Date | null)[];
  logCountText: string | null;
  /** The teacher logs' own sections, or nothing while they are off. */
  teacherLogs: ReactNode;
}) {
  const dates = [...[...sessions, ...archived].map((s) => parseStoredDate(s.date)), ...logDays].filter((d): d is Date => d !== null);
  const phrase =
    sessions.length > 0
      ? plural(sessions.length, 'direct session', 'direct sessions')
      : archived.length > 0
        ? 'No active sessions.'
        : 'No sessions recorded.';
  const subtitle = [phrase, logCountText, dateSpan(dates)].filter(Boolean).join(' · ');
  return (
    <section aria-labelledby="cv-sessions">
      <header className="cv-destination-head">
        <h2 id="cv-sessions">Sessions</h2>
        <p className="cv-muted">{subtitle}</p>
        {sessions.length > 0 && (
          <button type="button" className="cv-button cv-compare-open" style={{ margin: '8px 0 16px' }} onClick={onCompare}>
            Compare sessions
          </button>
        )}
      </header>
      {errors.includes('sessions') && (
        <p role="alert" className="cv-alert">
          Unable to load this student’s sessions.{' '}
          <button type="button" className="cv-link" onClick={onRetry}>
            Try again
          </button>
        </p>
      )}
      {errors.includes('archived') && (
        <p role="alert" className="cv-alert">
          Unable to load archived sessions.{' '}
          <button type="button" className="cv-link" onClick={onRetry}>
            Try again
          </button>
        </p>
      )}
      {sessions.length === 0 ? (
        <div className="cv-first">
          <p>
            Record an observation to start collecting data.
            {MANUAL_ENTRY && ' Already have it on paper? Enter it by hand.'}
          </p>
          <div className="cv-dialog-buttons" style={{ justifyContent: 'center' }}>
            <button type="button" className="cv-button cv-primary" onClick={onStart}>
              Start observation
            </button>
            {MANUAL_ENTRY && byHand}
          </div>
        </div>
      ) : null}
      {(sessions.length > 0 || archived.length > 0 || checkouts.some((c) => c.status === 'checked-out' || c.status === 'lost')) && history}
      {teacherLogs}
    </section>
  );
}
