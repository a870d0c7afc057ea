// The interval record: a raster of scored cells per behaviour (target and
// peer rows), correctable by click or Enter, with its runs and gaps.
import type { SessionRecord } from '../../data/records/session';
import { isPeerInterval } from '../../data/records/methods';
import type { ActivityScope } from './activityScope';
import { CENSORED_MARK, cellLabel, cellState, distributionInfo, gapText, intervalDistribution, rasterHeader, rasterLabel, rasterRowCounts, resultsDescriptor, type CellState } from '../../domain/results/summaries';
import { useRovingMarks } from './roving';
import { Legend } from './ResultsFigureParts';

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

const RASTER_COLUMNS = 30;

/** The next score of a corrected cell: occurred, then did not occur, then not scored. */
export function nextScore(cell: unknown): unknown {
  if (cell === true) return false;
  if (cell === false || cell === 'defaulted_no') return null;
  return true;
}
const CELL = 18;
const STATE_CLASS: Record<CellState, string> = {
  'scored-yes': 'cv-cell-yes',
  'scored-no': 'cv-cell-no',
  'needs-review': 'cv-cell-review',
  unscored: 'cv-cell-none',
  'peer-sampled': 'cv-cell-peer',
  'filtered-out': 'cv-cell-none',
};

export function IntervalRecord({
  onScore,
  session,
  matrix,
  intervalSec,
  sampled,
  peerEveryN,
  infos,
  distribution,
  scope,
  intervalActivityMap,
}: {
  session: SessionRecord;
  matrix: unknown;
  intervalSec: number;
  sampled: boolean;
  peerEveryN: number | null;
  infos: { name: string; index: number; color: string }[];
  distribution: ReturnType<typeof resultsDescriptor>['distribution'];
  onScore?: (interval: number, behavior: number) => void;
  scope: ActivityScope;
  intervalActivityMap: readonly (string | null)[] | null;
}) {
  const rows = list(matrix);
  const header = rasterHeader({ totalIntervals: rows.length, peerEveryN, sampled, filteredIntervals: scope.intervalsInActivity });
  const inActivity = scope.inActivity;
  const info = distributionInfo(session.method);
  return (
    <section className="cv-results-region" aria-label="Interval record">
      <div className="cv-results-region-head">
        <h2>Interval record</h2>
        <span className="cv-results-header-note">{[`${rows.length} intervals of ${intervalSec} s`, ...header].join(' · ')}</span>
      </div>
      <Legend
        items={[
          { label: 'Occurred', fill: 'var(--cv-cell-yes)' },
          { label: 'Did not occur', fill: 'var(--cv-cell-no)' },
          { label: 'Needs review', fill: 'var(--cv-cell-review)' },
          { label: 'Not scored', fill: 'var(--cv-cell-none)' },
          ...(sampled ? [{ label: 'Peer sample', fill: 'var(--cv-cell-peer)' }] : []),
        ]}
      />
      {onScore && <p className="cv-results-note">Click a cell, or press Enter on it, to correct its score: occurred, then did not occur, then not scored.</p>}
      {infos.map((b) => (
        <div key={b.index} className="cv-results-raster">
          <h3 className="cv-wrap">{b.name}</h3>
          <RasterRow matrix={rows} b={b} row="Target" sampled={sampled} peerEveryN={peerEveryN} onScore={onScore} inActivity={inActivity} />
          {sampled && <RasterRow matrix={rows} b={b} row="Peer" sampled={sampled} peerEveryN={peerEveryN} onScore={onScore} inActivity={inActivity} />}
          {distribution && (
            <DistributionLine
              matrix={rows}
              b={b}
              method={session.method}
              intervalSec={intervalSec}
              sampled={sampled}
              peerEveryN={peerEveryN}
              distribution={distribution}
              activity={scope.activity}
              intervalActivityMap={intervalActivityMap}
            />
          )}
        </div>
      ))}
      {info.length > 0 && (
        <details className="cv-results-about">
          <summary>What these measurements mean</summary>
          {info.map((line) => (
            <p key={line}>{line}</p>
          ))}
        </details>
      )}
    </section>
  );
}

