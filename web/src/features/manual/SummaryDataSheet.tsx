// A saved "Log totals" entry as it opens from the session list: the reported
// totals with their units, the context and when it was entered.
import type { SessionRecord } from '../../data/records/session';
import { methodText, rowDateText } from '../../domain/sessions/history';
import { UNIT_LABELS, type SummaryUnit } from './logTotals';

export const WRITE_UP_UNAVAILABLE = 'Write-up is not available for summary entries';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** "3 per min", "45 %": a total with its unit. */
export function totalText(value: unknown, type: unknown): string {
  const unit = UNIT_LABELS[type as SummaryUnit];
  const shown = typeof value === 'number' && Number.isFinite(value) ? String(value) : '—';
  return unit ? `${shown} ${unit}` : shown;
}

function enteredText(createdAt: unknown): string {
  const raw = text(createdAt);
  if (!raw) return '';
  // The database's own time reads "YYYY-MM-DD HH:MM:SS" in UTC.
  const date = new Date(/^\d{4}-\d{2}-\d{2} \d/.test(raw) ? `${raw.replace(' ', 'T')}Z` : raw);
  return Number.isNaN(date.getTime()) ? raw : date.toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function SummaryDataSheet({ session }: { session: SessionRecord }) {
  const data = isObject(session.summaryData) ? session.summaryData : {};
  const rows = Array.isArray(data.behaviors) ? data.behaviors.filter(isObject) : [];
  const minutes = typeof data.sessionDurationMin === 'number' ? data.sessionDurationMin : typeof session.duration === 'number' ? session.duration / 60 : null;
  const method = session.method === 'MANUAL_SUMMARY' ? '' : methodText(session.method);
  const context = text(session.sessionNotes);
  const entered = enteredText(session.createdAt);
  return (
    <section className="cv-results-region" aria-labelledby="me-summary-title">
      <h2 id="me-summary-title">Summary Data</h2>
      <p className="me-summary-facts">
        <span>{rowDateText(session)}</span>
        <span className="me-badge">Manual</span>
        {method && <span>{method}</span>}
        {text(session.phase) && <span>{text(session.phase)}</span>}
        {minutes !== null && <span>{Math.round(minutes * 100) / 100} min</span>}
      </p>
      <table className="cv-table" aria-labelledby="me-summary-behaviors">
        <caption id="me-summary-behaviors">Behaviors in this entry</caption>
        <thead>
          <tr>
            <th scope="col">Behavior</th>
            <th scope="col">Total</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((b, i) => (
            <tr key={i}>
              <td className="cv-wrap">{text(b.name)}</td>
              <td>{totalText(b.value, b.type)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {context && (
        <>
          <h3>Context</h3>
          <p className="cv-wrap">{context}</p>
        </>
      )}
      {entered && <p className="cv-muted">Entered {entered}</p>}
    </section>
  );
}
