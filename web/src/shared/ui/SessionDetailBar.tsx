// The bar over a session opened from a student's list: the way back to the
// list, the session's date and method, and the pager to the neighbouring
// items of the list it was opened from.
import { useEffect, useRef, type ReactNode } from 'react';
import { MethodBadge } from './MethodBadge';
import { BACK_TO_SESSIONS, NEWER_SESSION, OLDER_SESSION, detailDateLabel, type PagerItem, type PagerState } from '../../domain/results/sessionPager';

export interface SessionDetailBarProps {
  date: unknown;
  method: unknown;
  pager: PagerState | null;
  onBack: () => void;
  onMove: (item: PagerItem, direction: 'newer' | 'older') => void;
  /** The pager button that takes the keyboard when the bar appears (the one that led here). */
  focus?: 'newer' | 'older' | null;
  /** Today, for whether the date shows its year. */
  now?: Date;
  /** In place of the session's date and method badge (a teacher log's date range and badge). */
  dateText?: string;
  badge?: ReactNode;
}

export function SessionDetailBar({ date, method, pager, onBack, onMove, focus, now, dateText, badge }: SessionDetailBarProps) {
  const newer = useRef<HTMLButtonElement>(null);
  const older = useRef<HTMLButtonElement>(null);
  // Paging with the keyboard goes on from the same button; at the end of the list, from the other one.
  useEffect(() => {
    if (!focus) return;
    const [wanted, other] = focus === 'newer' ? [newer.current, older.current] : [older.current, newer.current];
    (wanted && !wanted.disabled ? wanted : other)?.focus();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="cv-results-detail-bar" role="toolbar" aria-label="Session">
      {/* Pressing Back leaves an editor's typed text in place, so the way out writes it. */}
      <button type="button" className="cv-button" title={BACK_TO_SESSIONS} onMouseDown={(e) => e.preventDefault()} onClick={onBack}>
        <span aria-hidden="true">← </span>
        {BACK_TO_SESSIONS}
      </button>
      <span className="cv-results-detail-date">{dateText ?? detailDateLabel(date, now)}</span>
      {badge ?? <MethodBadge method={method} />}
      {pager && (
        <nav className="cv-results-pager" aria-label="Sessions of this list">
          <button
            ref={newer}
            type="button"
            className="cv-button"
            disabled={!pager.newer}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => pager.newer && onMove(pager.newer, 'newer')}
          >
            <span aria-hidden="true">‹ </span>
            {NEWER_SESSION}
          </button>
          <span className="cv-results-pager-position" aria-live="polite">
            {pager.position}
          </span>
          <button
            ref={older}
            type="button"
            className="cv-button"
            disabled={!pager.older}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => pager.older && onMove(pager.older, 'older')}
          >
            {OLDER_SESSION}
            <span aria-hidden="true"> ›</span>
          </button>
        </nav>
      )}
    </div>
  );
}
