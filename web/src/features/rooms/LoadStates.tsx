// What a list of the room screens shows before its rows: placeholders while it
// loads, and a failure with a way to try again.
export function PlaceholderRows({ label }: { label: string }) {
  return (
    <div aria-busy="true" aria-label={label}>
      {[0, 1, 2].map((i) => (
        <div key={i} className="cv-placeholder-row" />
      ))}
    </div>
  );
}

export function LoadFailed({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="cv-rooms-state" role="alert">
      <p>{message}</p>
      <button type="button" className="cv-button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
