// The session as the write-up aids read it, taken from its results record,
// and what the editor's continue-writing action is to be given.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { continueWritingEvidence, type WriteUpContext } from '../../domain/results/findings/writeUpEvidence';
import type { SessionResults } from '../../domain/results/resultsRecord';
import { sessionWindow } from '../../domain/results/sessionTimes';
import type { PeerMode } from '../../domain/results/statistics';
import { plainTextOf, type WriteUpDoc } from './writeUpDocument';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function writeUpContextOf(results: SessionResults, session: Row): WriteUpContext {
  const config: Row = isObject(results.config) ? results.config : {};
  const meta: Row = isObject(results.meta) ? results.meta : {};
  const dateOnly = results.dateOnly === true;
  // Clock times exist only for a session recorded against the clock; the end is the stored (natural or trimmed) one.
  const window = dateOnly ? null : sessionWindow(session);
  return {
    // The session's own name: a missing one reads "The student", not the record's "Unknown student".
    studentName: isText(session.studentName) ? session.studentName : '',
    method: isText(results.method) ? results.method : null,
    intervalSec: num(config.intervalSec),
    intervalSecSource: isText(config.intervalSecSource) ? config.intervalSecSource : null,
    totalIntervals: num(config.totalIntervals),
    behaviors: config.behaviors,
    peerEnabled: config.peerEnabled === true,
    peerEveryN: num(config.peerEveryN),
    peerComparisonStatus: (results.peerStatus as PeerMode | undefined) ?? 'disabled',
    duration: num(config.duration),
    observedDurationSec: num(meta.observationDurationSec) ?? num(config.duration),
    pauses: results.pauses,
    context: isText(session.context) ? session.context : null,
    phase: isText(results.phase) ? results.phase : null,
    sessionDate: isText(results.sessionDate) ? results.sessionDate : null,
    date: isText(config.date) ? config.date : null,
    dateOnly,
    sessionStartTime: window ? new Date(window.startMs) : null,
    sessionEndTime: window && window.endMs > window.startMs ? new Date(window.endMs) : null,
    allStats: results.allStats as WriteUpContext['allStats'],
    targetStats: results.targetStats as WriteUpContext['targetStats'],
    peerStats: results.peerStats as WriteUpContext['peerStats'],
    abcStats: results.abcStats as WriteUpContext['abcStats'],
    abcEntries: results.abcEntries,
    narrativeEntries: results.narrativeEntries,
    currentNotes: results.logEntries,
    sessionNotes: isText(results.sessionNotes) ? results.sessionNotes : null,
    activityLog: results.activityLog,
    activitySet: isObject(config.activitySet) ? (config.activitySet as WriteUpContext['activitySet']) : null,
    activityBreakdownByBehavior: results.activityBreakdownByBehavior as WriteUpContext['activityBreakdownByBehavior'],
  };
}

/**
 * What the continue-writing action hands to the prompt builder: the session's
 * evidence paragraphs and the write-up as written so far. The action itself
 * needs the local model and is not offered yet.
 */
export function continueWritingInput(context: WriteUpContext, doc: WriteUpDoc): { evidence: string; existingText: string } {
  return { evidence: continueWritingEvidence(context), existingText: plainTextOf(doc) };
}
