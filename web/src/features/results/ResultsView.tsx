// The results of one session: its summary blocks, the target-versus-peer
// chart, behaviour by activity, the interval record with its runs and gaps,
// and the event record of a frequency session. Everything shown is computed
// by the results modules; this screen only lays it out, in SVG where it is a
// chart, with every figure reachable by keyboard.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { IOA_ENABLED } from '../../shared/buildFlags';
import { useNativeMenuExport } from '../../shared/nativeMenu';
import { isObject, isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { intervalActivities } from '../../domain/recording/intervalActivity';
import { cumulativeCounts } from '../../data/records/frequencyCounting';
import { findMethod, isPeerInterval } from '../../data/records/methods';
import { methodText, rowDateText, settingLabel } from '../../domain/sessions/history';
import { buildSessionResults, type SessionResults } from '../../domain/results/resultsRecord';
import { activityAt, frequencyWindow, minutesSeconds, peerReport, type PeerMode, type StatsTriple } from '../../domain/results/statistics';
import {
  behaviorByActivity,
  behaviorComparison,
  blockAccessibleLabel,
  CENSORED_MARK,
  cellLabel,
  cellState,
  comparisonRegionTitle,
  definitionButtonLabel,
  distributionInfo,
  DURATION_INFO_LABEL,
  frequencyGaps,
  gapText,
  intervalDistribution,
  rasterHeader,
  rasterLabel,
  rasterRowCounts,
  resultsDescriptor,
  summaryBlocks,
  SUMMARY_REGION_LABEL,
  SUMMARY_TITLE,
  type ActivityView,
  type CellState,
  type ComparisonChart,
  type SummaryBlock,
  type SummaryResult,
} from '../../domain/results/summaries';
import { MenuContent, MenuItem } from '../../shared/ui/ui';
import { ShareSessionsDialog } from '../sharing';
import { useSessionExports } from '../documents';
import { ActivityTimeline } from './ActivityTimeline';
import { DurationEpisodes, LatencyTrials } from './EntryEditors';
import { NarrativeEntries } from './NarrativeEntries';
import { SessionSummaryPanel } from './SessionSummaryPanel';
import { summaryDraftSource } from './summaryDraftSource';
import { useSessionSummaryDraft } from './summaryDraft/useSessionSummaryDraft';
import { summaryOpener } from '../../domain/results/findings/writeUpEvidence';
import { writeUpPreviewOf } from '../writeup';
import { writeUpContextOf } from '../writeup';
import { SessionTimes } from './SessionTimes';
import { ContextNotes, REMOVE_PEER_ITEM, SettingTeacher, usePeerRemoval } from './SessionDetails';
import AgreementReport, { useAgreementPartner } from './AgreementReport';
import { useRovingMarks } from './roving';
import { eventMarks, latestEventTime, type EditLane, type EventListChange } from '../../domain/results/frequencyEdits';
import { EventControls, EventEditLayer, OccurrenceButtons, useEventEditor, type EventGeometry } from './EventRecordEditor';
import { useMeasuredElementWidth, useViewChoices } from '../../shared/ui/ResultsViewControls';
import { activityScope, type ActivityScope } from './activityScope';
import { abcOverlapNote, AbcResultsSection, type AbcTableEntry } from '../abc';
import { SummaryDataSheet, WRITE_UP_UNAVAILABLE } from '../manual';
import { ResultsTourAutoStart, TourCloser, useStartTour } from '../onboarding';
import { BEHAVIOR_PALETTE as PALETTE, coloredBehaviors } from '../../domain/results/behaviorColors';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import './results.css';

export { behaviorColor, coloredBehaviors } from '../../domain/results/behaviorColors';
export type { ResultsEdits } from '../../domain/results/resultsEdits';

export interface ResultsViewProps {
  session: SessionRecord;
  sessionId: string | null;
  saveError: boolean;
  onBack: () => void;
  edits?: ResultsEdits;
  /**
   * The other observer's session with the same agreement code, when the
   * caller has already found it (null: it looked and there is none); left
   * out, the screen looks it up itself.
   */
  pairedSession?: SessionRecord | null;
  /** The bar of a session opened from a list (back, date, method, pager); it takes the place of the plain Back button. */
  detailBar?: ReactNode;
  /** Opens the session's write-up, with a text to put into it when one is given; left out, the screen offers none. */
  onOpenWriteUp?: (insert?: string) => void;
}

export const SHOW_TOUR_ITEM = 'Show tour';

export const SAVE_ERROR_TEXT = 'Warning: This session failed to save. Please export your data before leaving this screen.';

const TARGET_FILL = 'var(--cv-results-target)';
const PEER_FILL = 'var(--cv-results-peer)';

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export default function ResultsView({ session, sessionId, saveError, onBack, edits, pairedSession, detailBar, onOpenWriteUp }: ResultsViewProps) {
  const built = useMemo(() => {
    try {
      return { results: buildResults(session), error: null };
    } catch (error) {
      return { results: null, error: error instanceof Error ? error.message : String(error) };
    }
  }, [session]);
  const agreement = useAgreementPartner(session, { given: pairedSession, enabled: IOA_ENABLED });
  const headingId = useId();
  const [sharing, setSharing] = useState(false);
  const exports = useSessionExports(session, 'Results');
  // File › Export Report… opens the same report workspace while this screen shows, and not again while it is open.
  useNativeMenuExport(built.results && !exports.workspaceOpen ? exports.openWorkspace : null);
  // What travels is the session as shown here, without whose record it is on this computer.
  const shared = useMemo(() => {
    const { studentId: _studentId, teacher: _teacher, ...rest } = session;
    return [rest as SessionRecord];
  }, [session]);
  const name = isText(session.studentName) && session.studentName.trim() ? session.studentName.trim() : 'Unknown student';
  const setting = session.sessionKind === 'manual-summary' ? settingLabel(session) : isText(session.context) ? session.context.trim() : '';
  // A recorded session's length stands once, in minutes beside its times.
  const facts = [methodText(session.method), rowDateText(session), setting].filter((x): x is string => !!x);

  // While a trim is worked out and saved the screen takes no input.
  const [busy, setBusy] = useState(false);
  const peerRemoval = usePeerRemoval(session, edits);
  // The tour walks through the flow diagram and the function review, which only ABC results have.
  const toured = session.method === 'ABC' && built.results?.sessionKind === 'recorded';
  const startTour = useStartTour();
  // The view controls turn compact when the results area, not the window, is narrow.
  const area = useRef<HTMLElement>(null);
  // Null until measured, before the first paint: the recorded results, the
  // long part of the screen, are laid out once, at the width they show at.
  const areaWidth = useMeasuredElementWidth(area);
  return (
    <section ref={area} className="cv-results" aria-labelledby={headingId} data-session-id={sessionId ?? undefined} aria-busy={busy || undefined} inert={busy || undefined}>
      {detailBar}
      <header className="cv-results-head" data-under-bar={detailBar ? true : undefined}>
        {/* Pressing Back leaves an editor's typed text in place, so the way out writes it. */}
        {!detailBar && (
          <button type="button" className="cv-button" onMouseDown={(e) => e.preventDefault()} onClick={onBack}>
            ← Back
          </button>
        )}
        <div>
          <h1 id={headingId} className="cv-wrap">
            Results · {name}
          </h1>
          <p className="cv-results-facts">{facts.join(' · ')}</p>
          {built.results?.sessionKind === 'recorded' && <SessionTimes session={session} edits={edits} onBusy={setBusy} />}
          <div className="cv-results-details">
            <SettingTeacher session={session} edits={edits} />
            <ContextNotes session={session} edits={edits} />
          </div>
        </div>
        {(peerRemoval.available || toured) && (
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="cv-button cv-results-more">More ▾</DropdownMenu.Trigger>
            <MenuContent>
              {toured && <MenuItem onSelect={() => void startTour()}>{SHOW_TOUR_ITEM}</MenuItem>}
              {peerRemoval.available && (
                <MenuItem danger onSelect={() => void peerRemoval.remove()}>
                  {REMOVE_PEER_ITEM}
                </MenuItem>
              )}
            </MenuContent>
          </DropdownMenu.Root>
        )}
        {onOpenWriteUp && built.results?.sessionKind === 'recorded' && (
          <button type="button" className="cv-button" data-tour="tour-compose" onClick={() => onOpenWriteUp()}>
            Open write-up
          </button>
        )}
        {onOpenWriteUp && built.results?.sessionKind === 'manual-summary' && (
          <button type="button" className="cv-button" disabled title={WRITE_UP_UNAVAILABLE} aria-description={WRITE_UP_UNAVAILABLE}>
            Open write-up
          </button>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button cv-results-export" data-tour="tour-export">
            Export ▾
          </DropdownMenu.Trigger>
          <MenuContent>
            {built.results && <MenuItem onSelect={exports.openWorkspace}>Document…</MenuItem>}
            {built.results && <MenuItem onSelect={() => void exports.exportCsv()}>CSV</MenuItem>}
            {built.results && <MenuItem onSelect={() => void exports.exportSpreadsheet()}>Excel</MenuItem>}
            {built.results && <DropdownMenu.Separator className="cv-menu-separator" />}
            <MenuItem onSelect={() => setSharing(true)}>Share</MenuItem>
          </MenuContent>
        </DropdownMenu.Root>
      </header>
      {exports.element}
      <ShareSessionsDialog open={sharing} sessions={shared} studentName={isText(session.studentName) ? session.studentName : ''} withoutSource onClose={() => setSharing(false)} />
      {saveError && (
        <p role="alert" className="cv-results-save-error">
          {SAVE_ERROR_TEXT}
        </p>
      )}
      {peerRemoval.notice}
      {peerRemoval.dialog}
      {built.error !== null ? (
        <p role="alert" className="cv-alert">
          These results can’t be shown: {built.error}
        </p>
      ) : built.results?.sessionKind === 'manual-summary' ? (
        <SummaryDataSheet session={session} />
      ) : (
        built.results &&
        areaWidth !== null && (
          <RecordedResults
            session={session}
            sessionId={sessionId}
            results={built.results}
            edits={edits}
            areaWidth={areaWidth}
            // A finished write-up is read-only: nothing can be put into it.
            onUseInWriteUp={onOpenWriteUp && session.writeUpStatus !== 'complete' ? (text) => onOpenWriteUp(text) : undefined}
            onOpenWriteUp={onOpenWriteUp ? () => onOpenWriteUp() : undefined}
          />
        )
      )}
      {built.results?.sessionKind === 'recorded' && agreement.partner && (
        <AgreementReport session={session} partner={agreement.partner} colors={behaviorColors(session.behaviors)} history={agreement.history} />
      )}
      {toured && <ResultsTourAutoStart />}
      <TourCloser />
    </section>
  );
}

/** Each behaviour's chart colour by its position in the session. */
function behaviorColors(behaviors: unknown): string[] {
  const colors: string[] = [];
  for (const b of coloredBehaviors(behaviors)) colors[b.index] = b.color;
  return colors;
}

function buildResults(session: SessionRecord): SessionResults {
  const first = buildSessionResults(session, { studentName: isText(session.studentName) ? session.studentName : null });
  if (first.sessionKind !== 'recorded' || !findMethod(session.method)?.scoresPercentOfIntervals) return first;
  // Interval sessions need each interval's activity for their breakdown by activity.
  const config = first.config as Row;
  const map = intervalActivities(session.activityLog, session.method, list(first.sessionData).length, Number(config.intervalSec));
  return buildSessionResults(session, { studentName: isText(session.studentName) ? session.studentName : null, intervalActivityMap: map });
}

// Manual summaries

// Recorded sessions

function RecordedResults({
  session,
  sessionId,
  results,
  edits,
  areaWidth,
  onUseInWriteUp,
  onOpenWriteUp,
}: {
  session: SessionRecord;
  sessionId: string | null;
  results: SessionResults;
  edits?: ResultsEdits;
  areaWidth: number;
  onUseInWriteUp?: (text: string) => void;
  onOpenWriteUp?: () => void;
}) {
  const method = findMethod(session.method);
  const config = results.config as Row;
  const mode = results.peerStatus as PeerMode;
  const intervalSec = Number(config.intervalSec) || 15;
  const observed = Number(config.duration) || 0;
  const frequency = method?.id === 'FREQUENCY';
  const anecdotal = method?.id === 'ANECDOTAL';
  const hasEvents = frequency && Array.isArray(results.frequencyEvents);
  const windowSec = frequency ? (frequencyWindow(session) ?? 0) : observed;
  const descriptor = resultsDescriptor(session.method);
  const allInfos = useMemo(() => coloredBehaviors(session.behaviors), [session.behaviors]);
  const intervalMap = useMemo(
    () => (method?.scoresPercentOfIntervals ? intervalActivities(session.activityLog, session.method, list(results.sessionData).length, intervalSec) : null),
    [results], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // What the view controls let through: the shown behaviours and the chosen activity.
  const choices = useViewChoices(session, list(results.abcEntries), allInfos, areaWidth);
  const { activity, visibleNames } = choices;
  const infos = choices.visibleInfos;
  const scope = useMemo(
    () => activityScope({ session, results, intervalActivityMap: intervalMap, windowSec, mode, intervalSec }, activity),
    [results, activity], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const allStats = scope.triple?.allStats ?? null;
  const targetStats = scope.triple?.targetStats ?? null;
  const peerStats = scope.triple?.peerStats ?? null;
  const events = scope.frequencyEvents;
  const gapScope = { activity, activityLog: session.activityLog };
  // An episode or trial is in view when its behaviour is shown (one of no listed behaviour always is)
  // and it began in the chosen activity.
  const hiddenNames = allInfos.filter((b) => !visibleNames.includes(b.name)).map((b) => b.name);
  const entryInView = (entry: Row, start: 'startElapsed' | 'promptElapsed') =>
    !hiddenNames.includes(String(entry.behaviorName ?? '')) && (activity === null || (typeof entry[start] === 'number' && activityAt(session.activityLog, entry[start]) === activity));

  const summary: SummaryResult = useMemo(() => {
    const gaps = hasEvents ? allInfos.map((b) => frequencyGaps(results.frequencyEvents, b.index, windowSec, gapScope).averageCompletedSec) : undefined;
    const averageGapSec: (number | null)[] = [];
    if (gaps) allInfos.forEach((b, i) => (averageGapSec[b.index] = gaps[i]));
    const full = summaryBlocks({
      method: session.method,
      behaviors: session.behaviors,
      stats: targetStats ?? allStats,
      peerStats,
      durationStats: scope.durationStats,
      latencyEntries: scope.latencyEntries,
      abcEntries: scope.abcEntries,
      activity: choices.activityLabel,
      observedSec: observed,
      activitySec: scope.activitySec,
      averageGapSec: gaps ? averageGapSec : undefined,
    });
    // Blocks are worked out over every behaviour (a latency note counts trials of all of them); only the shown ones are laid out.
    return { ...full, blocks: full.blocks.filter((b) => visibleNames.includes(b.name)) };
  }, [results, scope, visibleNames.join('\u0000')]); // eslint-disable-line react-hooks/exhaustive-deps

  const withheldNote = useMemo(() => {
    if (!allStats || mode === 'disabled') return null;
    return peerReport({ allStats, targetStats, peerStats } as StatsTriple, choices.shownBehaviors, mode).note;
  }, [scope, visibleNames.join('\u0000')]); // eslint-disable-line react-hooks/exhaustive-deps

  const comparison = useMemo(
    () =>
      allStats && (method?.usesIntervalGrid || hasEvents)
        ? behaviorComparison({ studentName: config.studentName, method: session.method, behaviors: choices.shownBehaviors, peerMode: mode }, targetStats, peerStats, allStats, mode !== 'disabled')
        : null,
    [scope, visibleNames.join('\u0000')], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const activityView = useMemo(
    () =>
      behaviorByActivity({
        method: session.method,
        behaviors: session.behaviors,
        activityLog: session.activityLog,
        data: results.sessionData,
        intervalSec,
        intervalActivityMap: intervalMap,
        peerMode: mode,
        peerEveryN: typeof config.peerEveryN === 'number' ? config.peerEveryN : null,
        durationEntries: results.durationEntries,
        latencyEntries: results.latencyEntries,
        frequencyEvents: results.frequencyEvents,
        windowSec,
        visible: visibleNames,
      }),
    [results, visibleNames.join('\u0000')], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const activityDisplay = (results.activityBreakdownByBehavior as Record<string, { activity: string; value: string; valueDetail: string }[]> | null) ?? null;
  const showActivity = activityView !== null && activityView.series.length > 0 && activityView.activities.length > 0;
  const [view, setView] = useState<'behavior' | 'activity'>('behavior');

  const comparisonTitle = comparison
    ? comparisonRegionTitle(frequency ? comparison.title : (descriptor.label ?? comparison.title), comparison.targetLabel, comparison.comparing)
    : '';

  const narrative = useMemo(() => sessionSummaryTexts(results, session), [results, session]);
  const writeUpPreview = useMemo(() => writeUpPreviewOf(session as Row), [session]);
  const draftSource = useMemo(() => summaryDraftSource(results), [results]);
  const draft = useSessionSummaryDraft({
    sessionId,
    studentId: isText(session.studentId) ? session.studentId : null,
    studentName: isText(session.studentName) ? session.studentName : null,
    fingerprint: draftSource.fingerprint,
    sessionExists: edits && (() => edits.readSavedRow().then((row) => row !== null)),
    offered: draftSource.offered,
    context: draftSource.context,
    save: edits && ((patch) => edits.saveUpdateOrThrow({ ...patch })),
    // The screen already holds the stored session: the summary saved with it is shown as it is.
    loadSaved: () => Promise.resolve(session as Row),
  });

  return (
    <div className="cv-results-body">
      {(narrative || draft.canDraftAISummary || draft.aiSummary) && (
        <SessionSummaryPanel
          opener={narrative?.opener ?? ''}
          dataText={narrative?.cardText || null}
          draft={draft}
          onUseInWriteUp={onUseInWriteUp}
          onUseDataInWriteUp={onUseInWriteUp && narrative ? () => onUseInWriteUp(narrative.text) : undefined}
          // The caption speaks of coded intervals only where the session has them.
          codedIntervals={method?.usesIntervalGrid === true && list(results.sessionData).length > 0}
          writeUp={writeUpPreview}
          onOpenWriteUp={onOpenWriteUp}
        />
      )}
      {choices.controls}
      {/* An anecdotal session records no behaviours to sum up: its entries are what it holds. */}
      {!anecdotal && (
        <SummaryRegion
          summary={summary}
          notes={[...summary.notes, ...(withheldNote ? [withheldNote] : []), ...(method?.id === 'ABC' ? overlapNotes(choices.abcEntries) : [])]}
          infos={allInfos}
          outlined={method?.id === 'ABC' ? choices.abcBehavior : null}
        />
      )}

      <ActivityTimeline session={session} lengthSec={observed} intervalSec={method?.usesIntervalGrid ? intervalSec : null} edits={edits} />

      {anecdotal && <NarrativeEntries entries={results.narrativeEntries} />}

      {method?.id === 'ABC' && (
        <AbcResultsSection session={session} sessionId={sessionId} behaviors={allInfos} entries={choices.abcEntries as AbcTableEntry[]} activeBehavior={choices.abcBehavior} edits={edits} />
      )}

      {(comparison || showActivity) && (
        <section className="cv-results-region" aria-label={comparison && view === 'behavior' ? comparisonTitle : (activityView?.title ?? '')}>
          <div className="cv-results-region-head">
            <h2>{comparison && (view === 'behavior' || !showActivity) ? comparisonTitle : activityView?.title}</h2>
            {comparison && showActivity && (
              <ViewSwitch
                label="Behavior comparison view"
                options={[
                  ['behavior', 'Behavior'],
                  ['activity', 'Activity'],
                ]}
                value={view}
                onChange={setView}
              />
            )}
          </div>
          {comparison && (view === 'behavior' || !showActivity) ? (
            <ComparisonFigure chart={comparison} infos={infos} regionTitle={comparisonTitle} />
          ) : (
            activityView && <ActivityFigure view={activityView} display={activityDisplay} infos={allInfos} method={session.method} />
          )}
        </section>
      )}

      {method?.usesIntervalGrid && (
        <IntervalRecord
          onScore={
            edits
              ? (interval, behavior) => {
                  const rows = list(session.data).map((r) => (Array.isArray(r) ? [...r] : r));
                  const row = rows[interval];
                  if (!Array.isArray(row)) return;
                  row[behavior] = nextScore(row[behavior]);
                  void edits.apply({ data: rows });
                }
              : undefined
          }
          session={session}
          matrix={results.sessionData}
          intervalSec={intervalSec}
          sampled={mode === 'sampled'}
          peerEveryN={typeof config.peerEveryN === 'number' ? config.peerEveryN : null}
          infos={infos}
          distribution={descriptor.distribution}
          scope={scope}
          intervalActivityMap={intervalMap}
        />
      )}

      {method?.id === 'DURATION' && <DurationEpisodes session={session} infos={infos} lengthSec={observed} edits={edits} shown={(e) => entryInView(e, 'startElapsed')} />}
      {method?.id === 'LATENCY' && <LatencyTrials session={session} infos={infos} edits={edits} shown={(t) => entryInView(t, 'promptElapsed')} />}

      {frequency && hasEvents && events && (
        <EventRecord
          events={events}
          windowSec={windowSec}
          infos={infos}
          peer={mode === 'simultaneous'}
          edit={edits?.editEvents}
          stored={list(session.frequencyEvents)}
          behaviors={session.behaviors}
          gapScope={gapScope}
        />
      )}
    </div>
  );
}

// Summary

/** The data-based summary of a session, when its findings say anything: the observation line, the card's text and the write-up's. */
function sessionSummaryTexts(results: SessionResults, session: SessionRecord): { opener: string; cardText: string; text: string } | null {
  const narrative = isObject(results.resultsNarrative) ? results.resultsNarrative : null;
  const cardText = isText(narrative?.cardText) ? narrative.cardText.trim() : '';
  const text = isText(narrative?.text) ? narrative.text.trim() : '';
  if (cardText === '' && text === '') return null;
  return { opener: summaryOpener(writeUpContextOf(results, session)), cardText, text };
}

const overlapNotes = (entries: unknown): string[] => {
  const note = abcOverlapNote(list(entries) as { behaviors?: string[] }[]);
  return note ? [note] : [];
};

/** `outlined`: the block of the behaviour the ABC results are read for. */
function SummaryRegion({ summary, notes, infos, outlined = null }: { summary: SummaryResult; notes: string[]; infos: { name: string; color: string }[]; outlined?: string | null }) {
  const [open, setOpen] = useState<string | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const colorFor = (name: string) => infos.find((b) => b.name === name)?.color ?? PALETTE[0];
  const duration = summary.info && summary.info.startsWith('Time this behavior');
  return (
    <section className="cv-results-region" aria-label={SUMMARY_REGION_LABEL}>
      <div className="cv-results-region-head">
        <h2>{SUMMARY_TITLE}</h2>
        {summary.header && <span className="cv-results-header-note">{summary.header}</span>}
        {duration && (
          <button type="button" className="cv-results-info-button" aria-label={DURATION_INFO_LABEL} aria-expanded={aboutOpen} onClick={() => setAboutOpen((o) => !o)}>
            i
          </button>
        )}
      </div>
      {duration && aboutOpen && <p className="cv-results-info">{summary.info}</p>}
      {summary.info && !duration && <p className="cv-muted">{summary.info}</p>}
      {summary.blocks.length === 0 ? (
        <p className="cv-muted">No behaviors were recorded in this session.</p>
      ) : (
        <ul className="cv-results-blocks">
          {summary.blocks.map((block) => (
            <SummaryCard
              key={block.name}
              block={block}
              color={colorFor(block.name)}
              outlined={outlined === block.name}
              open={open === block.name}
              onToggle={() => setOpen((o) => (o === block.name ? null : block.name))}
            />
          ))}
        </ul>
      )}
      {notes.map((note) => (
        <p key={note} className="cv-results-note">
          {note}
        </p>
      ))}
    </section>
  );
}

function SummaryCard({ block, color, outlined = false, open, onToggle }: { block: SummaryBlock; color: string; outlined?: boolean; open: boolean; onToggle: () => void }) {
  return (
    <li className={`cv-results-block${outlined ? ' is-outlined' : ''}`} style={{ borderTopColor: color, ...(outlined ? { outlineColor: color } : {}) }}>
      <div className="cv-results-block-name">
        <span className="cv-wrap">{block.name}</span>
        {block.definition && (
          <button type="button" className="cv-results-info-button" aria-label={definitionButtonLabel(block.name)} aria-expanded={open} onClick={onToggle}>
            i
          </button>
        )}
      </div>
      {/* One spoken sentence per block; a paragraph alone would not carry a name. */}
      <p className="cv-results-value" role="img" aria-label={blockAccessibleLabel(block)}>
        {/* The number and its unit each stay whole: the unit moves under the number when the card is narrow. */}
        <span aria-hidden="true">
          <span className="cv-results-number">{block.value}</span>
          {block.unit && (
            <>
              {' '}
              <span className="cv-results-unit">{block.unit}</span>
            </>
          )}
        </span>
      </p>
      <p className="cv-results-line" aria-hidden="true">
        {block.line}
      </p>
      {block.peer && (
        <p className="cv-results-peer" aria-hidden="true">
          {block.peer}
        </p>
      )}
      {open && block.definition && <p className="cv-results-definition">{block.definition}</p>}
    </li>
  );
}

/** Two or more ways to look at one region; the pressed button is the view shown. */
function ViewSwitch<T extends string>({ label, options, value, onChange }: { label: string; options: [T, string][]; value: T; onChange: (v: T) => void }) {
  return (
    <div role="group" aria-label={label} className="cv-results-switch">
      {options.map(([v, text]) => (
        <button key={v} type="button" aria-pressed={value === v} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

// Charts

const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, Math.max(1, max - 1))}…` : text);

function Legend({ items }: { items: { label: string; fill: string }[] }) {
  return (
    <ul className="cv-results-legend" aria-hidden="true">
      {items.map((item) => (
        <li key={item.label}>
          <span className="cv-results-swatch" style={{ background: item.fill }} />
          {item.label}
        </li>
      ))}
    </ul>
  );
}

function ComparisonFigure({ chart, infos, regionTitle }: { chart: ComparisonChart; infos: { name: string; color: string }[]; regionTitle: string }) {
  const marks = useRovingMarks(chart.bars.length);
  const [hover, setHover] = useState<number | null>(null);
  const shownIndex = hover ?? marks.active;
  const bar = chart.bars[shownIndex];
  const fmt = (v: number) => (chart.unit === '/min' ? `${v.toFixed(1)}/min` : `${Math.round(v)}%`);
  const label = (i: number) => {
    const b = chart.bars[i];
    return [b.tooltip.title, `${chart.targetLabel} ${b.tooltip.target}`, b.tooltip.peer !== null ? `Peer ${b.tooltip.peer}` : null, b.tooltip.footer].filter(Boolean).join(', ');
  };
  const legend = chart.comparing
    ? [
        { label: chart.targetLabel, fill: TARGET_FILL },
        { label: 'Peer', fill: PEER_FILL },
      ]
    : [];
  const rateTicks = (max: number) => [0, 1, 2, 3, 4].map((k) => (max * k) / 4);

  let svg: ReactNode;
  if (chart.layout === 'rows') {
    const b = chart.bars[0];
    const rows = [{ label: chart.targetLabel, value: b.target, fill: chart.comparing ? TARGET_FILL : (infos[0]?.color ?? TARGET_FILL), drawn: true }];
    if (chart.comparing) rows.push({ label: 'Peer', value: b.peer ?? 0, fill: PEER_FILL, drawn: b.peerDrawn });
    const width = 640;
    const labelW = Math.max(64, width / 3 - 80);
    const plotW = width - labelW - 70;
    const max = chart.scaleMax || 1;
    const h = rows.length * 40 + 30;
    svg = (
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={chart.ariaLabel}>
        {(chart.unit === '/min' ? rateTicks(max) : [0, 25, 50, 75, 100].map((t) => (t * max) / 100)).map((t) => (
          <g key={t} aria-hidden="true">
            <line x1={labelW + (t / max) * plotW} x2={labelW + (t / max) * plotW} y1={4} y2={h - 22} className="cv-results-grid" />
            <text x={labelW + (t / max) * plotW} y={h - 6} textAnchor="middle" className="cv-results-tick">
              {chart.unit === '/min' ? fmtTick(t) : `${Math.round(t)}%`}
            </text>
          </g>
        ))}
        <g {...marks.props(0)} role="img" aria-label={label(0)} onMouseEnter={() => setHover(0)} onMouseLeave={() => setHover(null)} className="cv-results-mark">
          {rows.map((r, i) => (
            <g key={r.label}>
              <text x={labelW - 8} y={i * 40 + 26} textAnchor="end" className="cv-results-axis-label">
                {cut(r.label, Math.floor(labelW / 8))}
              </text>
              {r.drawn ? (
                <>
                  <rect x={labelW} y={i * 40 + 8} width={Math.max(1, (r.value / max) * plotW)} height={26} fill={r.fill} rx={3} />
                  <text x={labelW + (r.value / max) * plotW + 6} y={i * 40 + 26} className="cv-results-value-label">
                    {fmt(r.value)}
                  </text>
                </>
              ) : (
                <text x={labelW + 6} y={i * 40 + 26} className="cv-results-value-label">
                  too few intervals
                </text>
              )}
            </g>
          ))}
        </g>
      </svg>
    );
  } else {
    const n = chart.bars.length;
    const width = Math.max(420, 60 + n * (chart.comparing ? 150 : 90));
    const plotH = 180;
    const top = 20;
    const left = 48;
    const groupW = (width - left - 10) / n;
    const barW = Math.min(chart.comparing ? 60 : 64, groupW / (chart.comparing ? 2.6 : 1.6));
    const largest = chart.bars.reduce((m, b) => Math.max(m, b.target, b.peer ?? 0), 0);
    const max = chart.unit === '/min' ? niceMax(Math.max(chart.scaleMax, 1)) : Math.max(100, largest);
    const ticks = chart.unit === '/min' ? rateTicks(max) : [0, 25, 50, 75, 100];
    const y = (v: number) => top + plotH - (v / max) * plotH;
    const h = top + plotH + 44;
    svg = (
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={chart.ariaLabel}>
        {ticks.map((t) => (
          <g key={t} aria-hidden="true">
            <line x1={left} x2={width - 6} y1={y(t)} y2={y(t)} className="cv-results-grid" />
            <text x={left - 6} y={y(t) + 4} textAnchor="end" className="cv-results-tick">
              {chart.unit === '/min' ? fmtTick(t) : `${t}%`}
            </text>
          </g>
        ))}
        {chart.bars.map((b, i) => {
          const cx = left + groupW * i + groupW / 2;
          const own = infos.find((x) => x.name === b.name)?.color ?? TARGET_FILL;
          const bars = chart.comparing
            ? [
                { x: cx - barW - 2, v: b.target, fill: TARGET_FILL, drawn: true },
                { x: cx + 2, v: b.peer ?? 0, fill: PEER_FILL, drawn: b.peerDrawn },
              ]
            : [{ x: cx - barW / 2, v: b.target, fill: own, drawn: true }];
          return (
            <g key={b.name} {...marks.props(i)} role="img" aria-label={label(i)} className="cv-results-mark" onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)}>
              <rect x={left + groupW * i + 2} y={top} width={groupW - 4} height={plotH} className="cv-results-hit" />
              {bars.map((r, k) =>
                r.drawn ? (
                  <g key={k}>
                    <rect x={r.x} y={y(r.v)} width={barW} height={Math.max(1, top + plotH - y(r.v))} fill={r.fill} rx={2} />
                    <text x={r.x + barW / 2} y={y(r.v) - 4} textAnchor="middle" className="cv-results-value-label">
                      {fmt(r.v)}
                    </text>
                  </g>
                ) : (
                  <text key={k} x={r.x + barW / 2} y={top + plotH - 4} textAnchor="middle" className="cv-results-tick">
                    —
                  </text>
                ),
              )}
              <text x={cx} y={top + plotH + 18} textAnchor="middle" className="cv-results-axis-label">
                {cut(b.name, Math.max(6, Math.floor(groupW / 7.5)))}
              </text>
            </g>
          );
        })}
      </svg>
    );
  }
  return (
    <figure className="cv-results-figure">
      {!regionTitle.startsWith(chart.title) && <figcaption className="cv-results-chart-title">{chart.title}</figcaption>}
      <Legend items={legend} />
      {svg}
      {bar && (
        <p className="cv-results-detail" aria-hidden="true">
          <strong>{bar.tooltip.title}</strong> · {chart.targetLabel} {bar.tooltip.target}
          {bar.tooltip.peer !== null && ` · Peer ${bar.tooltip.peer}`}
          {bar.tooltip.footer && ` · ${bar.tooltip.footer}`}
        </p>
      )}
    </figure>
  );
}

const fmtTick = (t: number) => String(Math.round(t * 100) / 100);
/** A scale top a quarter of which is a readable step. */
function niceMax(v: number): number {
  const step = v / 4;
  const magnitude = 10 ** Math.floor(Math.log10(step));
  const nice = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= step) ?? step;
  return nice * 4;
}

function activityValueText(method: unknown, v: number): string {
  switch (findMethod(method)?.id) {
    case 'FREQUENCY':
      return `${v.toFixed(1)}/min`;
    case 'LATENCY':
      return `${v.toFixed(1)}s`;
    case 'DURATION':
      return `${Math.round(v)}%`;
    default:
      return `${v}%`;
  }
}

function ActivityFigure({
  view,
  display,
  infos,
  method,
}: {
  view: ActivityView;
  display: Record<string, { activity: string; value: string; valueDetail: string }[]> | null;
  infos: { name: string; color: string }[];
  method: unknown;
}) {
  const cells = view.activities.flatMap((activity) => view.series.map((s) => ({ activity, series: s })));
  const marks = useRovingMarks(cells.length, view.series.length);
  const percent = !['FREQUENCY', 'LATENCY'].includes(String(findMethod(method)?.id));
  const largest = cells.reduce((m, c) => Math.max(m, c.series.byActivity[c.activity] ?? 0), 0);
  const max = percent ? Math.max(100, largest) : niceMax(Math.max(largest * 1.15, 1));
  const width = 640;
  const labelW = 170;
  const plotW = width - labelW - 90;
  const barH = 18;
  const groupH = view.series.length * (barH + 4) + 14;
  const h = view.activities.length * groupH + 8;
  const colorFor = (name: string) => infos.find((b) => b.name === name)?.color ?? PALETTE[0];
  const detail = (activity: string, name: string) => display?.[name]?.find((r) => r.activity === activity);
  return (
    <figure className="cv-results-figure">
      <Legend items={view.series.map((s) => ({ label: s.name, fill: colorFor(s.name) }))} />
      <svg viewBox={`0 0 ${width} ${h}`} className="cv-results-svg" style={{ maxWidth: width }} role="group" aria-label={view.title}>
        {view.activities.map((activity, a) => (
          <g key={activity}>
            <text x={labelW - 10} y={a * groupH + groupH / 2 + 2} textAnchor="end" className="cv-results-axis-label">
              {cut(activity, 22)}
            </text>
            {view.series.map((s, k) => {
              const index = a * view.series.length + k;
              const v = s.byActivity[activity];
              const y = a * groupH + 6 + k * (barH + 4);
              const d = detail(activity, s.name);
              const text = v == null ? '—' : activityValueText(method, v);
              return (
                <g key={s.name} {...marks.props(index)} role="img" className="cv-results-mark" aria-label={`${s.name}, ${activity}: ${v == null ? 'no value' : text}${d ? `, ${d.valueDetail}` : ''}`}>
                  <rect x={labelW} y={y} width={v == null ? 0 : Math.max(1, (v / max) * plotW)} height={barH} fill={colorFor(s.name)} rx={2} />
                  <text x={labelW + (v == null ? 0 : (v / max) * plotW) + 6} y={y + barH - 4} className="cv-results-value-label">
                    {text}
                    {d ? ` (${d.valueDetail})` : ''}
                  </text>
                </g>
              );
            })}
          </g>
        ))}
      </svg>
      {view.note && <p className="cv-results-note">{view.note}</p>}
    </figure>
  );
}

// Interval record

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

function IntervalRecord({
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

// Event record

/** Steps of the time axis, in seconds: whole minutes once the session is long enough. */
const TIME_STEPS = [5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];

// An hour of marks puts hundreds of occurrences on every pixel column of a
// lane; drawn at half-pixel steps, what falls on one column is drawn once.
const snap = (v: number) => Math.round(v * 2) / 2;

/** The short upright mark of every occurrence of a lane, as one path with one mark per column. */
function occurrenceTicks(steps: readonly { t: number }[], windowSec: number, x: (t: number) => number, y1: number, y2: number): string {
  const marks: string[] = [];
  let last = Number.NaN;
  for (let k = 1; k < steps.length; k++) {
    if (!(steps[k].t < windowSec || steps.length === 2)) continue;
    const at = snap(x(steps[k].t));
    if (at !== last) marks.push(`M${at} ${y1}V${y2}`);
    last = at;
  }
  return marks.join('');
}

/** The running count of a lane as one stepped line; steps on one column rise together. */
function runningCountPath(steps: readonly { t: number; n: number }[], x: (t: number) => number, yOf: (n: number) => number): string {
  let path = `M${snap(x(0))} ${snap(yOf(0))}`;
  let column = snap(x(0));
  let pending: number | null = null;
  for (let k = 1; k < steps.length; k++) {
    const at = snap(x(steps[k].t));
    if (at !== column) {
      if (pending !== null) path += `V${pending}`;
      path += `H${at}`;
      column = at;
    }
    pending = snap(yOf(steps[k].n));
  }
  if (pending !== null) path += `V${pending}`;
  return path;
}

function EventRecord({
  events,
  windowSec,
  infos,
  peer,
  edit,
  stored,
  behaviors,
  gapScope,
}: {
  events: unknown[];
  windowSec: number;
  infos: { name: string; index: number; color: string }[];
  peer: boolean;
  edit?: (operation: (events: unknown) => EventListChange) => void;
  stored: unknown[];
  behaviors: unknown;
  /** The activity the gaps are measured within; none for the whole window. */
  gapScope: { activity: string | null; activityLog: unknown };
}) {
  const [chosenView, setView] = useState<'timeline' | 'gaps'>('timeline');
  // Gaps need at least two occurrences of the shown behaviours.
  const targetCount = events.filter((e) => isObject(e) && e.subject !== 'peer' && infos.some((b) => b.index === e.behaviorIndex)).length;
  const gapsOffered = targetCount >= 2;
  const view = gapsOffered ? chosenView : 'timeline';
  // A long session has thousands of occurrences; their list is built only when asked for.
  const [listOpen, setListOpen] = useState(false);
  const lanes = infos.flatMap((b) => [{ b, subject: 'target' as const }, ...(peer ? [{ b, subject: 'peer' as const }] : [])]);
  const occurrences = events
    .filter((e): e is Row => isObject(e) && typeof e.elapsed === 'number' && Number.isFinite(e.elapsed) && e.elapsed >= 0 && e.elapsed < windowSec)
    .sort((a, b) => Number(a.elapsed) - Number(b.elapsed));
  const width = 720;
  const left = 150;
  const plotW = width - left - 16;
  const laneH = 44;
  const span = windowSec > 0 ? windowSec : 1;
  const x = (t: number) => left + (t / span) * plotW;
  const tickStep = TIME_STEPS.find((step) => span / step <= 6) ?? Math.ceil(span / 6 / 600) * 600;
  const ticks: number[] = [];
  for (let t = 0; t <= span + 1e-9; t += tickStep) ticks.push(t);
  const h = lanes.length * laneH + 28;

  // The marks as the editor hit-tests and moves them.
  const svg = useRef<SVGSVGElement>(null);
  const laneKeys = lanes.map(({ b, subject }) => `${b.index}:${subject}:${b.name}`).join('|');
  // Worked out once per list, not on every pointer move over the record.
  const geometry: EventGeometry = useMemo(() => {
    const editLanes: EditLane[] = lanes.map(({ b, subject }, i) => ({ behaviorIndex: b.index, behaviorName: b.name, subject, y: i * laneH + 4, height: laneH - 4 }));
    return { width, plotLeft: left, plotWidth: plotW, totalSec: span, lanes: editLanes, marks: eventMarks(events, editLanes, x, windowSec), latest: latestEventTime(windowSec), x };
  }, [events, windowSec, laneKeys]); // eslint-disable-line react-hooks/exhaustive-deps
  const editor = useEventEditor({ geometry, stored, behaviors, edit, active: view === 'timeline', svg });
  const laneLabel = (lane: EditLane) => (lane.subject === 'peer' ? `${lane.behaviorName} · Peer` : lane.behaviorName);
  const laneColor = (lane: EditLane) => (lane.subject === 'peer' ? PEER_FILL : (infos.find((b) => b.index === lane.behaviorIndex)?.color ?? PALETTE[0]));
  const region = useRef<HTMLElement>(null);
  const { select } = editor;
  // Escape with the focus in the record or on nothing, or a press outside it, ends the selection.
  useEffect(() => {
    if (!editor.selectedId) return;
    const inside = (node: EventTarget | null) => node instanceof Node && !!region.current?.contains(node);
    const onDown = (e: globalThis.PointerEvent) => !inside(e.target) && select(null);
    const onKey = (e: globalThis.KeyboardEvent) => {
      const focus = document.activeElement;
      if (e.key !== 'Escape' || !(!focus || focus === document.body || inside(focus))) return;
      // Taken here: the Escape that ends a selection does not also close the results.
      e.preventDefault();
      select(null);
    };
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [editor.selectedId, select]);

  return (
    <section className="cv-results-region" aria-label="Event Record" ref={region}>
      <div className="cv-results-region-head">
        <h2>Event Record</h2>
        <ViewSwitch
          label="Event record view"
          options={[
            ['timeline', 'Timeline'],
            ...(gapsOffered ? [['gaps', 'Gaps'] as ['gaps', string]] : []),
          ]}
          value={view}
          onChange={setView}
        />
      </div>
      {occurrences.length === 0 ? (
        <p className="cv-results-note">No occurrences recorded. The rate for this session is 0 per minute.</p>
      ) : (
        <>
          <div className="cv-results-event-figure">
          <svg
            ref={svg}
            viewBox={`0 0 ${width} ${h}`}
            className="cv-results-svg"
            role={editor.editable ? 'group' : 'img'}
            aria-label={view === 'timeline' ? 'Running count of each behavior over the session' : 'Gaps between occurrences of each behavior'}
          >
            {ticks.map((t) => (
              <g key={t}>
                <line x1={x(t)} x2={x(t)} y1={0} y2={h - 22} className="cv-results-grid" />
                <text x={x(t)} y={h - 6} textAnchor="middle" className="cv-results-tick">
                  {minutesSeconds(t)}
                </text>
              </g>
            ))}
            {lanes.map(({ b, subject }, laneIndex) => {
              const top = laneIndex * laneH + 4;
              const label = subject === 'peer' ? `${b.name} · Peer` : b.name;
              const fill = subject === 'peer' ? PEER_FILL : b.color;
              if (view === 'gaps') {
                const gaps = frequencyGaps(events, b.index, windowSec, { ...gapScope, subject });
                return (
                  <g key={`${b.index}-${subject}`}>
                    <text x={left - 8} y={top + laneH / 2} textAnchor="end" className="cv-results-axis-label">
                      {cut(label, 20)}
                    </text>
                    {gaps.stretches.map((g, k) => (
                      <g key={k}>
                        <rect x={x(g.startSec) + 1} y={top + 10} width={Math.max(1, x(g.startSec + g.durationSec) - x(g.startSec) - 2)} height={laneH - 22} fill={fill} opacity={g.censored ? 0.35 : 0.8} rx={2} />
                        {x(g.startSec + g.durationSec) - x(g.startSec) > 44 && (
                          <text x={(x(g.startSec) + x(g.startSec + g.durationSec)) / 2} y={top + laneH / 2 + 4} textAnchor="middle" className="cv-results-gap-label">
                            {g.censored ? `${CENSORED_MARK} ` : ''}
                            {gapText(g.durationSec)}
                          </text>
                        )}
                      </g>
                    ))}
                  </g>
                );
              }
              const steps = cumulativeCounts(events, b.index, subject, windowSec);
              const most = Math.max(1, steps[steps.length - 1]?.n ?? 0);
              const yOf = (n: number) => top + laneH - 8 - (n / most) * (laneH - 14);
              const path = runningCountPath(steps, x, yOf);
              return (
                <g key={`${b.index}-${subject}`}>
                  <text x={left - 8} y={top + laneH / 2} textAnchor="end" className="cv-results-axis-label">
                    {cut(label, 20)}
                  </text>
                  <line x1={left} x2={left + plotW} y1={top + laneH - 8} y2={top + laneH - 8} className="cv-results-lane" />
                  <path d={path} fill="none" stroke={fill} strokeWidth={2} />
                  {/* One mark per occurrence, drawn as one path: an hour of marks stays one element, not thousands. */}
                  <path d={occurrenceTicks(steps, windowSec, x, top + laneH - 14, top + laneH - 2)} fill="none" stroke={fill} strokeWidth={2} />
                </g>
              );
            })}
            {view === 'timeline' && <EventEditLayer editor={editor} geometry={geometry} laneLabel={laneLabel} />}
          </svg>
          {view === 'timeline' && <EventControls editor={editor} geometry={geometry} laneLabel={laneLabel} laneColor={laneColor} />}
          </div>
          <p className="cv-sr-only" aria-live="assertive" aria-atomic="true" data-event-announcement="">
            {editor.announcement}
          </p>
          {view === 'timeline' ? (
            <p className="cv-muted">Running count · Flat steps show gaps between occurrences</p>
          ) : (
            <ul className="cv-results-gap-summary">
              {lanes.map(({ b, subject }) => {
                const gaps = frequencyGaps(events, b.index, windowSec, { ...gapScope, subject });
                return (
                  <li key={`${b.index}-${subject}`}>
                    <strong className="cv-wrap">{subject === 'peer' ? `${b.name} · Peer` : b.name}</strong>: Avg gap {gaps.averageCompletedSec === null ? '—' : gapText(gaps.averageCompletedSec)} · Longest{' '}
                    {gaps.longest ? `${gaps.longest.censored ? `${CENSORED_MARK} ` : ''}${gapText(gaps.longest.durationSec)}` : '—'}
                  </li>
                );
              })}
            </ul>
          )}
          {view === 'gaps' && (
            <details className="cv-results-about">
              <summary>What these measurements mean</summary>
              {distributionInfo('FREQUENCY').map((line) => (
                <p key={line}>{line}</p>
              ))}
            </details>
          )}
          <details className="cv-results-occurrences" onToggle={(e) => setListOpen(e.currentTarget.open)}>
            <summary>Individual occurrences ({occurrences.length})</summary>
            {listOpen && <OccurrenceButtons editor={editor} geometry={geometry} />}
          </details>
        </>
      )}
    </section>
  );
}
