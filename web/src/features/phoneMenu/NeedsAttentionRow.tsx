// One returned observation waiting in "Needs attention", with its ways out.
import { useToast } from '../../shared/toasts';
import { useAttentionDialogs } from './AttentionDialogs';
import { exportRetainedBundle } from './attentionActions';
import { retryRetainedBundle } from './retainedList';
import { ACTION_TEXTS, type AttentionRow, type RowAction } from './retainedRows';

export function NeedsAttentionRow({ row }: { row: AttentionRow }) {
  const toast = useToast();
  const dialogs = useAttentionDialogs();
  const run: Record<RowAction, () => void> = {
    retry: () => void retryRetainedBundle(row.token),
    attach: () => dialogs?.askAttach(row),
    export: () => void exportRetainedBundle(row.token, (message) => toast(message)),
    discard: () => dialogs?.askDiscard(row),
  };
  const meta = [row.method, row.date].filter(Boolean).join(' · ');
  return (
    <li className="cv-attention-row" aria-label={row.title}>
      <p className="cv-attention-title">
        <span>{row.title}</span>
        {meta && <span className="cv-attention-meta">{meta}</span>}
      </p>
      <p className="cv-attention-reason">{row.reason}</p>
      {row.extra && <p className="cv-attention-extra">{row.extra}</p>}
      {row.actions.length > 0 && (
        <div className="cv-attention-actions">
          {row.actions.map((action) => (
            <button key={action} type="button" className="cv-phone-action" onClick={run[action]}>
              {ACTION_TEXTS[action]}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}
