// The agreement of the session on screen with the other observer's session
// of the same code: overall figure and level, the table by behaviour, the
// interval-by-interval grid, and the student's agreement over time.
import { useEffect, useId, useMemo, useState } from 'react';
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import {
  agreementLevel,
  agreementOfPair,
  formatAgreementPercent,
  formatKappa,
  ioaHistory,
  kappaLabel,
  lookUpAgreementPartner,
  type AgreementFigure,
  type IoaHistoryPoint,
  type IoaReport,
} from '../../domain/results/agreement';
import { useRovingMarks } from './roving';

export const IOA_HEADING = 'Interobserver Agreement';
export const IOA_HISTORY_HEADING = 'IOA History';
export const AGREEMENT_TABLE_LABEL = 'Agreement by behavior';
export const AGREEMENT_SCROLL_LABEL = 'Scrollable agreement table';
export const CANNOT_COMPUTE = 'Cannot compute IOA: ';
export const INCOMPLETE_REPORT = 'IOA report data is incomplete.';

/** The table's columns: what each figure is and how it reads. */
export const AGREEMENT_COLUMNS = [
  { key: 'total', heading: 'Total', unit: '%', scale: '0-100', description: 'Overall interval-by-interval agreement between observers' },
  { key: 'scored', heading: 'Scored', unit: '%', scale: '0-100', description: 'Agreement on intervals where at least one observer scored the behavior' },
  { key: 'unscored', heading: 'Unscored', unit: '%', scale: '0-100', description: 'Agreement on intervals where at least one observer did NOT score the behavior' },
  { key: 'kappa', heading: "Cohen's κ", unit: '', scale: '', description: 'Chance-corrected agreement statistic (Landis & Koch scale)' },
] as const;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const isNum = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v);
const countText = (v: unknown) => (isNum(v) ? String(v) : '?');

/** The words beside the overall figure. */
export function overallLevelText(percentage: number | null): string {
  if (percentage === null) return 'No jointly sampled intervals';
  const level = agreementLevel(percentage);
  return level ? `${level} agreement` : 'Unknown';
}

/** "{agreements} / {total} marks" for counts, "intervals" for interval methods. */
export const overallCountText = (report: IoaReport) =>
  `${countText(report.overall.agreements)} / ${countText(report.overall.total)} ${report.method === 'FREQUENCY' ? 'marks' : 'intervals'}`;

/** A report the view can show: an overall figure whose percentage is a number or null. */
const complete = (report: IoaReport | null | undefined): report is IoaReport =>
  !!report && typeof report.overall === 'object' && report.overall !== null && (report.overall.percentage === null || isNum(report.overall.percentage));

export interface AgreementReportProps {
  /** The session on screen: observer 1. */
  session: Row;
  /** The other observer's session with the same code: observer 2. */
  partner: Row;
  /** Chart colour of each behaviour, by position. */
  colors: readonly string[];
  history?: readonly IoaHistoryPoint[] | null;
}

export default function AgreementReport({ session, partner, colors, history }: AgreementReportProps) {
  const pair = useMemo(() => agreementOfPair(session, partner), [session, partner]);
  const headingId = useId();
  let body;
  if (pair.error !== null) body = <p className="cv-alert">{CANNOT_COMPUTE + pair.error}</p>;
  else if (!complete(pair.ioaReport)) body = <p className="cv-alert">{INCOMPLETE_REPORT}</p>;
  else body = <ReportBody report={pair.ioaReport} colors={colors} />;
  return (
    <section className="cv-results-region cv-ioa" aria-labelledby={headingId}>
      <h2 id={headingId}>{IOA_HEADING}</h2>
      {body}
      {history && history.length >= 2 && <HistoryChart points={history} />}
    </section>
  );
}