function RasterRow({
  matrix,
  b,
  row,
  sampled,
  peerEveryN,
  onScore,
  inActivity,
}: {
  matrix: unknown[];
  b: { name: string; index: number };
  row: 'Target' | 'Peer';
  sampled: boolean;
  peerEveryN: number | null;
  onScore?: (interval: number, behavior: number) => void;
  inActivity: ((interval: number) => boolean) | null;
}) {
  // The peer row holds only the peer intervals; the target row shows them as sampled away.
  const indices = row === 'Peer' ? matrix.map((_, i) => i).filter((i) => isPeerInterval(i, peerEveryN)) : matrix.map((_, i) => i);
  const marks = useRovingMarks(indices.length, RASTER_COLUMNS);
  const counts = rasterRowCounts(matrix, b.index, row === 'Peer' ? 'peer' : 'target', { peerEveryN, sampled, inFilter: inActivity });
  const lines = Math.max(1, Math.ceil(indices.length / RASTER_COLUMNS));
  const left = 44;
  const width = left + RASTER_COLUMNS * CELL + 4;
  const h = lines * CELL + 2;
  return (
    <div className="cv-results-raster-row">
      <span className="cv-results-raster-label">
        {row} <span className="cv-muted">{counts.scored > 0 ? `${counts.occurred} of ${counts.scored} scored` : 'none scored'}</span>
      </span>
      {indices.length === 0 ? (
        <p className="cv-muted">No intervals recorded.</p>
      ) : (
        <svg viewBox={`0 0 ${width} ${h}`} width={width} className="cv-results-raster-svg" role="group" aria-label={`${rasterLabel(b.name, !!onScore)}, ${row.toLowerCase()}`}>
          {Array.from({ length: lines }, (_, line) => (
            <text key={line} x={left - 6} y={line * CELL + CELL - 5} textAnchor="end" className="cv-results-tick" aria-hidden="true">
              {row === 'Peer' ? indices[line * RASTER_COLUMNS] + 1 : line * RASTER_COLUMNS + 1}
            </text>
          ))}
          {indices.map((i, k) => {
            const cell = Array.isArray(matrix[i]) ? (matrix[i] as unknown[])[b.index] : null;
            const state = cellState(cell, { peerSampled: row === 'Target' && sampled && isPeerInterval(i, peerEveryN), filteredOut: inActivity ? !inActivity(i) : false });
            const x = left + (k % RASTER_COLUMNS) * CELL;
            const y = Math.floor(k / RASTER_COLUMNS) * CELL;
            // A sampled-away cell is drawn small, so it never reads as a scored one.
            const inset = state === 'peer-sampled' ? 5 : 1;
            // A cell is scored again by clicking it, or with Enter or Space.
            const editable = onScore && state !== 'peer-sampled' && state !== 'filtered-out';
            const mark = marks.props(k);
            return (
              <rect
                key={i}
                {...mark}
                onKeyDown={(e) => {
                  if (editable && (e.key === 'Enter' || e.key === ' ')) {
                    e.preventDefault();
                    onScore(i, b.index);
                  } else mark.onKeyDown(e);
                }}
                onClick={editable ? () => onScore(i, b.index) : undefined}
                data-editable={editable || undefined}
                x={x + inset}
                y={y + inset}
                width={CELL - 1 - 2 * inset}
                height={CELL - 1 - 2 * inset}
                rx={2}
                className={`cv-cell ${STATE_CLASS[state]}`}
                role="img"
                aria-label={cellLabel(row, b.name, i + 1, state)}
              >
                <title>{cellLabel(row, b.name, i + 1, state)}</title>
              </rect>
            );
          })}
        </svg>
      )}
    </div>
  );
}

function DistributionLine({
  matrix,
  b,
  method,
  intervalSec,
  sampled,
  peerEveryN,
  distribution,
  activity,
  intervalActivityMap,
}: {
  matrix: unknown[];
  b: { name: string; index: number };
  method: unknown;
  intervalSec: number;
  sampled: boolean;
  peerEveryN: number | null;
  distribution: NonNullable<ReturnType<typeof resultsDescriptor>['distribution']>;
  activity: string | null;
  intervalActivityMap: readonly (string | null)[] | null;
}) {
  const d = intervalDistribution(matrix, b.index, method, intervalSec, { peerMode: sampled ? 'sampled' : 'disabled', peerEveryN, activity, intervalActivityMap });
  const runs = distribution.focus === 'runs';
  const avg = runs ? d.averageCompletedRunSec : d.averageCompletedSec;
  const longest = runs ? d.longestRun : d.longest;
  return (
    <p className="cv-results-distribution">
      <span className="cv-results-distribution-title">{distribution.title}</span>
      <span>
        {distribution.average} {avg === null ? '—' : gapText(avg)}
      </span>
      <span>
        {distribution.longest} {longest ? `${longest.censored ? `${CENSORED_MARK} ` : ''}${gapText(longest.durationSec)}` : '—'}
      </span>
    </p>
  );
}
