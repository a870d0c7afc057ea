// The export of an interval session (whole interval, partial interval,
// momentary time sampling): the interval grid as a table and a worksheet, the
// scoring key, the opening findings and the interval-by-interval record.
import { isObject } from '../../data/records/session';
import { intervalFindings } from '../../domain/results/findings/sessionFindings';
import { peerCadenceSentence, studentFirstName } from '../../domain/results/findings/wording';
import { intervalActivities } from '../../domain/recording/intervalActivity';
import { namedBehaviors, type Stat } from '../../domain/results/statistics';
import { isPeerInterval } from '../../data/records/methods';
import {
  type AppendixLog, type DataColumn, type DataTable, type ExportDescriptor, type ExportRecord, type SheetCell, type Worksheet,
  activityRaw, clockAt, elapsedCell, isNum, mss, objects, sessionHasTimeOfDay, sheetText, studentFullName, textOf,
} from './exportCells';

export type IntervalMethod = 'WHOLE_INTERVAL' | 'PARTIAL_INTERVAL' | 'MOMENTARY_TIME';

const SCORING: Readonly<Record<IntervalMethod, string>> = {
  PARTIAL_INTERVAL: '1 = occurred during the interval; 0 = did not occur; blank = not scored',
  WHOLE_INTERVAL: '1 = present the whole interval; 0 = not present the whole interval; blank = not scored',
  MOMENTARY_TIME: '1 = occurring at the end of the interval; 0 = not occurring; blank = not scored',
};

const LEGEND: Readonly<Record<IntervalMethod, [string, string]>> = {
  PARTIAL_INTERVAL: ['Occurred', 'Did not occur'],
  WHOLE_INTERVAL: ['Present the whole interval', 'Not present the whole interval'],
  MOMENTARY_TIME: ['Occurred at interval end', 'Did not occur'],
};

const PROCEDURE: Readonly<Record<IntervalMethod, string>> = {
  PARTIAL_INTERVAL: 'partial interval recording',
  WHOLE_INTERVAL: 'whole interval recording',
  MOMENTARY_TIME: 'momentary time sampling',
};

const BAND_SIZE = 30;

/** The stored interval length when it can be trusted: recorded, not estimated, above 0. */
function validLength(record: ExportRecord): number | null {
  const L = record.config.intervalSec;
  return record.config.intervalSecSource !== 'estimated' && isNum(L) && L > 0 ? L : null;
}

const peerOn = (record: ExportRecord) => record.config.peerEnabled === true;
const everyN = (record: ExportRecord) => (isNum(record.config.peerEveryN) ? record.config.peerEveryN : 1);
const matrix = (record: ExportRecord): unknown[][] => (Array.isArray(record.sessionData) ? record.sessionData.map((row) => (Array.isArray(row) ? row : [])) : []);
const cellAt = (row: unknown[], index: number): unknown => (index < row.length && row[index] !== undefined ? row[index] : null);

/** How a stored score cell prints in a document table. */
export function printScore(value: unknown): string {
  if (value === true) return 'Yes';
  if (value === false || value === 'defaulted_no') return 'No';
  if (value === 'needs_review') return 'Needs review';
  if (value === null || value === undefined) return '\u2014';
  return String(value);
}

function sheetScore(value: unknown): SheetCell {
  if (value === true) return 1;
  if (value === false || value === 'defaulted_no') return 0;
  if (value === 'needs_review') return 'NR';
  return null;
}

/** The notes written during interval p: each as its tags in brackets, then its text. */
function intervalNote(record: ExportRecord, p: number): string {
  return objects(record.logEntries)
    .filter((e) => e.interval === p)
    .map((e) => {
      const tags = Array.isArray(e.tags) ? e.tags.filter((t): t is string => typeof t === 'string' && t !== '').map((t) => `[${t}]`) : [];
      return [...tags, textOf(e.text)].filter((part) => part !== '').join(' ');
    })
    .filter((note) => note !== '')
    .join('; ');
}

