// The "Convergence" card of the FBA workspace's side rail: whether the
// sessions in view agree on what the behaviour in view serves.
import type { EvidenceAnnotations } from './evidenceAnalysis';
import { ANALYZING_TEXT, CONVERGENCE_HEADING, convergenceView, NO_EVIDENCE_NOTE, rowSentence, type ConvergenceRow } from './convergenceRows';
import './convergence.css';

export interface ConvergenceCardProps {
  evidenceAnnotations: EvidenceAnnotations | null;
  loading: boolean;
  /** The behaviour in view; its rows only. */
  behavior: string | null;
  /** No behaviour has evidence yet: the card shows every row, above the note that says so. */
  noBehaviorEvidence?: boolean;
}

function Row({ row }: { row: ConvergenceRow }) {
  if (row.kind === 'convergent')
    return (
      <li className="cv-convergence-row" aria-label={rowSentence(row)}>
        <span className="cv-convergence-mark" aria-hidden="true">✓</span>
        <span>
          <strong>
            {row.behavior} → {row.functionLabel}
          </strong>{' '}
          was consistent across <span className="cv-convergence-count">{row.counts}</span> sessions.
        </span>
      </li>
    );
  return (
    <li className="cv-convergence-row" aria-label={rowSentence(row)}>
      <span className="cv-convergence-mark cv-convergence-warn" aria-hidden="true">⚠</span>
      <span>
        <strong>{row.behavior}</strong> showed different functions by context:{' '}
        {row.parts.map((part, i) => (
          <span key={i}>
            {i > 0 && ', '}
            <span className="cv-convergence-function">{part.functionLabel}</span> in {part.place}
          </span>
        ))}
        . It may serve multiple functions across contexts.
      </span>
    </li>
  );
}

export function ConvergenceCard({ evidenceAnnotations, loading, behavior, noBehaviorEvidence = false }: ConvergenceCardProps) {
  const view = convergenceView(evidenceAnnotations, loading, noBehaviorEvidence ? null : behavior);
  const note = noBehaviorEvidence ? <p className="cv-muted cv-convergence-note">{NO_EVIDENCE_NOTE}</p> : null;
  if (view.state === 'hidden') return note;
  return (
    <>
      <section className="cv-convergence" aria-labelledby="cv-convergence-heading" aria-busy={view.state === 'loading'}>
        <h3 id="cv-convergence-heading">{CONVERGENCE_HEADING}</h3>
        {view.state === 'loading' ? (
          <p className="cv-convergence-loading" role="status">
            <span className="cv-convergence-pulse" aria-hidden="true" />
            {ANALYZING_TEXT}
          </p>
        ) : (
          <ul className="cv-convergence-rows">
            {view.rows.map((row, i) => (
              <Row key={`${row.kind}:${row.behavior}:${i}`} row={row} />
            ))}
          </ul>
        )}
      </section>
      {note}
    </>
  );
}
