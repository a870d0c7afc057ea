// @vitest-environment node
// A session's sheet and its CSV text, and the CSV of a student's sessions with
// the student's indirect logs: what a reader of the file sees, user text kept
// from running as a formula, and what the user is told when parts fail.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { fixtureEntries, fixtureLog } from '../interviews/teacherLogResults.fixture';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import { cellText, csvField, sessionCsv, sheetCsv } from './csv';
import { buildSessionsCsv } from './sessionsCsvExport';
import { sessionSheet, type SheetCell } from './sheet';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('CSV fields', () => {
  test.each([
    ['plain', 'Off task', 'Off task'],
    ['formula', '=SUM(A1)', "'=SUM(A1)"],
    ['plus', '+1 555 0100', "'+1 555 0100"],
    ['minus', '-took the pencil', "'-took the pencil"],
    ['at', '@office', "'@office"],
    ['tab first', '\tindented', "'\tindented"],
    ['carriage return first', '\rline', '"\'\rline"'],
    ['comma', 'Left, then came back', '"Left, then came back"'],
    ['quote', 'Said "no"', '"Said ""no"""'],
    ['line feed', 'one\ntwo', '"one\ntwo"'],
    ['formula with a comma', '=A1,B1', '"\'=A1,B1"'],
    ['dash inside', 'on-task', 'on-task'],
    ['already protected', "'=x", "'=x"],
    ['empty', '', ''],
  ])('%s', (_name, text, expected) => {
    expect(csvField(text)).toBe(expected);
  });

  test.each<[string, SheetCell, string | null]>([
    ['elapsed over an hour', { kind: 'elapsed', seconds: 3725 }, '1:02:05'],
    ['elapsed floored', { kind: 'elapsed', seconds: 59.9 }, '0:00:59'],
    ['clock time to the minute', { kind: 'time', ms: new Date(2026, 2, 5, 0, 7, 9).getTime(), precision: 'minute' }, '12:07 AM'],
    ['clock time with seconds', { kind: 'time', ms: new Date(2026, 2, 5, 12, 0, 5).getTime(), precision: 'second' }, '12:00:05 PM'],
    ['afternoon', { kind: 'time', ms: new Date(2026, 2, 5, 13, 30).getTime(), precision: 'minute' }, '1:30 PM'],
    ['date in local time', { kind: 'date', ms: new Date(2026, 0, 9, 23, 59).getTime() }, '2026-01-09'],
    ['number', 12.5, '12.5'],
    ['negative number', -3, '-3'],
    ['nothing', null, null],
  ])('%s', (_name, cell, expected) => {
    expect(cellText(cell)).toBe(expected);
  });

  test('numbers are written as numbers, never prefixed; texts are', () => {
    expect(sheetCsv({ tables: [{ tab: 'T', header: ['A', 'B'], rows: [[-3, '-3']], wrap: [], keep: [] }] })).toBe("A,B\n-3,'-3\n");
  });
});

const DAY = '2026-03-05T09:00:00';
const LONG_NOTE = 'x'.repeat(40_000);

function intervalSession(overrides: Row = {}): Row {
  return {
    id: 's1',
    method: 'PARTIAL_INTERVAL',
    date: DAY,
    studentName: 'Maya Lopez',
    source: 'desktop',
    behaviors: [{ name: 'Off task', definition: 'Eyes off work for 3 s, or more' }, { name: 'Calling out' }],
    intervalSec: 10,
    data: [
      [true, false],
      [false, true],
      [true, null],
    ],
    observationDuration: 30,
    duration: 30,
    pauses: [
      { start: '2026-03-05T09:00:15', end: '2026-03-05T09:01:15', reason: 'observer' },
      { start: '2026-03-05T09:01:17', end: '2026-03-05T09:01:19', reason: 'check_prompt' },
    ],
    logEntries: [
      { text: '=SUM(A1)', interval: 1, elapsed: 12, tags: [] },
      { text: 'Left, then came back', interval: 2, elapsed: 22, tags: [], timeEstimated: true },
    ],
    context: 'Math',
    teacher: 'Ms Rivera',
    sessionNotes: 'Substitute teacher today',
    ...overrides,
  };
}

const prepared = (session: Row) => buildSessionResults(session, { observer: 'Dr. Kim', interventions: [] });

