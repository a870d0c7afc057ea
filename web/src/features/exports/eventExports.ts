// The exports of sessions kept as lists of events: frequency marks, ABC
// entries and anecdotal notes.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { abcEventsText, type AbcStatsInput, foldedAbcEntries } from '../../domain/results/findings/abcFindings';
import { peerClause, peerRateSentences, rateOf, totalOf } from '../../domain/results/findings/sessionNarrative';
import {
  behaviorPhrase, durationWords, observationPhrase, studentFirstName, timesPerMinute, timesText,
} from '../../domain/results/findings/wording';
import { splitNarrativeEntries } from '../../domain/results/narrativeEntries';
import { namedBehaviors } from '../../domain/results/statistics';
import {
  type AppendixLog, type DataTable, type ExportDescriptor, type ExportRecord, type SheetCell,
  activityAtTime, activityRaw, clockAt, elapsedCell, instantOf, isNum, logTimes, mss, objects, sessionHasTimeOfDay, sheetText,
  studentFullName, textOf, timeCell,
} from './exportCells';

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => isText(t) && t.trim() !== '') : []);
const peerOn = (record: ExportRecord) => record.config.peerEnabled === true;
const firstNameOr = (record: ExportRecord, fallback: string) => {
  const first = studentFirstName(record.config.studentName);
  return first === 'The student' ? fallback : first;
};

/** The statistics sentences are written from: the target's when a peer was observed, else everyone's. */
const ownStats = (record: ExportRecord) => (peerOn(record) && Array.isArray(record.targetStats) ? record.targetStats : record.allStats);

function required<T>(method: string, stats: T | null | undefined): T {
  if (!isObject(stats)) throw new Error(`a ${method} session with no ${method} stats`);
  return stats;
}

// Frequency

interface Mark {
  elapsed: number;
  peer: boolean;
  behavior: string;
  timestamp: unknown;
}

/** The marks inside the observed time, in time order, the student's before the peer's at the same second. */
function marks(record: ExportRecord): Mark[] {
  const obs = record.config.duration;
  const window = isNum(obs) && obs > 0 ? obs : Infinity;
  return objects(record.frequencyEvents)
    .filter((e) => isNum(e.elapsed) && e.elapsed >= 0 && e.elapsed < window)
    .map((e) => ({ elapsed: e.elapsed as number, peer: e.subject === 'peer', behavior: textOf(e.behaviorName), timestamp: e.timestamp }))
    .sort((a, b) => a.elapsed - b.elapsed || Number(a.peer) - Number(b.peer));
}

