// The line under the ABC entries table that tallies the function readings of
// the entries in view, and the small "i" buttons that explain the function
// coding. The counts come from `functionCounts`; this only shows them.
import { useEffect, useId, useRef, useState } from 'react';
import type { FunctionCounts } from './coding';
import './abcEntries.css';

export const FUNCTION_COUNTS_INFO = { label: 'About function counts', tip: 'An event can count toward more than one category.' } as const;
export const FUNCTION_CODING_INFO = { label: 'About function coding', tip: 'Categories derived from the consequence tags recorded for each event.' } as const;

export interface InfoButtonProps {
  /** The button's accessible name, e.g. "About function counts". */
  label: string;
  tip: string;
  className?: string;
}

/** An "i" button that shows a short explanation beside it until pressed again or Escape. */
export function InfoButton({ label, tip, className }: InfoButtonProps) {
  const [open, setOpen] = useState(false);
  const tipId = useId();
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  return (
    <span className={`cv-abc-info${className ? ` ${className}` : ''}`}>
      <button
        ref={button}
        type="button"
        className="cv-abc-info__button"
        aria-label={label}
        aria-expanded={open}
        aria-controls={open ? tipId : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        i
      </button>
      {open && (
        <span id={tipId} role="note" className="cv-abc-info__tip">
          {tip}
        </span>
      )}
    </span>
  );
}

/** The "Function" column heading with its explanation. */
export function FunctionColumnHeading() {
  return (
    <span className="cv-abc-function-heading">
      Function <InfoButton {...FUNCTION_CODING_INFO} />
    </span>
  );
}

export interface FunctionCountLineProps {
  /** The number of entries in view. */
  entryCount: number;
  counts: FunctionCounts;
  className?: string;
}

/** Shown only when some count is above 0; otherwise renders nothing. */
export function FunctionCountLine({ entryCount, counts, className }: FunctionCountLineProps) {
  const anyFunction = counts.functions.some((f) => f.count > 0);
  if (!anyFunction && counts.uncategorized === 0 && counts.notRecorded === 0) return null;
  return (
    <div className={`cv-abc-count-line${className ? ` ${className}` : ''}`}>
      <span className="cv-abc-count-line__across">Across {entryCount} entries</span>
      <span role="group" aria-label="Function coding tally" className="cv-abc-count-line__tally">
        {counts.functions
          .filter((f) => f.count > 0)
          .map((f) => (
            <span key={f.fn} className="cv-abc-count-line__fn">
              {f.word} <strong>{f.count}</strong>
            </span>
          ))}
        {counts.uncategorized > 0 && (
          <span className="cv-abc-chip cv-abc-chip--warn">
            Uncategorized tags <strong>{counts.uncategorized}</strong>
          </span>
        )}
        {counts.notRecorded > 0 && (
          <span className="cv-abc-chip cv-abc-chip--warn">
            No consequence tags <strong>{counts.notRecorded}</strong>
          </span>
        )}
      </span>
      {anyFunction && <InfoButton {...FUNCTION_COUNTS_INFO} />}
    </div>
  );
}