describe('the sheet of a session', () => {
  test('a recorded session: its details, behaviours, the method tab first among the data, and notes', () => {
    const sheet = sessionSheet(prepared(intervalSession()));
    expect(sheet.tables.map((t) => t.tab)).toEqual(['Session', 'Behaviors', 'Intervals', 'Notes']);
    const [session, behaviors, intervals, notes] = sheet.tables;
    expect(session.header).toBeNull();
    expect(session.wrap).toEqual([1]);
    expect(session.rows.map((r) => r[0])).toEqual([
      'Student', 'Date', 'Start time', 'End time', 'Method', 'Setting', 'Teacher', 'Observer', 'Session length (min; pauses included)', 'Timing', 'Paused',
      'Interval length (s)', 'Scoring', 'Context',
    ]);
    const value = (label: string) => session.rows.find((r) => r[0] === label)?.[1];
    // 30 s recorded, 60 s paused by the observer and 2 s by a scoring prompt.
    expect(value('Session length (min; pauses included)')).toBe(1.5);
    expect(value('Timing')).toBe('Elapsed times count recording time only; paused time and open scoring prompts are not counted');
    expect(value('Paused')).toBe('9:00:15 AM\u20139:01:15 AM, at 0:00:15 elapsed');
    expect(value('Start time')).toEqual({ kind: 'time', ms: new Date(DAY).getTime(), precision: 'minute' });
    expect(value('Date')).toEqual({ kind: 'date', ms: new Date(DAY).getTime() });
    expect(behaviors).toMatchObject({ header: ['Behavior', 'Definition'], wrap: [1], rows: [['Off task', 'Eyes off work for 3 s, or more'], ['Calling out', null]] });
    expect(intervals.header).toEqual(['Interval', 'Start', 'End', 'Clock time', 'Off task', 'Calling out']);
    // The "Tags" column is empty in every row and is dropped; the note column still wraps.
    expect(notes.header).toEqual(['Note #', 'Elapsed', 'Interval', 'Note', 'Clock time']);
    expect(notes.wrap).toEqual([3]);
    expect(notes.rows).toEqual([
      [1, { kind: 'elapsed', seconds: 12 }, 2, '=SUM(A1)', { kind: 'time', ms: new Date('2026-03-05T09:00:12').getTime(), precision: 'second' }],
      [2, null, 3, 'Left, then came back', null],
    ]);
  });

  test('a session typed in from paper, dated without a time: no clock rows, no timing, its source named', () => {
    const sheet = sessionSheet(prepared(intervalSession({ source: 'manual', date: '2026-03-05', dateOnly: true, pauses: [], logEntries: [] })));
    const labels = sheet.tables[0].rows.map((r) => r[0]);
    expect(labels).not.toContain('Start time');
    expect(labels).not.toContain('Timing');
    expect(labels).toContain('Session length (min)');
    expect(sheet.tables[0].rows.find((r) => r[0] === 'Source')?.[1]).toBe('Typed in from a paper record');
    // A sheet without notes has no notes tab; the method tab stays.
    expect(sheet.tables.map((t) => t.tab)).toEqual(['Session', 'Behaviors', 'Intervals']);
  });

  test('a manual summary: the session tab and the summary tab', () => {
    const sheet = sessionSheet(
      buildSessionResults({
        id: 'm1', sessionKind: 'manual-summary', method: 'MANUAL_SUMMARY', date: '2026-03-02', studentName: 'Avery Lin',
        summaryData: { sessionDurationMin: 30, behaviors: [{ name: 'Hand-raising', type: 'frequency', value: 7 }, { name: '+Calling out', type: 'percentage', value: 12.5 }] },
      }),
    );
    expect(sheet.tables.map((t) => [t.tab, t.header])).toEqual([['Session', null], ['Summary', ['Behavior', 'Type', 'Value']]]);
    expect(sheetCsv(sheet)).toBe(
      ['Student,Avery Lin', 'Date,2026-03-02', 'Method,Manual summary', 'Session length (min),30', '', 'Behavior,Type,Value', 'Hand-raising,Count,7', "'+Calling out,Percent of intervals,12.5", ''].join('\n'),
    );
  });

  test('the CSV: tables one empty line apart, the formula note protected, a comma quoted, a long note whole', () => {
    const csv = sessionCsv(prepared(intervalSession({ logEntries: [...intervalSession().logEntries as Row[], { text: LONG_NOTE, interval: 0, elapsed: 1, tags: ['a', 'b'] }] })));
    const tables = csv.split('\n\n');
    expect(tables.map((t) => t.split('\n')[0])).toEqual(['Student,Maya Lopez', 'Behavior,Definition', 'Interval,Start,End,Clock time,Off task,Calling out', 'Note #,Elapsed,Interval,Tags,Note,Clock time']);
    const long = `3,0:00:01,1,"a, b",${LONG_NOTE},9:00:01 AM`;
    expect(tables[3].includes(long)).toBe(true);
    expect(tables[3].replace(long, 'LONG').split('\n')).toEqual([
      'Note #,Elapsed,Interval,Tags,Note,Clock time',
      "1,0:00:12,2,,'=SUM(A1),9:00:12 AM",
      '2,,3,,"Left, then came back",',
      'LONG',
      '',
    ]);
    expect(tables[2].split('\n')[3]).toBe('3,0:00:20,0:00:30,9:01:22 AM,1,');
    expect(csv.endsWith('\n')).toBe(true);
  });
});

