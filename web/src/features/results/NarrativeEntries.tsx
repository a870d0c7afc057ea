// The entries of an anecdotal session: the "Observation log" of timed entries
// in the order of their times, then the "General notes" written without a
// time, numbered on across both, each with its tags and its text.
import { narrativeSections, type NarrativeRow } from '../../domain/results/narrativeEntries';
import { minutesSeconds } from '../../domain/results/statistics';

export const NO_ENTRIES_TEXT = 'No entries yet.';

/** `entries`: the session's narrative entries in their read form. */
export function NarrativeEntries({ entries }: { entries: unknown }) {
  const sections = narrativeSections(entries);
  if (sections.length === 0) {
    return (
      <section className="cv-results-region" aria-label="Entries">
        <p className="cv-muted">{NO_ENTRIES_TEXT}</p>
      </section>
    );
  }
  return (
    <>
      {sections.map(({ title, timed, rows }) => (
        <NarrativeTable key={title} title={title} timed={timed} rows={rows} />
      ))}
    </>
  );
}

function NarrativeTable({ title, timed, rows }: { title: string; timed: boolean; rows: NarrativeRow[] }) {
  const tagged = rows.some((r) => r.tags.length > 0);
  return (
    <section className="cv-results-region" aria-label={title}>
      <div className="cv-results-region-head">
        <h2>{title}</h2>
        <span className="cv-results-header-note">{rows.length === 1 ? '1 entry' : `${rows.length} entries`}</span>
      </div>
      <table className="cv-table cv-results-narrative">
        <thead>
          <tr>
            <th scope="col" className="cv-results-narrow">
              #
            </th>
            {timed && (
              <th scope="col" className="cv-results-narrow">
                Time
              </th>
            )}
            {tagged && <th scope="col">Tags</th>}
            <th scope="col">Note</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.key}>
              <td className="cv-results-narrow">{row.number}</td>
              {timed && <td className="cv-results-narrow">{row.elapsed === null ? '' : minutesSeconds(row.elapsed)}</td>}
              {tagged && (
                <td className="cv-results-narrative-tags">
                  {row.tags.map((tag) => (
                    <span key={tag} className="cv-results-tag">
                      {tag}
                    </span>
                  ))}
                </td>
              )}
              <td className="cv-wrap">{row.text}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
