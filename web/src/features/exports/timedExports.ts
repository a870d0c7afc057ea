// The exports of timed sessions: duration episodes and latency trials.
import type { Row } from '../../data/runtime';
import { duplicateBehaviors } from '../../domain/results/findings/sessionFindings';
import { durationEpisodeSentences, latencyTrialSentences } from '../../domain/results/findings/timedFindings';
import { durationShort, secondsText } from '../../domain/results/findings/wording';
import { type DurationStats, type LatencyStats, namedBehaviors } from '../../domain/results/statistics';
import {
  type DataTable, type ExportDescriptor, type ExportRecord, type SheetCell, activityAtTime, instantOf, isNum, logTimes, mss, objects,
  sessionHasTimeOfDay, sheetText, textOf, timeCell,
} from './exportCells';

const num = (v: unknown): number | null => (isNum(v) ? v : null);

export function required<T>(method: string, stats: unknown): T {
  if (typeof stats !== 'object' || stats === null) throw new Error(`a ${method} session with no ${method} stats`);
  return stats as T;
}

/** Entries typed in afterwards, or moved, carry no clock time of their own that can be trusted. */
const handEntered = (entry: Row) => entry._source === 'manual';

/**
 * The entries' own stamps when all of them have one and the session has a
 * time of day; otherwise nulls, so every time is read from the recording clock.
 */
function stampsIfComplete(record: ExportRecord, stamps: readonly unknown[]): (number | null)[] {
  const parsed = stamps.map(instantOf);
  return sessionHasTimeOfDay(record) && parsed.every((ms) => ms !== null) ? parsed : parsed.map(() => null);
}

const timeColumn = (key: string, label: string) => ({ key, label, format: { print: (v: unknown) => (isNum(v) ? mss(v) : '') } });
const warningsOf = (record: ExportRecord) => duplicateBehaviors(namedBehaviors(record.config.behaviors)).warnings;

// Duration

const episodes = (record: ExportRecord): Row[] => objects(record.durationEntries).filter((e) => isNum(e.endElapsed));
const startStamp = (e: Row) => (handEntered(e) || e.retimed === true ? null : e.timestamp);
const endStamp = (e: Row) => (handEntered(e) || e.retimed === true ? null : e.endTimestamp);

const duration: ExportDescriptor = {
  id: 'DURATION',
  buildDataTables(record) {
    const table: DataTable = {
      kind: 'table',
      id: 'durationLog',
      title: 'Duration Log',
      columns: [
        { key: 'index', label: '#' },
        { key: 'behavior', label: 'Behavior' },
        timeColumn('start', 'Start'),
        timeColumn('end', 'End'),
        { key: 'duration', label: 'Duration', format: { print: (v: unknown) => (isNum(v) && v >= 0 ? durationShort(v) : '') } },
        { key: 'timestamp', label: 'Timestamp' },
      ],
      rows: episodes(record).map((e, i) => ({
        cells: { index: i + 1, behavior: textOf(e.behaviorName), start: num(e.startElapsed), end: num(e.endElapsed), duration: num(e.duration), timestamp: e.timestamp ?? null },
      })),
    };
    return [table];
  },
  buildSheet(record) {
    const list = episodes(record);
    const clocks = stampsIfComplete(record, list.map(startStamp));
    const rows = list.map((e, i): SheetCell[] => [
      i + 1,
      clocks[i] === null ? null : timeCell(clocks[i]),
      sheetText(textOf(e.behaviorName)),
      num(e.startElapsed),
      num(e.endElapsed),
      num(e.duration),
      sheetText(activityAtTime(record, e.startElapsed)),
    ]);
    return { tab: 'Episodes', header: ['Episode', 'Clock time', 'Behavior', 'Start (s)', 'End (s)', 'Duration (s)', 'Activity'], rows, keep: [0] };
  },
  documentProse: {
    recordingClause: () => 'using duration recording.',
    openingBody(record) {
      const stats = required<DurationStats>('DURATION', record.durationStats);
      const episodeText = durationEpisodeSentences({ behaviors: record.config.behaviors }, stats, record.durationEntries);
      return [episodeText, ...warningsOf(record)].filter((t) => t !== '');
    },
    appendixLog(record) {
      const list = episodes(record);
      const starts = stampsIfComplete(record, list.map(startStamp));
      const ends = stampsIfComplete(record, list.map(endStamp));
      // Clock times are shown only when both the starts and the ends are known; a log mixing the two clocks would mislead.
      const complete = starts.every((ms) => ms !== null) && ends.every((ms) => ms !== null);
      const startTimes = logTimes(record, list.map((e, i) => ({ stamp: complete ? starts[i] : null, elapsed: e.startElapsed })), true);
      const endTimes = logTimes(record, list.map((e, i) => ({ stamp: complete ? ends[i] : null, elapsed: e.endElapsed })), true);
      const showBehavior = namedBehaviors(record.config.behaviors).length !== 1;
      return [
        {
          heading: 'Duration episode log',
          columns: ['#', ...(showBehavior ? ['Behavior'] : []), 'Start', 'End', 'Duration'],
          rows: list.map((e, i) => [
            String(i + 1),
            ...(showBehavior ? [textOf(e.behaviorName)] : []),
            startTimes[i],
            endTimes[i],
            isNum(e.duration) && e.duration >= 0 ? durationShort(e.duration) : '',
          ]),
        },
      ];
    },
  },
};