describe('the CSV of a student\u2019s sessions and indirect logs', () => {
  const logs = [
    { log: fixtureLog, studentName: 'Avery Stone' },
    { log: { ...fixtureLog, id: 'log-broken' }, studentName: 'Avery Stone' },
  ];
  const loadEntries = async (id: string): Promise<Row[]> => {
    if (id === 'log-broken') throw new Error('database is locked');
    return fixtureEntries.slice(0, 1);
  };

  test('two sessions and one unreadable log: two session sections, the readable log, and a notice naming the other', async () => {
    const result = await buildSessionsCsv([intervalSession(), intervalSession({ id: 's2', studentName: 'Maya Lopez', date: '2026-03-06T10:00:00' })], { indirectLogs: logs, loadEntries });
    expect(result.status).toBe('ready');
    if (result.status !== 'ready') return;
    expect(result.csv.match(/^Student,Maya Lopez$/gm)).toHaveLength(2);
    expect(result.csv.match(/^Indirect ABC Log,/gm)).toHaveLength(1);
    // Parts end with one line break and are joined by one empty line.
    expect(result.csv).not.toMatch(/\n\n\n/);
    expect(result.csv).toContain('Substitute teacher today\n\nBehavior,Definition');
    expect(result.omittedLogsNotice).toBe('CSV exported with 1 indirect log omitted: Avery Stone \u00b7 Ms Rivera \u00b7 2025-10-06. Try the export again.');
    expect(result.omissionNotice).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Teacher-log CSV section failed:', expect.any(Error));
  });

  test('a session that cannot be prepared is left out and named by its date', async () => {
    const result = await buildSessionsCsv([intervalSession(), { id: 'bad', method: 'CLASSROOM', date: '2026-10-03T09:00:00' }], { indirectLogs: [], loadEntries });
    expect(result).toMatchObject({ status: 'ready', omissionNotice: "1 observation couldn't be built and was left out: Oct 3. The document contains the rest.", omittedLogsNotice: null });
  });

  test('logs that could not be listed: the sessions alone, with a notice that the logs are missing', async () => {
    const result = await buildSessionsCsv([intervalSession()], { indirectLogs: [], loadEntries, logsUnreadable: true });
    expect(result).toMatchObject({ status: 'ready', omittedLogsNotice: "CSV exported without the indirect logs: they couldn't be read. Try the export again." });
  });

  test.each([
    ['no session could be prepared', [{ id: 'bad', method: 'CLASSROOM' }], [], false, 'Export failed. None of the selected observations could be prepared for export.'],
    ['only logs, and none could be read', [], [logs[1]], false, "Export failed. The indirect logs couldn't be read. Try again."],
    ['no sessions, and the logs could not be listed', [], [], true, "Export failed. The indirect logs couldn't be read. Try again."],
    ['logs without incidents', [], [logs[0]], false, 'Nothing to export. The selected items have no exportable data.'],
  ] as const)('%s', async (_name, sessions, indirectLogs, logsUnreadable, message) => {
    const result = await buildSessionsCsv(sessions as unknown as Row[], {
      indirectLogs,
      loadEntries: async (id) => (id === 'log-broken' ? Promise.reject(new Error('x')) : []),
      logsUnreadable,
    });
    expect(result).toEqual({ status: 'empty', message });
  });
});