function buildDataTables(record: ExportRecord): DataTable[] {
  const L = record.config.intervalSec;
  const len = isNum(L) && L > 0 ? L : 0;
  const peer = peerOn(record);
  const named = namedBehaviors(record.config.behaviors);
  const subjectName = studentFullName(record) || 'Student';
  const columns: DataColumn[] = [
    { key: 'interval', label: 'Interval' },
    { key: 'timeStart', label: 'Time_Start' },
    { key: 'timeEnd', label: 'Time_End' },
    ...(peer ? [{ key: 'subject', label: 'Subject', format: { print: (v: unknown) => (v === true ? 'Peer' : subjectName) } }] : []),
    ...named.map(({ name, index }) => ({ key: `b${index}`, label: name, format: { print: printScore } })),
    { key: 'note', label: 'Note' },
  ];
  const rows = matrix(record).map((row, p) => {
    const cells: Record<string, unknown> = { interval: p + 1, timeStart: mss(p * len), timeEnd: mss((p + 1) * len) };
    if (peer) cells.subject = isPeerInterval(p, everyN(record));
    for (const { index } of named) cells[`b${index}`] = cellAt(row, index);
    cells.note = intervalNote(record, p);
    return { cells };
  });
  return [{ kind: 'table', id: 'intervalGrid', title: 'Interval Data', columns, rows }];
}

/** The clock time at which an interval began, by the recording span where the pipeline has one. */
function intervalClock(record: ExportRecord, second: number): number | null {
  const span = record.recordingSpan;
  if (span && sessionHasTimeOfDay(record)) {
    const instants = span.instantsAt(second);
    if (instants.length > 0) {
      const first = instants[0];
      const last = instants[instants.length - 1];
      // A check prompt held the clock inside this second; the interval really began when it was answered.
      const prompt = objects(record.wallClockPauses).find((p) => {
        const start = Date.parse(textOf(p.start));
        return p.reason === 'check_prompt' && start >= first && start <= last;
      });
      const end = prompt ? Date.parse(textOf(prompt.end)) : NaN;
      return Number.isFinite(end) ? end : first;
    }
  }
  return clockAt(record, second);
}

function buildSheet(record: ExportRecord, method: IntervalMethod): Worksheet {
  const L = validLength(record);
  const peer = peerOn(record);
  const named = namedBehaviors(record.config.behaviors);
  const rows = matrix(record);
  const activities = L === null ? [] : intervalActivities(record.activityLog, method, rows.length, L);
  // The interval activities come back as log labels (typed text or id); each is shown as the sheet shows an activity.
  const shown = new Map<string, string>();
  for (const e of objects(record.activityLog)) {
    const label = textOf(e.text) || textOf(e.activity);
    if (label !== '' && !shown.has(label)) shown.set(label, activityRaw(record, e.activity, e.text));
  }
  const header = ['Interval', 'Start', 'End', 'Clock time', ...(peer ? ['Subject'] : []), ...named.map((b) => sheetText(b.name) ?? ''), 'Activity'];
  const subjectName = studentFullName(record);
  const sheetRows = rows.map((row, p): SheetCell[] => {
    const times: SheetCell[] = L === null ? [null, null, null] : [elapsedCell(p * L), elapsedCell((p + 1) * L), timeOf(intervalClock(record, p * L))];
    const subject: SheetCell[] = peer ? [isPeerInterval(p, everyN(record)) ? 'Peer' : sheetText(subjectName)] : [];
    const activity = activities[p];
    return [p + 1, ...times, ...subject, ...named.map(({ index }) => sheetScore(cellAt(row, index))), sheetText(activity ? (shown.get(activity) ?? activity) : null)];
  });
  const first = 4 + (peer ? 1 : 0);
  return { tab: 'Intervals', header, rows: sheetRows, keep: [0, ...named.map((_, i) => first + i)] };
}

const timeOf = (ms: number | null): SheetCell => (ms === null ? null : { kind: 'time', ms, precision: 'second' });