// Latency

/** Trials by prompt time (unprompted ones last), then trial number, then as stored. */
export function orderedTrials(record: ExportRecord): Row[] {
  return objects(record.latencyEntries)
    .map((trial, position) => ({ trial, position }))
    .sort((a, b) => {
      const pa = num(a.trial.promptElapsed);
      const pb = num(b.trial.promptElapsed);
      if (pa === null || pb === null) {
        if (pa !== pb) return pa === null ? 1 : -1;
      } else if (pa !== pb) return pa - pb;
      const ta = num(a.trial.trialNumber) ?? Infinity;
      const tb = num(b.trial.trialNumber) ?? Infinity;
      if (ta !== tb) return ta < tb ? -1 : 1;
      return a.position - b.position;
    })
    .map(({ trial }) => trial);
}

const noResponse = (trial: Row) => trial.noResponse === true;
const promptStamp = (trial: Row) => (handEntered(trial) ? null : trial.timestamp);

const latency: ExportDescriptor = {
  id: 'LATENCY',
  buildDataTables(record) {
    const table: DataTable = {
      kind: 'table',
      id: 'latencyLog',
      title: 'Latency Log',
      columns: [
        { key: 'trial', label: 'Trial' },
        { key: 'behavior', label: 'Behavior' },
        { key: 'prompt', label: 'Prompt' },
        { key: 'response', label: 'Response' },
        { key: 'latency', label: 'Latency' },
        { key: 'details', label: 'Details' },
        { key: 'noResponse', label: 'No Response', format: { print: (v: unknown) => (v === true ? 'Yes' : 'No') } },
        { key: 'timestamp', label: 'Timestamp' },
      ],
      rows: orderedTrials(record).map((t, i) => ({
        cells: {
          trial: i + 1,
          behavior: textOf(t.behaviorName),
          prompt: num(t.promptElapsed),
          response: noResponse(t) ? null : num(t.responseElapsed),
          latency: noResponse(t) ? null : num(t.latency),
          details: textOf(t.promptDetail),
          noResponse: noResponse(t),
          timestamp: t.timestamp ?? null,
        },
      })),
    };
    return [table];
  },
  buildSheet(record) {
    const trials = orderedTrials(record);
    const clocks = stampsIfComplete(record, trials.map(promptStamp));
    const rows = trials.map((t, i): SheetCell[] => [
      i + 1,
      clocks[i] === null ? null : timeCell(clocks[i]),
      sheetText(textOf(t.behaviorName)),
      num(t.promptElapsed),
      noResponse(t) ? null : num(t.responseElapsed),
      noResponse(t) ? null : num(t.latency),
      noResponse(t) ? 1 : 0,
      sheetText(textOf(t.promptDetail)),
      sheetText(activityAtTime(record, t.promptElapsed)),
    ]);
    const header = ['Trial', 'Clock time', 'Behavior', 'Prompt (s)', 'Response (s)', 'Latency (s)', 'No response', 'Details', 'Activity'];
    return { tab: 'Trials', header, rows, keep: [0], wrap: [7] };
  },
  csvSessionDetails(record) {
    const stimulus = textOf(record.config.latencyStimulus).trim();
    return [
      ...(stimulus !== '' ? [['Timed from', sheetText(stimulus) ?? ''] as [string, string]] : []),
      ['No response', '1 = no response before the trial ended; 0 = response recorded'],
    ];
  },
  documentProse: {
    recordingClause: () => 'using latency recording.',
    openingBody(record) {
      const stats = required<LatencyStats>('LATENCY', record.latencyStats);
      const trialText = latencyTrialSentences({ behaviors: record.config.behaviors, latencyStimulus: record.config.latencyStimulus }, stats, record.latencyEntries);
      return [trialText, ...warningsOf(record)].filter((t) => t !== '');
    },
    appendixLog(record) {
      const trials = orderedTrials(record);
      const stamps = trials.map(promptStamp);
      const prompts = logTimes(record, trials.map((t, i) => ({ stamp: stamps[i], elapsed: t.promptElapsed })), true);
      const shifted = logTimes(record, trials.map((t, i) => ({ stamp: stamps[i], elapsed: t.promptElapsed, offset: num(t.latency) ?? 0 })), true);
      const showBehavior = namedBehaviors(record.config.behaviors).length !== 1;
      const showDetails = trials.some((t) => textOf(t.promptDetail).trim() !== '');
      return [
        {
          heading: 'Latency trial log',
          columns: ['Trial', ...(showBehavior ? ['Behavior'] : []), 'Prompt', 'Response', 'Latency (s)', ...(showDetails ? ['Details'] : [])],
          rows: trials.map((t, i) => [
            String(i + 1),
            ...(showBehavior ? [textOf(t.behaviorName)] : []),
            prompts[i],
            noResponse(t) ? 'No response' : shifted[i],
            noResponse(t) || !isNum(t.latency) || t.latency < 0 ? '' : secondsText(t.latency),
            ...(showDetails ? [textOf(t.promptDetail)] : []),
          ]),
        },
      ];
    },
  },
};

export { duration as durationDescriptor, latency as latencyDescriptor };
