// The results of one session: its summary blocks, the target-versus-peer
// chart, behaviour by activity, the interval record with its runs and gaps,
// and the event record of a frequency session. Everything shown is computed
// by the results modules; this screen only lays it out, in SVG where it is a
// chart, with every figure reachable by keyboard.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { IOA_ENABLED } from '../../shared/buildFlags';
import { useNativeMenuExport } from '../../shared/nativeMenu';
import { isObject, isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { intervalActivities } from '../../domain/recording/intervalActivity';
import { findMethod } from '../../data/records/methods';
import { methodText, rowDateText, settingLabel } from '../../domain/sessions/history';
import { buildSessionResults, type SessionResults } from '../../domain/results/resultsRecord';
import { activityAt, frequencyWindow, peerReport, type PeerMode, type StatsTriple } from '../../domain/results/statistics';
import {
  behaviorByActivity,
  behaviorComparison,
  comparisonRegionTitle,
  frequencyGaps,
  resultsDescriptor,
  summaryBlocks,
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
import { writeUpPreviewOf, writeUpContextOf } from '../writeup';
import { SessionTimes } from './SessionTimes';
import { ContextNotes, REMOVE_PEER_ITEM, SettingTeacher, usePeerRemoval } from './SessionDetails';
import AgreementReport, { useAgreementPartner } from './AgreementReport';
import { useMeasuredElementWidth, useViewChoices } from '../../shared/ui/ResultsViewControls';
import { activityScope } from './activityScope';
import { abcOverlapNote, AbcResultsSection, type AbcTableEntry } from '../abc';
import { SummaryDataSheet, WRITE_UP_UNAVAILABLE } from '../manual';
import { ResultsTourAutoStart, TourCloser, useStartTour } from '../onboarding';
import { behaviorColor, ViewSwitch } from './ResultsFigureParts';
import { SummaryRegion } from './SummaryRegion';
import { ActivityFigure, ComparisonFigure } from './ResultsCharts';
import { IntervalRecord, nextScore } from './IntervalRecord';
import { EventRecord } from './EventRecord';
import { coloredBehaviors } from '../../domain/results/behaviorColors';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import './results.css';

export { coloredBehaviors } from '../../domain/results/behaviorColors';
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

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
// Other screens draw behaviours in the colours the results give them.
export { behaviorColor };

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