function csvSessionDetails(record: ExportRecord, method: IntervalMethod): [string, string | number][] {
  const details: [string, string | number][] = [];
  const L = validLength(record);
  if (L !== null) details.push(['Interval length (s)', L]);
  const n = record.config.peerEveryN;
  if (peerOn(record) && isNum(n) && Number.isInteger(n) && n >= 1) details.push(['Peer', peerCadenceSentence(n)]);
  details.push(['Scoring', SCORING[method]]);
  return details;
}

function recordingClause(record: ExportRecord, method: IntervalMethod): string {
  const L = validLength(record);
  return L === null ? `using ${PROCEDURE[method]}.` : `using ${PROCEDURE[method]} with ${L}-second intervals.`;
}

const pairOf = (stat: Stat | null | undefined) => (isObject(stat) && isNum(stat.occurred) && isNum(stat.scored) ? { occurred: stat.occurred, scored: stat.scored } : null);

function openingBody(record: ExportRecord, method: IntervalMethod): string[] {
  const peer = peerOn(record);
  const own = peer && Array.isArray(record.targetStats) ? record.targetStats : record.allStats;
  const findings = intervalFindings({
    studentName: textOf(record.config.studentName),
    method,
    observedSec: record.config.duration,
    observerPausedSec: null,
    intervalSec: validLength(record),
    peerEveryN: peer ? record.config.peerEveryN : null,
    behaviors: namedBehaviors(record.config.behaviors).map(({ name, index }) => ({
      index,
      name,
      target: pairOf(own?.[index]),
      peer: peer ? pairOf(record.peerStats?.[index]) : null,
      activities: [],
    })),
  });
  const facts = findings.facts.filter((f) => f.key !== 'observation-context').map((f) => f.text);
  const claims = findings.claims.flatMap((c) => c.sentences);
  return [...facts, ...claims].filter((t) => t !== '');
}

function appendixLog(record: ExportRecord, method: IntervalMethod): AppendixLog[] {
  const named = namedBehaviors(record.config.behaviors);
  const rows = matrix(record);
  if (named.length === 0 || rows.length === 0) return [];
  const peer = peerOn(record);
  const n = everyN(record);
  const first = studentFirstName(record.config.studentName);
  const target = first === 'The student' ? 'Student' : first;
  const cellsFor = (index: number, subject: 'target' | 'peer' | 'all') =>
    rows.map((row, p) => {
      if (subject !== 'all' && isPeerInterval(p, n) !== (subject === 'peer')) return null;
      const printed = printScore(cellAt(row, index));
      return printed === 'Yes' ? true : printed === 'No' ? false : null;
    });
  const matrixRows = named.flatMap(({ name, index }) =>
    peer
      ? [
          { label: target, group: name, cells: cellsFor(index, 'target') },
          { label: 'Peer', group: name, cells: cellsFor(index, 'peer') },
        ]
      : [{ label: name, cells: cellsFor(index, 'all') }],
  );
  const bands = [];
  for (let start = 0; start < rows.length; start += BAND_SIZE) {
    const end = Math.min(start + BAND_SIZE, rows.length);
    bands.push({ start, end, caption: `Intervals ${start + 1}\u2013${end}` });
  }
  const [yes, no] = LEGEND[method];
  const legend: { value: boolean | null; label: string }[] = [
    { value: true, label: yes },
    { value: false, label: no },
  ];
  if (matrixRows.some((r) => r.cells.includes(null))) legend.push({ value: null, label: 'Not observed' });
  const heading = 'Interval-by-interval record';
  return [{ heading, matrix: { heading, bandSize: BAND_SIZE, intervalCount: rows.length, bands, rows: matrixRows, legend } }];
}

/** One descriptor builder shared by the three interval methods. */
export function intervalDescriptor(method: IntervalMethod): ExportDescriptor {
  return {
    id: method,
    buildDataTables,
    buildSheet: (record) => buildSheet(record, method),
    csvSessionDetails: (record) => csvSessionDetails(record, method),
    documentProse: {
      recordingClause: (record) => recordingClause(record, method),
      openingBody: (record) => openingBody(record, method),
      appendixLog: (record) => appendixLog(record, method),
    },
  };
}
