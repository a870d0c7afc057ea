// The session's summary written from its recorded data: the observation line,
// then the findings (without the sentence on how the student was observed,
// which the line already says). "Use in write-up" puts the findings, with
// that sentence, into the session's write-up.
import { useId } from 'react';

export const SESSION_SUMMARY_TITLE = 'Session summary';
export const USE_IN_WRITE_UP = 'Use in write-up';

export interface SessionSummaryCardProps {
  /** The one-sentence observation line. */
  opener: string;
  /** The findings as the card shows them. */
  cardText: string;
  /** Opens the write-up with the findings put in; left out, the card only shows them. */
  onUseInWriteUp?: () => void;
}

export function SessionSummaryCard({ opener, cardText, onUseInWriteUp }: SessionSummaryCardProps) {
  const headingId = useId();
  return (
    <section className="cv-results-region cv-results-session-summary" aria-labelledby={headingId}>
      <div className="cv-results-region-head">
        <h2 id={headingId}>{SESSION_SUMMARY_TITLE}</h2>
        {onUseInWriteUp && (
          <button type="button" className="cv-button" onClick={onUseInWriteUp}>
            {USE_IN_WRITE_UP}
          </button>
        )}
      </div>
      <p className="cv-results-session-summary-text">{[opener, cardText].filter((t) => t.trim() !== '').join(' ')}</p>
    </section>
  );
}
