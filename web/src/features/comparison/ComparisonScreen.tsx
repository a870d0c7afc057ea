// A student's sessions side by side: one tab per measure unit with the trend
// of the per-session values over the phases, the session record with its
// phase summaries and differences, the changes between neighbouring phases,
// the values by activity, and the data-only findings text under them all.
import { useEffect, useMemo, useRef, useState } from 'react';
import { COMPARE_WRITEUP } from '../../shared/buildFlags';
import type { Row } from '../../data/runtime';
import { CompareWriteUp, CompareWriteUpEntry } from './CompareWriteUp';
import { conventionalCrossSessionNarrative } from './conventionalNarrative';
import './comparison.css';
import { cachedTabData, prepare, type ViewChoices } from './comparisonTabData';
import { TrendChart } from './TrendChart';
import { ActivitySection, FilterBar, PhaseChanges, RecordTable, TabList } from './ComparisonSections';

export { TAB_LABELS } from './comparisonTabData';

export const NO_TABS_TEXT = 'There are no scored sessions to compare yet. Record interval, frequency, duration, latency or ABC sessions to see them side by side.';

interface Props {
  studentId: string;
  studentName: string;
  /** The student's active sessions, in any order. */
  sessions: readonly Row[];
  onBack: () => void;
  backLabel: string;
  /** Opens a session's record (offered when only one session can be written up). */
  onOpenSession?: (sessionId: string) => void;
}

// What the practitioner chose stays for the student while the app runs, so
// going back to the sessions and opening the comparison again finds it as left.
const remembered = new Map<string, ViewChoices>();
const INITIAL_CHOICES: ViewChoices = { tab: null, behavior: {}, peers: true, durationMeasure: 'pct', direction: 'decrease' };

export default function ComparisonScreen({ studentId, studentName, sessions, onBack, backLabel, onOpenSession }: Props) {
  const [writeUpOpen, setWriteUpOpen] = useState(false);
  const [choices, setChoices] = useState<ViewChoices>(() => remembered.get(studentId) ?? INITIAL_CHOICES);
  useEffect(() => void remembered.set(studentId, choices), [studentId, choices]);
  const prepared = useMemo(() => prepare(sessions), [sessions]);
  const { ordered, tabs } = prepared;
  const tab = tabs.find((t) => t === choices.tab) ?? tabs[0] ?? null;
  const data = useMemo(() => (tab ? cachedTabData(prepared, tab, choices) : null), [prepared, tab, choices]);
  // The findings read every session of every lane: they follow once the tables are on screen.
  const [findings, setFindings] = useState<string | null>(() => prepared.findings.get(studentName) ?? null);
  useEffect(() => {
    const known = prepared.findings.get(studentName);
    if (known !== undefined) {
      setFindings(known);
      return;
    }
    setFindings(null);
    const timer = setTimeout(() => {
      let text: string;
      try {
        text = conventionalCrossSessionNarrative({ studentName, sessions: ordered });
      } catch (error) {
        text = error instanceof Error ? error.message : String(error);
      }
      prepared.findings.set(studentName, text);
      setFindings(text);
    }, 0);
    return () => clearTimeout(timer);
  }, [prepared, ordered, studentName]);
  const choose = (patch: Partial<ViewChoices>) => setChoices((c) => ({ ...c, ...patch }));

  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  // Escape goes back to where the comparison was opened, unless an open menu or dialog takes it.
  const back = useRef(onBack);
  back.current = onBack;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (e.target instanceof Element && e.target.closest('[role="dialog"], [role="alertdialog"], [role="menu"], select, .cv-compare-writeup')) return;
      e.preventDefault();
      back.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <section className="cv-compare" aria-labelledby="cv-compare-title" data-writeup-open={writeUpOpen || undefined}>
      <header className="cv-destination-head cv-compare-head">
        <button type="button" className="cv-button" onClick={onBack}>
          ← {backLabel}
        </button>
        <h2 id="cv-compare-title" ref={heading} tabIndex={-1}>
          Compare sessions
        </h2>
        {data && <p className="cv-muted">{data.record.meta.join(' · ')}</p>}
        {COMPARE_WRITEUP && <CompareWriteUpEntry sessions={ordered} charted={tabs.length > 0} open={writeUpOpen} onOpen={() => setWriteUpOpen(true)} onOpenSession={onOpenSession} />}
      </header>
      {tab === null || data === null ? (
        <p className="cv-muted">{NO_TABS_TEXT}</p>
      ) : (
        <>
          <TabList tabs={tabs} current={tab} onChoose={(t) => choose({ tab: t })} />
          <div role="tabpanel" id={`cv-compare-panel-${tab}`} aria-labelledby={`cv-compare-tab-${tab}`} className="cv-compare-panel">
            <FilterBar data={data} choices={choices} onChoose={choose} />
            <TrendChart data={data} durationMeasure={choices.durationMeasure} />
            <RecordTable table={data.record} />
            <PhaseChanges data={data} direction={choices.direction} />
            <ActivitySection data={data} />
          </div>
        </>
      )}
      <section className="cv-compare-section" aria-labelledby="cv-compare-findings">
        <h3 id="cv-compare-findings">Findings</h3>
        <div className="cv-compare-findings" aria-busy={findings === null}>
          {findings === null ? <p className="cv-muted">Writing the findings…</p> : findings.split(/\n{2,}/).map((p, i) => <p key={i}>{p}</p>)}
        </div>
      </section>
      {COMPARE_WRITEUP && writeUpOpen && (
        <CompareWriteUp
          studentId={studentId}
          studentName={studentName}
          sessions={ordered}
          onClose={() => {
            setWriteUpOpen(false);
            requestAnimationFrame(() => document.querySelector<HTMLElement>('.cv-compare-writeup-open')?.focus());
          }}
        />
      )}
    </section>
  );
}
