// A session's method as a small badge: the method's mark and badge label in
// the method's colour. A method the registry does not know gets no badge.
import type { ReactNode } from 'react';
import { findMethod, methodColor, type MethodId } from '../../data/records/methods';

// One mark per method, drawn on a 16 × 16 grid in the badge's colour.
const MARKS: Record<MethodId, ReactNode> = {
  WHOLE_INTERVAL: <rect x="2" y="5" width="12" height="6" rx="1" fill="currentColor" />,
  PARTIAL_INTERVAL: (
    <>
      <rect x="2" y="5" width="12" height="6" rx="1" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect x="4" y="5" width="4" height="6" fill="currentColor" />
    </>
  ),
  MOMENTARY_TIME: (
    <>
      <rect x="2" y="5" width="12" height="6" rx="1" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <circle cx="14" cy="8" r="2.2" fill="currentColor" />
    </>
  ),
  FREQUENCY: <path d="M3 3v10M6.5 3v10M10 3v10M13.5 3v10M1.5 10.5l13-5" stroke="currentColor" strokeWidth="1.5" fill="none" />,
  ABC: <path d="M2 8h3M6 8h4M11 8h3M4 6l2 2-2 2M9 6l2 2-2 2" stroke="currentColor" strokeWidth="1.5" fill="none" />,
  ANECDOTAL: <path d="M3 4h10M3 8h10M3 12h6" stroke="currentColor" strokeWidth="1.5" fill="none" />,
  DURATION: (
    <>
      <circle cx="8" cy="9" r="5.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M8 9V6M6.5 2h3" stroke="currentColor" strokeWidth="1.5" fill="none" />
    </>
  ),
  LATENCY: <path d="M2 12h5V4h2v8h5M11 10l2 2-2 2" stroke="currentColor" strokeWidth="1.5" fill="none" />,
  CLASSROOM: (
    <>
      <rect x="2" y="3" width="12" height="8" rx="1" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M5 14h6" stroke="currentColor" strokeWidth="1.5" />
    </>
  ),
};

export function MethodBadge({ method }: { method: unknown }) {
  const found = findMethod(method);
  if (!found) return null;
  return (
    <span className="cv-method-badge" style={{ color: methodColor(method) }}>
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        {MARKS[found.id]}
      </svg>
      {found.badgeLabel}
    </span>
  );
}
