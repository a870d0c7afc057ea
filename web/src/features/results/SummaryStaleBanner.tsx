// The banner over an AI summary drafted from data that has since been
// corrected: the figures and claims may no longer match the record.
export const STALE_TITLE = 'Data changed since this summary was generated.';
export const STALE_REASON = ' You corrected coded data, so the figures and claims below may no longer match.';
export const STALE_REMEDY = ' to update the figures and prose before citing or exporting.';

export interface SummaryStaleBannerProps {
  aiEnabled: boolean;
  /** Offered when a draft can run; the banner then carries a Regenerate button. */
  onRegenerate?: () => void;
}

export function SummaryStaleBanner({ aiEnabled, onRegenerate }: SummaryStaleBannerProps) {
  return (
    <div className="cv-summary-stale" role="status">
      <p>
        <strong>{STALE_TITLE}</strong>
        {STALE_REASON} {aiEnabled ? 'Regenerate' : 'Turn on AI'}
        {STALE_REMEDY}
      </p>
      {onRegenerate && (
        <button type="button" className="cv-button" onClick={onRegenerate}>
          Regenerate
        </button>
      )}
    </div>
  );
}