function ReportBody({ report, colors }: { report: IoaReport; colors: readonly string[] }) {
  const frequency = report.method === 'FREQUENCY';
  const [chosen, setChosen] = useState(0);
  const behavior = report.behaviors[Math.min(chosen, report.behaviors.length - 1)];
  const detail = behavior?.totalIOA?.detail ?? [];
  return (
    <>
      {report.warnings.length > 0 && (
        <div className="cv-ioa-warnings" role="note">
          {report.warnings.map((w) => (
            <p key={w}>{w}</p>
          ))}
        </div>
      )}
      <p className="cv-ioa-overall">
        <span className="cv-ioa-overall-value">{formatAgreementPercent(report.overall.percentage)}</span>
        <span className="cv-ioa-overall-level">{overallLevelText(report.overall.percentage)}</span>
        <span className="cv-ioa-overall-count">{overallCountText(report)}</span>
      </p>
      {report.behaviors.length === 0 ? (
        <p className="cv-muted">{frequency ? 'No marks were logged by both observers.' : 'No intervals were scored by both observers.'}</p>
      ) : (
        // The frame scrolls sideways on a narrow window; it takes the focus so the keyboard can scroll it.
        <div className="cv-ioa-table-frame" role="region" aria-label={AGREEMENT_SCROLL_LABEL} tabIndex={0}>
          <table className="cv-table cv-ioa-table" aria-label={AGREEMENT_TABLE_LABEL}>
            <thead>
              <tr>
                <th scope="col">Behavior</th>
                {AGREEMENT_COLUMNS.map((c) => (
                  <th key={c.key} scope="col" title={c.description}>
                    {c.heading}
                    {c.unit && <span className="cv-ioa-unit"> ({c.unit})</span>}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {report.behaviors.map((b, i) => (
                <tr key={i}>
                  <th scope="row" className="cv-wrap">
                    <span className="cv-ioa-swatch" style={{ background: colors[i] }} aria-hidden="true" />
                    {b.name}
                  </th>
                  <td>{percentCell(b.totalIOA)}</td>
                  <td>{percentCell(b.scoredIOA)}</td>
                  <td>{percentCell(b.unscoredIOA)}</td>
                  <td>{frequency ? '' : <KappaCell kappa={b.kappa} />}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {behavior && detail.length > 0 && (
        <div className="cv-ioa-detail">
          {report.behaviors.length > 1 && (
            <div role="tablist" aria-label="Behavior" className="cv-results-switch">
              {report.behaviors.map((b, i) => (
                <button key={i} type="button" role="tab" aria-selected={b === behavior} tabIndex={b === behavior ? 0 : -1} onClick={() => setChosen(i)} onKeyDown={(e) => tabKeys(e, i, report.behaviors.length, setChosen)}>
                  {b.name}
                </button>
              ))}
            </div>
          )}
          <h3>Interval Agreement: {behavior.name}</h3>
          <IntervalGrid key={behavior.name + chosen} name={behavior.name} detail={detail} />
        </div>
      )}
    </>
  );
}

/** Left and right walk the behaviour tabs, choosing as they go. */
function tabKeys(e: React.KeyboardEvent<HTMLButtonElement>, i: number, count: number, choose: (i: number) => void) {
  const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
  if (!step) return;
  e.preventDefault();
  const next = (i + step + count) % count;
  choose(next);
  (e.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.focus();
}

/** A figure that was never computed leaves its cell blank; one with nothing compared shows a dash. */
const percentCell = (f: AgreementFigure | null) => (f ? formatAgreementPercent(f.percentage) : '');

function KappaCell({ kappa }: { kappa: number | null }) {
  const label = kappaLabel(kappa);
  return (
    <span className="cv-ioa-kappa">
      <span>{formatKappa(kappa)}</span>
      {label && <span className="cv-ioa-kappa-label">{label}</span>}
    </span>
  );
}

const GRID_COLUMNS = 30;
const SQUARE = 18;

function IntervalGrid({ name, detail }: { name: string; detail: NonNullable<AgreementFigure['detail']> }) {
  const marks = useRovingMarks(detail.length, GRID_COLUMNS);
  const columns = Math.min(GRID_COLUMNS, detail.length);
  const lines = Math.ceil(detail.length / GRID_COLUMNS);
  const width = columns * SQUARE;
  const shown = detail[Math.min(marks.active, detail.length - 1)];
  return (
    <>
      <svg viewBox={`0 0 ${width} ${lines * SQUARE}`} width={width} className="cv-ioa-grid" role="group" aria-label={`Interval agreement grid for ${name}`}>
        {detail.map((pair, k) => {
          const x = (k % GRID_COLUMNS) * SQUARE;
          const y = Math.floor(k / GRID_COLUMNS) * SQUARE;
          return (
            <g key={k} {...marks.props(k)} className="cv-ioa-square" role="img" aria-label={`Interval ${k + 1}: ${pair.agree ? 'Agreement' : 'Disagreement'}`}>
              <title>{intervalTitle(k, pair)}</title>
              <rect x={x + 1} y={y + 1} width={SQUARE - 2} height={SQUARE - 2} rx={2} className={pair.agree ? 'cv-ioa-agree' : 'cv-ioa-disagree'} />
              <text x={x + SQUARE / 2} y={y + SQUARE / 2 + 4} textAnchor="middle" aria-hidden="true">
                {pair.agree ? '✓' : '✗'}
              </text>
            </g>
          );
        })}
      </svg>
      {/* The square the keyboard is on, in words, for those who cannot hover for its tooltip. */}
      <p className="cv-results-detail" aria-hidden="true">
        {intervalTitle(Math.min(marks.active, detail.length - 1), shown)}
      </p>
    </>
  );
}

const intervalTitle = (k: number, pair: { obs1: boolean; obs2: boolean }) => `Interval ${k + 1}: Obs1=${pair.obs1}, Obs2=${pair.obs2}`;

function shortDate(date: string): string {
  const day = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (day) return `${MONTHS[Number(day[2]) - 1]} ${Number(day[3])}`;
  const when = new Date(date);
  return Number.isNaN(when.getTime()) ? date : `${MONTHS[when.getMonth()]} ${when.getDate()}`;
}

function HistoryChart({ points }: { points: readonly IoaHistoryPoint[] }) {
  return (
    <div className="cv-ioa-history">
      <h3>{IOA_HISTORY_HEADING}</h3>
      <ol className="cv-ioa-history-rows">
        {points.map((p) => {
          const pct = Math.max(0, Math.min(100, p.percentage));
          const text = `${Math.round(p.percentage)}%${p.level ? ` ${p.level}` : ''}`;
          return (
            <li key={p.sessionCode} className="cv-ioa-history-row" aria-label={`${shortDate(p.date)}: ${text}`}>
              <span className="cv-ioa-history-date" aria-hidden="true">{shortDate(p.date)}</span>
              <span className="cv-ioa-history-bar" aria-hidden="true">
                <span className={p.percentage >= 80 ? 'cv-ioa-history-fill cv-ioa-good' : 'cv-ioa-history-fill cv-ioa-low'} style={{ width: `${pct}%` }} />
              </span>
              <span className="cv-ioa-history-value" aria-hidden="true">{text}</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

export interface AgreementSources {
  sessions: Parameters<typeof lookUpAgreementPartner>[1];
  studentSessions: (studentId: string) => Promise<Row[]>;
}

const storageSources: AgreementSources = {
  sessions: storage.sessions,
  studentSessions: async (studentId) => (await storage.students.sessions(studentId)) as Row[],
};

/**
 * The partner and the student's agreement history for the session on
 * screen. A partner handed in (by the save of a just-recorded session) is
 * used as it is; otherwise the stored sessions are searched for the code.
 */
export function useAgreementPartner(
  session: Row,
  { given, enabled, sources = storageSources }: { given?: Row | null; enabled: boolean; sources?: AgreementSources },
): { partner: Row | null; history: IoaHistoryPoint[] | null } {
  const [found, setFound] = useState<{ for: Row; partner: Row | null; history: IoaHistoryPoint[] | null } | null>(null);
  useEffect(() => {
    if (!enabled || !isText(session.sessionCode) || session.sessionCode === '') return;
    let live = true;
    (async () => {
      const partner = given !== undefined ? given : await lookUpAgreementPartner(session, sources.sessions);
      if (!live) return;
      setFound({ for: session, partner, history: null });
      if (!partner || !isText(session.studentId)) return;
      try {
        const history = await ioaHistory(await sources.studentSessions(session.studentId), sources.sessions);
        if (live) setFound({ for: session, partner, history });
      } catch (error) {
        console.error('Failed to load the IOA history:', error);
      }
    })();
    return () => {
      live = false;
    };
  }, [session, given, enabled, sources]);
  return found && found.for === session ? { partner: found.partner, history: found.history } : { partner: null, history: null };
}
