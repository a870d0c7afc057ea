// The review of a rewrite before it replaces the selection: the original with
// what went marked, the refined text with what came marked, and the warnings
// worth a second look. Model text is shown as text content only. Accept has
// the focus, so Enter accepts; Escape (or closing) rejects. A refinement that
// adds or removes numbers opens on its warnings instead: Enter does nothing
// there, and the practitioner moves to Accept to take it.
import * as Dialog from '@radix-ui/react-dialog';
import { useRef } from 'react';
import type { PendingSuggestion } from './editorAiActions';
import { refinementReviewCard, type ReviewPane } from './refinementReview';
import '../settings/settings.css';
import './editorAi.css';

function Pane({ pane }: { pane: ReviewPane }) {
  const Mark = pane.label === 'Original' ? 'del' : 'ins';
  return (
    <section className="cv-refine-pane" aria-label={pane.label}>
      <h3>{pane.label}</h3>
      <p className="cv-refine-text">
        {pane.runs.map((run, i) =>
          run.marked ? (
            <Mark key={i} className={`cv-refine-${Mark}`}>
              {run.text}
            </Mark>
          ) : (
            <span key={i}>{run.text}</span>
          ),
        )}
      </p>
    </section>
  );
}

export interface RefinementReviewDialogProps {
  suggestion: PendingSuggestion | null;
  onAccept: () => void;
  onReject: () => void;
}

export function RefinementReviewDialog({ suggestion, onAccept, onReject }: RefinementReviewDialogProps) {
  const acceptButton = useRef<HTMLButtonElement>(null);
  const warningList = useRef<HTMLUListElement>(null);
  if (!suggestion) return null;
  const card = refinementReviewCard(suggestion.diff);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onReject()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content
          className="cv-confirm cv-refine-review"
          aria-label={card.dialogLabel}
          aria-labelledby={undefined}
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            (card.focused === 'Accept' ? acceptButton.current : warningList.current)?.focus();
          }}
          // Escape rejects here and goes no further: the write-up around the dialog closes on Escape.
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            event.preventDefault();
            onReject();
          }}
        >
          <Dialog.Title className="cv-confirm-title">{card.title}</Dialog.Title>
          <div className="cv-refine-panes">
            <Pane pane={card.original} />
            <Pane pane={card.refined} />
          </div>
          {card.warnings.length > 0 && (
            <ul ref={warningList} tabIndex={-1} className="cv-refine-warnings" aria-label={card.warningsLabel}>
              {card.warnings.map((warning) => (
                <li key={warning.text} className={warning.prominent ? 'cv-refine-warning-prominent' : undefined}>
                  {warning.text}
                </li>
              ))}
            </ul>
          )}
          <div className="cv-confirm-actions">
            <button type="button" className="cv-button" onClick={onReject}>
              Reject
            </button>
            <button ref={acceptButton} type="button" className="cv-button cv-primary" onClick={onAccept}>
              Accept
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