const frequency: ExportDescriptor = {
  id: 'FREQUENCY',
  buildDataTables(record) {
    const peer = peerOn(record);
    const name = studentFullName(record) || 'Student';
    const table: DataTable = {
      kind: 'table',
      id: 'frequencyMarkLog',
      title: 'Occurrence log',
      columns: [
        { key: 'index', label: '#' },
        { key: 'elapsed', label: 'Elapsed' },
        ...(peer ? [{ key: 'subject', label: 'Subject', format: { print: (v: unknown) => (v === true ? 'Peer' : name) } }] : []),
        { key: 'behavior', label: 'Behavior' },
        { key: 'timestamp', label: 'Timestamp' },
      ],
      rows: marks(record).map((m, i) => ({
        cells: { index: i + 1, elapsed: mss(m.elapsed), ...(peer ? { subject: m.peer } : {}), behavior: m.behavior, timestamp: m.timestamp ?? null, elapsedSec: m.elapsed },
      })),
    };
    return [table];
  },
  buildSheet(record) {
    const peer = peerOn(record);
    const name = sheetText(studentFullName(record));
    const rows = marks(record).map((m, i): SheetCell[] => [
      i + 1,
      elapsedCell(m.elapsed),
      timeCell(m.timestamp),
      ...(peer ? [m.peer ? 'Peer' : name] : []),
      sheetText(m.behavior),
      sheetText(activityAtTime(record, m.elapsed)),
    ]);
    return { tab: 'Marks', header: ['#', 'Elapsed', 'Clock time', ...(peer ? ['Subject'] : []), 'Behavior', 'Activity'], rows, keep: [0] };
  },
  csvSessionDetails(record) {
    if (!peerOn(record)) return [];
    const whose = firstNameOr(record, '');
    const owner = whose === '' ? "the student's" : `${whose}'s`;
    return [['Peer', `A comparison peer's behavior was recorded alongside ${owner} for the whole observation.`]];
  },
  documentProse: {
    recordingClause: () => 'using frequency recording.',
    openingBody(record) {
      const stats = ownStats(record);
      const obs = isNum(record.config.duration) && record.config.duration > 0 ? record.config.duration : undefined;
      const length = obs === undefined ? '' : ` in ${durationWords(obs)}`;
      const listed = namedBehaviors(record.config.behaviors)
        .map((b) => ({ ...b, stat: stats?.[b.index] }))
        .filter((b) => totalOf(b.stat) !== null);
      const peerRate = (index: number) => (peerOn(record) ? rateOf(record.peerStats?.[index]) : null);
      const sentences = listed.map((b, i) => {
        const total = totalOf(b.stat) as number;
        const head =
          total === 0
            ? `${behaviorPhrase(b.name, true)} was not recorded during ${observationPhrase(obs, 'observation')}`
            : `${behaviorPhrase(b.name, true)} was recorded ${timesText(total)}${i === 0 ? length : ''}${rateOf(b.stat) === null ? '' : ` (${timesPerMinute(rateOf(b.stat))})`}`;
        const peer = peerRate(b.index);
        return listed.length === 1 && peer !== null && rateOf(b.stat) !== null ? `${head}; ${peerClause(peer)}.` : `${head}.`;
      });
      if (listed.length > 1) {
        const pairs = listed
          .filter((b) => rateOf(b.stat) !== null && peerRate(b.index) !== null)
          .map((b) => ({ name: b.name, rate: peerRate(b.index) as number }));
        const peerText = peerRateSentences(pairs);
        if (peerText !== '') sentences.push(peerText);
      }
      return sentences;
    },
    appendixLog(record) {
      const list = marks(record);
      if (list.length === 0) return [];
      const peer = peerOn(record);
      const showBehavior = namedBehaviors(record.config.behaviors).length !== 1;
      const first = firstNameOr(record, 'Student');
      const activities = list.map((m) => activityAtTime(record, m.elapsed) ?? '');
      const showActivity = activities.some((a) => a !== '');
      const columns = ['#', 'Elapsed', ...(peer ? ['Student'] : []), ...(showBehavior ? ['Behavior'] : []), ...(showActivity ? ['Activity'] : [])];
      const rows = list.map((m, i) => [
        String(i + 1),
        mss(m.elapsed),
        ...(peer ? [m.peer ? 'Peer' : first] : []),
        ...(showBehavior ? [m.behavior] : []),
        ...(showActivity ? [activities[i]] : []),
      ]);
      return [{ heading: 'Occurrence log', columns, rows }];
    },
  },
};

// ABC

interface AbcRow {
  entry: Row;
  antecedent: { tags: string[]; text: string };
  consequence: { tags: string[]; text: string };
  behaviors: string[];
  isDraft: boolean;
}

function abcRows(record: ExportRecord): AbcRow[] {
  return objects(record.abcEntries).map((entry) => {
    const side = (v: unknown) => (isObject(v) ? { tags: texts(v.tags), text: textOf(v.text) } : { tags: [], text: '' });
    return { entry, antecedent: side(entry.antecedent), consequence: side(entry.consequence), behaviors: texts(entry.behaviors), isDraft: entry._isDraft === true };
  });
}

/** One side of an entry in a table: its tags and its text, or a dash when it has neither. */
const sideText = (side: { tags: string[]; text: string }) => {
  const parts = [side.tags.join(', '), side.text.trim()].filter((p) => p !== '');
  return parts.length === 0 ? '\u2014' : parts.join(' \u2014 ');
};
const isEmptySide = (side: { tags: string[]; text: string }) => side.tags.length === 0 && side.text.trim() === '';
const printedIndex = (row: AbcRow, n: number) => (row.isDraft ? `${n} [DRAFT]` : String(n));
const printedConsequence = (row: AbcRow) => (row.isDraft && isEmptySide(row.consequence) ? '(draft \u2014 not captured)' : sideText(row.consequence));

/** Entries timed live (on this computer, the phone or by ingest) and never re-timed carry a clock time of their own. */
const LIVE_SOURCES = new Set(['desktop', 'companion', 'ingest']);
const liveStamp = (entry: Row) => (LIVE_SOURCES.has(textOf(entry._source)) && entry._timeEdited !== true && isNum(entry.timestamp) ? entry.timestamp : null);

const abc: ExportDescriptor = {
  id: 'ABC',
  buildDataTables(record) {
    const rows = abcRows(record).map((row, i) => ({
      cells: {
        index: i + 1,
        elapsed: isNum(row.entry.elapsed) ? row.entry.elapsed : null,
        antecedent: sideText(row.antecedent),
        behavior: row.behaviors.join('; '),
        behaviorDescription: textOf(row.entry.behaviorDescription),
        consequence: sideText(row.consequence),
      },
      meta: { isDraft: row.isDraft, consequenceEmpty: isEmptySide(row.consequence) },
    }));
    const table: DataTable = {
      kind: 'table',
      id: 'abcLog',
      title: 'ABC Event Log',
      columns: [
        { key: 'index', label: '#', format: { print: (v, r) => (r.meta?.isDraft === true ? `${String(v)} [DRAFT]` : String(v)) } },
        { key: 'elapsed', label: 'Time', format: { print: (v) => (isNum(v) ? mss(v) : '') } },
        { key: 'antecedent', label: 'Antecedent' },
        { key: 'behavior', label: 'Behavior' },
        { key: 'behaviorDescription', label: 'Behavior Description' },
        {
          key: 'consequence',
          label: 'Consequence',
          format: { print: (v, r) => (r.meta?.isDraft === true && r.meta?.consequenceEmpty === true ? '(draft \u2014 not captured)' : String(v)) },
        },
      ],
      rows,
    };
    return [table];
  },
  buildSheet(record) {
    const rows = abcRows(record);
    const folded = foldedAbcEntries(record.abcEntries) ?? [];
    // Per-behaviour columns only say something when the session has at least two behaviours.
    const names: string[] = [];
    for (const { name } of namedBehaviors(record.config.behaviors)) if (!names.includes(name)) names.push(name);
    for (const row of rows) for (const b of row.behaviors) if (!names.includes(b)) names.push(b);
    const perBehavior = names.length >= 2 ? names : [];
    const timeOfDay = sessionHasTimeOfDay(record);
    const sheetRows = rows.map((row, i): SheetCell[] => {
      const elapsed = row.entry.elapsed;
      const stamp = row.entry.timestamp;
      const clock = timeOfDay && isNum(stamp) ? timeCell(stamp) : isNum(elapsed) ? timeCell(clockAt(record, elapsed)) : null;
      const f = folded[i];
      return [
        i + 1,
        elapsedCell(elapsed),
        clock,
        sheetText(row.antecedent.tags.join(', ')),
        sheetText(row.antecedent.text),
        sheetText((f?.antecedent.tags ?? []).join(', ')),
        sheetText(row.behaviors.join('; ')),
        sheetText(textOf(row.entry.behaviorDescription)),
        sheetText(row.consequence.tags.join(', ')),
        sheetText(row.consequence.text),
        sheetText((f?.consequence.tags ?? []).join(', ')),
        sheetText(activityRaw(record, row.entry.activity, row.entry.activityText)),
        ...perBehavior.map((b) => (row.behaviors.includes(b) ? 1 : null)),
      ];
    });
    const header = [
      'Entry', 'Elapsed', 'Clock time', 'Antecedent tag', 'Antecedent detail', 'Antecedent category', 'Behavior', 'Behavior description',
      'Consequence tag', 'Consequence detail', 'Consequence category', 'Activity', ...perBehavior.map((b) => sheetText(b) ?? ''),
    ];
    return { tab: 'Entries', header, rows: sheetRows, keep: [0, ...perBehavior.map((_, i) => 12 + i)], wrap: [4, 7, 9] };
  },
  documentProse: {
    recordingClause: () => 'using ABC recording.',
    openingBody(record) {
      const text = abcEventsText(required('ABC', record.abcStats as AbcStatsInput | null), record.abcEntries);
      return text === '' ? [] : [text];
    },
    appendixLog(record) {
      const rows = abcRows(record);
      const times = logTimes(record, rows.map((row) => ({ stamp: liveStamp(row.entry), elapsed: row.entry.elapsed })));
      return [
        {
          heading: 'ABC Event Log',
          columns: ['#', 'Time', 'Antecedent', 'Behavior', 'Consequence'],
          rows: rows.map((row, i) => [printedIndex(row, i + 1), times[i], sideText(row.antecedent), row.behaviors.join('; '), printedConsequence(row)]),
        },
      ];
    },
  },
};

// Anecdotal

interface NoteEntry {
  entry: Row;
  timed: boolean;
  tags: string[];
}

/** Timed notes in time order, then the general notes as written. */
function notes(record: ExportRecord): { timed: NoteEntry[]; untimed: NoteEntry[] } {
  const { timed, untimed } = splitNarrativeEntries(record.narrativeEntries);
  const note = (entry: Row): NoteEntry => ({ entry, timed: isNum(entry.elapsed), tags: texts(entry.tags) });
  return { timed: timed.map(note), untimed: untimed.map(note) };
}

const NOTE_TABLES = [
  { id: 'narrativeLogTimed', title: 'Observation log', part: 'timed' },
  { id: 'narrativeLogUntimed', title: 'General notes', part: 'untimed' },
] as const;

const anecdotal: ExportDescriptor = {
  id: 'ANECDOTAL',
  buildDataTables(record) {
    const parts = notes(record);
    let n = 0;
    const tables: DataTable[] = [];
    for (const { id, title, part } of NOTE_TABLES) {
      const list = parts[part];
      if (list.length === 0) continue;
      tables.push({
        kind: 'table',
        id,
        title,
        columns: [
          { key: 'index', label: '#' },
          { key: 'time', label: 'Time' },
          { key: 'tags', label: 'Tags' },
          { key: 'note', label: 'Note' },
        ],
        rows: list.map((note) => ({
          cells: { index: ++n, time: note.timed ? mss(note.entry.elapsed) : '', tags: note.tags.join(', '), note: textOf(note.entry.text) },
        })),
      });
    }
    return tables;
  },
  buildSheet(record) {
    const { timed, untimed } = notes(record);
    const stamps = timed.map((note) => instantOf(note.entry.timestamp));
    const useStamps = sessionHasTimeOfDay(record) && stamps.every((ms) => ms !== null);
    const row = (note: NoteEntry, i: number, stamp: number | null): SheetCell[] => [
      i + 1,
      note.timed ? elapsedCell(note.entry.elapsed) : null,
      stamp === null ? null : timeCell(stamp),
      note.timed ? 'Observation log' : 'General notes',
      sheetText(note.tags.join(', ')),
      sheetText(textOf(note.entry.text)),
      sheetText(activityRaw(record, note.entry.activity, note.entry.activityText)),
    ];
    const rows = [...timed.map((note, i) => row(note, i, useStamps ? stamps[i] : null)), ...untimed.map((note, i) => row(note, timed.length + i, null))];
    return { tab: 'Entries', header: ['Entry', 'Elapsed', 'Clock time', 'Section', 'Tags', 'Text', 'Activity'], rows, keep: [0], wrap: [5] };
  },
  documentProse: {
    recordingClause: () => 'using anecdotal recording.',
    openingBody: (record) => (notes(record).timed.length > 0 && record.typedIn !== true ? ['Running notes were recorded throughout the observation.'] : []),
    appendixLog(record) {
      const parts = notes(record);
      let n = 0;
      const logs: AppendixLog[] = [];
      for (const { title, part } of NOTE_TABLES) {
        const list = parts[part];
        if (list.length === 0) continue;
        const times = part === 'timed' ? logTimes(record, list.map((note) => ({ stamp: note.entry.timestamp, elapsed: note.entry.elapsed }))) : list.map(() => '');
        const showTags = list.some((note) => note.tags.length > 0);
        logs.push({
          heading: title,
          columns: ['#', 'Time', ...(showTags ? ['Tags'] : []), 'Entry'],
          rows: list.map((note, i) => [String(++n), times[i], ...(showTags ? [note.tags.join(', ')] : []), textOf(note.entry.text)]),
        });
      }
      return logs;
    },
  },
};

export { abc as abcDescriptor, anecdotal as anecdotalDescriptor, frequency as frequencyDescriptor };
