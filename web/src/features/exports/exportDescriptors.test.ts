// @vitest-environment node
import { afterEach, describe, expect, test, vi } from 'vitest';
import { type ExportRecord, exportDescriptorFor, type SheetCell, sheetText, tidySheets, type Worksheet } from './exportDescriptors';
import { orderedTrials } from './timedExports';

const at = (iso: string) => new Date(iso).getTime();
const time = (iso: string): SheetCell => ({ kind: 'time', ms: at(iso), precision: 'second' });
const el = (seconds: number): SheetCell => ({ kind: 'elapsed', seconds });
const printed = (record: ExportRecord, method: string) => {
  const [table] = exportDescriptorFor(method).buildDataTables(record);
  return table.rows.map((row) => table.columns.map((c) => (c.format ? c.format.print(row.cells[c.key], row) : row.cells[c.key])));
};

afterEach(() => vi.restoreAllMocks());

describe('descriptor registry', () => {
  test.each([
    ['WHOLE_INTERVAL', 'WHOLE_INTERVAL'],
    ['MOMENTARY_TIME_SAMPLING', 'MOMENTARY_TIME'],
    ['FREQUENCY', 'FREQUENCY'],
    ['ABC', 'ABC'],
    ['ANECDOTAL', 'ANECDOTAL'],
    ['DURATION', 'DURATION'],
    ['LATENCY', 'LATENCY'],
  ])('%s is exported as %s', (method, id) => {
    expect(exportDescriptorFor(method).id).toBe(id);
  });

  test.each(['CLASSROOM', 'MANUAL_SUMMARY', 'SOMETHING'])('%s has no descriptor', (method) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => exportDescriptorFor(method)).toThrow(`No export descriptor registered for method: ${method}`);
    expect(error).toHaveBeenCalledWith('[export] unknown method id', method);
  });
});

describe('user text in sheet cells is kept as typed (only the CSV writer guards formula-like text)', () => {
  test.each<[unknown, string | null]>([
    ['=SUM(A1)', '=SUM(A1)'],
    ['+1 555', '+1 555'],
    ['-hits', '-hits'],
    ['@name', '@name'],
    ['Off task', 'Off task'],
    ['\u2014 dash', '\u2014 dash'],
    ['', null],
    [null, null],
    [42, null],
  ])('%s', (text, expected) => {
    expect(sheetText(text)).toBe(expected);
  });
});

describe('interval sessions', () => {
  const record: ExportRecord = {
    config: {
      studentName: 'Maya Lopez',
      method: 'PARTIAL_INTERVAL',
      behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
      duration: 60,
      intervalSec: 20,
      intervalSecSource: 'stored',
      peerEnabled: true,
      peerEveryN: 3,
      date: '2026-03-05T09:00:00',
      dateOnly: false,
    },
    // The third interval is the peer's.
    sessionData: [
      [true, false],
      [false, 'defaulted_no'],
      ['needs_review', null],
    ],
    logEntries: [
      { interval: 0, tags: ['Transition'], text: 'Left desk' },
      { interval: 0, tags: [], text: 'Returned' },
      { interval: 2, tags: ['a', 'b'], text: '' },
    ],
    activityLog: [
      { activity: 'independent', text: null, startElapsed: 0, endElapsed: 40 },
      { activity: 'other', text: 'snack', startElapsed: 40, endElapsed: null },
    ],
    wallClockPauses: [],
    targetStats: [
      { occurred: 6, scored: 20 },
      { occurred: 2, scored: 20 },
    ] as never,
    peerStats: [
      { occurred: 1, scored: 5 },
      { occurred: 0, scored: 4 },
    ] as never,
  };
  const d = exportDescriptorFor('PARTIAL_INTERVAL');

  test('data table: one row per interval, scores printed, notes of the interval', () => {
    const [table] = d.buildDataTables(record);
    expect(table).toMatchObject({ kind: 'table', id: 'intervalGrid', title: 'Interval Data' });
    expect(table.columns.map((c) => [c.key, c.label])).toEqual([
      ['interval', 'Interval'], ['timeStart', 'Time_Start'], ['timeEnd', 'Time_End'], ['subject', 'Subject'],
      ['b0', 'Off task'], ['b1', 'Calling out'], ['note', 'Note'],
    ]);
    expect(table.rows.map((r) => r.cells)).toEqual([
      { interval: 1, timeStart: '0:00', timeEnd: '0:20', subject: false, b0: true, b1: false, note: '[Transition] Left desk; Returned' },
      { interval: 2, timeStart: '0:20', timeEnd: '0:40', subject: false, b0: false, b1: 'defaulted_no', note: '' },
      { interval: 3, timeStart: '0:40', timeEnd: '1:00', subject: true, b0: 'needs_review', b1: null, note: '[a] [b]' },
    ]);
    expect(printed(record, 'PARTIAL_INTERVAL').map((row) => row.slice(3, 6))).toEqual([
      ['Maya Lopez', 'Yes', 'No'],
      ['Maya Lopez', 'No', 'No'],
      ['Peer', 'Needs review', '\u2014'],
    ]);
  });

  test('worksheet: times, clock times, subject, scores and the activity of each interval', () => {
    expect(d.buildSheet(record)).toEqual({
      tab: 'Intervals',
      header: ['Interval', 'Start', 'End', 'Clock time', 'Subject', 'Off task', 'Calling out', 'Activity'],
      rows: [
        [1, el(0), el(20), time('2026-03-05T09:00:00'), 'Maya Lopez', 1, 0, 'Independent'],
        [2, el(20), el(40), time('2026-03-05T09:00:20'), 'Maya Lopez', 0, 0, 'Independent'],
        [3, el(40), el(60), time('2026-03-05T09:00:40'), 'Peer', 'NR', null, 'Snack'],
      ],
      keep: [0, 5, 6],
    });
  });

  test('a pause before an interval moves its clock time on; a check prompt inside its first second sets it by the recording span', () => {
    const paused = { ...record, wallClockPauses: [{ start: '2026-03-05T09:00:10', end: '2026-03-05T09:01:10', reason: 'observer' }] };
    expect(d.buildSheet(paused).rows.map((r) => r[3])).toEqual([
      time('2026-03-05T09:00:00'), time('2026-03-05T09:01:20'), time('2026-03-05T09:01:40'),
    ]);
    const base = at('2026-03-05T09:00:00');
    const span = { instantsAt: (s: number) => (s === 20 ? [base + 20_000, base + 50_000] : [base + s * 1000]) };
    const prompted = { ...record, recordingSpan: span, wallClockPauses: [{ start: '2026-03-05T09:00:20.500', end: '2026-03-05T09:00:49', reason: 'check_prompt' }] };
    expect(d.buildSheet(prompted).rows.map((r) => r[3])).toEqual([
      time('2026-03-05T09:00:00'), time('2026-03-05T09:00:49'), time('2026-03-05T09:00:40'),
    ]);
  });

  test('CSV details and the recording clause', () => {
    expect(d.csvSessionDetails?.(record)).toEqual([
      ['Interval length (s)', 20],
      ['Peer', 'A comparison peer was observed every third interval.'],
      ['Scoring', '1 = occurred during the interval; 0 = did not occur; blank = not scored'],
    ]);
    expect(d.documentProse.recordingClause(record)).toBe('using partial interval recording with 20-second intervals.');
    expect(exportDescriptorFor('MOMENTARY_TIME').documentProse.recordingClause(record)).toBe('using momentary time sampling with 20-second intervals.');
    expect(exportDescriptorFor('WHOLE_INTERVAL').csvSessionDetails?.({ ...record, config: { ...record.config, peerEnabled: false } })).toEqual([
      ['Interval length (s)', 20],
      ['Scoring', '1 = present the whole interval; 0 = not present the whole interval; blank = not scored'],
    ]);
  });

  test('an estimated interval length: no length detail, empty times pruned, no length in the clause', () => {
    const estimated = { ...record, config: { ...record.config, intervalSecSource: 'estimated' } };
    expect(d.csvSessionDetails?.(estimated)).toEqual([
      ['Peer', 'A comparison peer was observed every third interval.'],
      ['Scoring', '1 = occurred during the interval; 0 = did not occur; blank = not scored'],
    ]);
    expect(d.documentProse.recordingClause(estimated)).toBe('using partial interval recording.');
    const [sheet] = tidySheets([d.buildSheet(estimated)], 'Intervals').tables;
    expect(sheet.header).toEqual(['Interval', 'Subject', 'Off task', 'Calling out']);
    expect(sheet.rows[2]).toEqual([3, 'Peer', 'NR', null]);
    expect(sheet.keep).toEqual([0, 2, 3]);
    expect(d.documentProse.openingBody(estimated)[0]).toBe('The saved record did not include the interval length.');
  });

  test('opening: the findings without the observation sentence', () => {
    expect(d.documentProse.openingBody(record)).toEqual([
      'A comparison peer was observed every third interval.',
      'Off-task behavior was recorded in 6 of 20 intervals scored for Maya (30%) and 1 of 5 intervals scored for the comparison peer (20%).',
      'Calling out was recorded in 2 of 20 scored intervals (10%).',
    ]);
  });

  test('appendix: the student and the peer each in their own intervals', () => {
    expect(d.documentProse.appendixLog(record)).toEqual([
      {
        heading: 'Interval-by-interval record',
        matrix: {
          heading: 'Interval-by-interval record',
          bandSize: 30,
          intervalCount: 3,
          bands: [{ start: 0, end: 3, caption: 'Intervals 1\u20133' }],
          rows: [
            { label: 'Maya', group: 'Off task', cells: [true, false, null] },
            { label: 'Peer', group: 'Off task', cells: [null, null, null] },
            { label: 'Maya', group: 'Calling out', cells: [false, false, null] },
            { label: 'Peer', group: 'Calling out', cells: [null, null, null] },
          ],
          legend: [
            { value: true, label: 'Occurred' },
            { value: false, label: 'Did not occur' },
            { value: null, label: 'Not observed' },
          ],
        },
      },
    ]);
  });

  test('a 90-interval session is shown in three bands of thirty', () => {
    const long: ExportRecord = {
      config: { studentName: '', method: 'WHOLE_INTERVAL', behaviors: ['Off task'], intervalSec: 20, intervalSecSource: 'stored', peerEnabled: false },
      sessionData: Array.from({ length: 90 }, (_, i) => [i % 2 === 0]),
    };
    const [log] = exportDescriptorFor('WHOLE_INTERVAL').documentProse.appendixLog(long);
    if (!('matrix' in log)) throw new Error('expected a matrix');
    expect(log.matrix.bands.map((b) => b.caption)).toEqual(['Intervals 1\u201330', 'Intervals 31\u201360', 'Intervals 61\u201390']);
    expect(log.matrix.rows).toHaveLength(1);
    expect(log.matrix.rows[0].label).toBe('Off task');
    expect(log.matrix.legend).toEqual([
      { value: true, label: 'Present the whole interval' },
      { value: false, label: 'Not present the whole interval' },
    ]);
    expect(exportDescriptorFor('WHOLE_INTERVAL').documentProse.appendixLog({ ...long, sessionData: [] })).toEqual([]);
  });
});

describe('frequency sessions', () => {
  const record: ExportRecord = {
    config: { studentName: 'Maya Lopez', method: 'FREQUENCY', behaviors: ['Off task', 'Calling out'], duration: 120, peerEnabled: true, date: '2026-03-06T10:00:00' },
    frequencyEvents: [
      { elapsed: 30, subject: 'peer', behaviorName: 'Off task', timestamp: '2026-03-06T10:00:31' },
      { elapsed: 30, subject: 'target', behaviorName: 'Off task', timestamp: '2026-03-06T10:00:30' },
      { elapsed: 10, subject: 'target', behaviorName: 'Calling out', timestamp: '2026-03-06T10:00:10' },
      { elapsed: 120, subject: 'target', behaviorName: 'Off task', timestamp: '2026-03-06T10:02:00' },
      { elapsed: 'soon', subject: 'target', behaviorName: 'Off task' },
    ],
    activityLog: [
      { activity: 'transition', text: null, startElapsed: 0, endElapsed: 20 },
      { activity: 'small-group', text: null, startElapsed: 20, endElapsed: 120 },
    ],
    targetStats: [
      { total: 3, rate: 1.5 },
      { total: 0, rate: 0 },
    ] as never,
    peerStats: [
      { total: 1, rate: 0.5 },
      { total: 0, rate: 0 },
    ] as never,
  };
  const d = exportDescriptorFor('FREQUENCY');

  test('occurrence log: marks inside the observed time, the student before the peer at one second', () => {
    const [table] = d.buildDataTables(record);
    expect(table).toMatchObject({ id: 'frequencyMarkLog', title: 'Occurrence log' });
    expect(table.columns.map((c) => c.label)).toEqual(['#', 'Elapsed', 'Subject', 'Behavior', 'Timestamp']);
    expect(table.rows.map((r) => r.cells)).toEqual([
      { index: 1, elapsed: '0:10', subject: false, behavior: 'Calling out', timestamp: '2026-03-06T10:00:10', elapsedSec: 10 },
      { index: 2, elapsed: '0:30', subject: false, behavior: 'Off task', timestamp: '2026-03-06T10:00:30', elapsedSec: 30 },
      { index: 3, elapsed: '0:30', subject: true, behavior: 'Off task', timestamp: '2026-03-06T10:00:31', elapsedSec: 30 },
    ]);
  });

  test('worksheet and CSV details', () => {
    expect(d.buildSheet(record)).toEqual({
      tab: 'Marks',
      header: ['#', 'Elapsed', 'Clock time', 'Subject', 'Behavior', 'Activity'],
      rows: [
        [1, el(10), time('2026-03-06T10:00:10'), 'Maya Lopez', 'Calling out', 'Transition'],
        [2, el(30), time('2026-03-06T10:00:30'), 'Maya Lopez', 'Off task', 'Sm Group'],
        [3, el(30), time('2026-03-06T10:00:31'), 'Peer', 'Off task', 'Sm Group'],
      ],
      keep: [0],
    });
    expect(d.csvSessionDetails?.(record)).toEqual([['Peer', "A comparison peer's behavior was recorded alongside Maya's for the whole observation."]]);
    expect(d.csvSessionDetails?.({ ...record, config: { ...record.config, studentName: ' ' } })).toEqual([
      ['Peer', "A comparison peer's behavior was recorded alongside the student's for the whole observation."],
    ]);
    expect(d.csvSessionDetails?.({ ...record, config: { ...record.config, peerEnabled: false } })).toEqual([]);
  });

  test('opening: the first count names the length, then the peer rates', () => {
    expect(d.documentProse.recordingClause(record)).toBe('using frequency recording.');
    expect(d.documentProse.openingBody(record)).toEqual([
      'Off-task behavior was recorded 3 times in 2 minutes (1.50 times per minute).',
      'Calling out was not recorded during the 2-minute observation.',
      "The comparison peer's rate of off-task behavior was 0.50 times per minute. Calling out was not recorded for the comparison peer.",
    ]);
    const one = { ...record, config: { ...record.config, behaviors: ['Off task'] }, peerStats: [{ total: 0, rate: 0 }] as never };
    expect(d.documentProse.openingBody(one)).toEqual(['Off-task behavior was recorded 3 times in 2 minutes (1.50 times per minute); it was not recorded for the comparison peer.']);
  });

  test('appendix log', () => {
    expect(d.documentProse.appendixLog(record)).toEqual([
      {
        heading: 'Occurrence log',
        columns: ['#', 'Elapsed', 'Student', 'Behavior', 'Activity'],
        rows: [
          ['1', '0:10', 'Maya', 'Calling out', 'Transition'],
          ['2', '0:30', 'Maya', 'Off task', 'Sm Group'],
          ['3', '0:30', 'Peer', 'Off task', 'Sm Group'],
        ],
      },
    ]);
    const plain = { ...record, config: { ...record.config, behaviors: ['Off task'], peerEnabled: false }, activityLog: [] };
    expect(d.documentProse.appendixLog(plain)).toEqual([
      { heading: 'Occurrence log', columns: ['#', 'Elapsed'], rows: [['1', '0:10'], ['2', '0:30'], ['3', '0:30']] },
    ]);
    expect(d.documentProse.appendixLog({ ...record, frequencyEvents: [] })).toEqual([]);
  });
});

describe('ABC sessions', () => {
  const entry1 = {
    id: 'a1',
    elapsed: 65,
    timestamp: at('2026-03-07T09:01:05'),
    _source: 'desktop',
    antecedent: { tags: ['Task/direction given'], text: 'Math worksheet' },
    behaviors: ['Off task'],
    behaviorDescription: 'Put head down',
    consequence: { tags: ['Break provided'], refinedTags: ['Break provided'], text: '' },
    activity: 'independent',
    activityText: null,
  };
  const entry2 = {
    id: 'a2',
    elapsed: 130,
    timestamp: at('2026-03-07T09:02:10'),
    _source: 'companion',
    _timeEdited: true,
    _isDraft: true,
    antecedent: { tags: [], text: '' },
    behaviors: ['Off task', 'Calling out'],
    behaviorDescription: '',
    consequence: { tags: [], text: '' },
    activity: 'other',
    activityText: 'recess prep',
  };
  const record: ExportRecord = {
    config: { studentName: 'Maya Lopez', method: 'ABC', behaviors: ['Off task', 'Calling out'], date: '2026-03-07T09:00:00', duration: 600 },
    abcEntries: [entry1, entry2],
  };
  const d = exportDescriptorFor('ABC');

  test('event log: sides as tags and text, drafts marked', () => {
    const [table] = d.buildDataTables(record);
    expect(table).toMatchObject({ id: 'abcLog', title: 'ABC Event Log' });
    expect(table.columns.map((c) => c.label)).toEqual(['#', 'Time', 'Antecedent', 'Behavior', 'Behavior Description', 'Consequence']);
    expect(table.rows.map((r) => r.meta)).toEqual([
      { isDraft: false, consequenceEmpty: false },
      { isDraft: true, consequenceEmpty: true },
    ]);
    expect(printed(record, 'ABC')).toEqual([
      ['1', '1:05', 'Task/direction given \u2014 Math worksheet', 'Off task', 'Put head down', 'Break provided'],
      ['2 [DRAFT]', '2:10', '\u2014', 'Off task; Calling out', '', '(draft \u2014 not captured)'],
    ]);
  });

  test('worksheet: folded categories, own activity, one column per behaviour', () => {
    expect(d.buildSheet(record)).toEqual({
      tab: 'Entries',
      header: [
        'Entry', 'Elapsed', 'Clock time', 'Antecedent tag', 'Antecedent detail', 'Antecedent category', 'Behavior', 'Behavior description',
        'Consequence tag', 'Consequence detail', 'Consequence category', 'Activity', 'Off task', 'Calling out',
      ],
      rows: [
        [1, el(65), time('2026-03-07T09:01:05'), 'Task/direction given', 'Math worksheet', 'Task/direction given', 'Off task', 'Put head down',
          'Break provided', null, 'Task ended or reduced', 'Independent', 1, null],
        [2, el(130), time('2026-03-07T09:02:10'), null, null, null, 'Off task; Calling out', null, null, null, null, 'Recess prep', 1, 1],
      ],
      keep: [0, 12, 13],
      wrap: [4, 7, 9],
    });
    const single = d.buildSheet({ ...record, config: { ...record.config, behaviors: ['Off task'] }, abcEntries: [entry1] });
    expect(single.header).toHaveLength(12);
    expect(single.keep).toEqual([0]);
  });

  test('appendix times come from live stamps only when every entry has one', () => {
    const rowsOf = (r: ExportRecord) => {
      const [log] = d.documentProse.appendixLog(r);
      return 'rows' in log ? log.rows : [];
    };
    expect(rowsOf(record)).toEqual([
      ['1', '1:05', 'Task/direction given \u2014 Math worksheet', 'Off task', 'Break provided'],
      ['2 [DRAFT]', '2:10', '\u2014', 'Off task; Calling out', '(draft \u2014 not captured)'],
    ]);
    const live = { ...record, abcEntries: [entry1, { ...entry2, _timeEdited: false }] };
    expect(rowsOf(live).map((r) => r[1])).toEqual(['9:01 AM', '9:02 AM']);
  });

  test('opening is the events text and needs the ABC statistics', () => {
    const stats = { totalEvents: 1, behaviorCounts: { 'Off task': 1 }, antecedentTags: { 'Task/direction given': 1 }, consequenceTags: { 'Adult attention given': 1 } };
    const one = { ...record, abcEntries: [{ ...entry1, consequence: { tags: ['Adult attention given'], text: '' } }], abcStats: stats };
    expect(d.documentProse.recordingClause(one)).toBe('using ABC recording.');
    expect(d.documentProse.openingBody(one)).toEqual([
      'One instance of off-task behavior was recorded. It followed a task or direction and was followed by adult attention.',
    ]);
    expect(() => d.documentProse.openingBody(record)).toThrow('a ABC session with no ABC stats');
  });
});

describe('anecdotal sessions', () => {
  const record: ExportRecord = {
    config: { studentName: 'Maya Lopez', method: 'ANECDOTAL', behaviors: [], date: '2026-03-07T09:00:00' },
    narrativeEntries: [
      { elapsed: 90, text: 'Sharpened pencil', tags: ['on-task'], timestamp: '2026-03-07T09:01:30', role: 'primary' },
      { elapsed: 30, text: 'Opened book', tags: [], timestamp: '2026-03-07T09:00:30', role: 'primary' },
      { elapsed: null, text: 'Class was noisy', tags: ['setting'], timestamp: null, role: 'note' },
    ],
  };
  const d = exportDescriptorFor('ANECDOTAL');

  test('timed notes in time order, then general notes, numbered on', () => {
    expect(d.buildDataTables(record).map((t) => [t.id, t.title, t.rows.map((r) => r.cells)])).toEqual([
      ['narrativeLogTimed', 'Observation log', [
        { index: 1, time: '0:30', tags: '', note: 'Opened book' },
        { index: 2, time: '1:30', tags: 'on-task', note: 'Sharpened pencil' },
      ]],
      ['narrativeLogUntimed', 'General notes', [{ index: 3, time: '', tags: 'setting', note: 'Class was noisy' }]],
    ]);
    expect(d.buildSheet(record)).toEqual({
      tab: 'Entries',
      header: ['Entry', 'Elapsed', 'Clock time', 'Section', 'Tags', 'Text', 'Activity'],
      rows: [
        [1, el(30), time('2026-03-07T09:00:30'), 'Observation log', null, 'Opened book', null],
        [2, el(90), time('2026-03-07T09:01:30'), 'Observation log', 'on-task', 'Sharpened pencil', null],
        [3, null, null, 'General notes', 'setting', 'Class was noisy', null],
      ],
      keep: [0],
      wrap: [5],
    });
  });

  test('opening and appendix', () => {
    expect(d.documentProse.recordingClause(record)).toBe('using anecdotal recording.');
    expect(d.documentProse.openingBody(record)).toEqual(['Running notes were recorded throughout the observation.']);
    expect(d.documentProse.openingBody({ ...record, typedIn: true })).toEqual([]);
    expect(d.documentProse.appendixLog(record)).toEqual([
      { heading: 'Observation log', columns: ['#', 'Time', 'Tags', 'Entry'], rows: [['1', '9:00 AM', '', 'Opened book'], ['2', '9:01 AM', 'on-task', 'Sharpened pencil']] },
      { heading: 'General notes', columns: ['#', 'Time', 'Tags', 'Entry'], rows: [['3', '', 'setting', 'Class was noisy']] },
    ]);
  });
});

describe('duration sessions', () => {
  const e1 = { behaviorName: 'Off task', startElapsed: 10, endElapsed: 40, duration: 30, timestamp: '2026-03-08T10:00:10', endTimestamp: '2026-03-08T10:00:40', _source: 'desktop' };
  const e2 = { behaviorName: 'Off task', startElapsed: 100, endElapsed: 165, duration: 65, timestamp: '2026-03-08T10:01:40', endTimestamp: '2026-03-08T10:02:45', _source: 'desktop' };
  const running = { behaviorName: 'Off task', startElapsed: 200, endElapsed: null, duration: null, timestamp: '2026-03-08T10:03:20' };
  const record: ExportRecord = {
    config: { studentName: 'Maya Lopez', method: 'DURATION', behaviors: ['Off task'], date: '2026-03-08T10:00:00', duration: 300 },
    durationEntries: [e1, e2, running],
    activityLog: [{ activity: 'large-group', text: null, startElapsed: 0, endElapsed: null }],
    durationStats: {
      totalEpisodes: 2,
      sessionSec: 300,
      perBehavior: { 'Off task': { cumulative: 95, pctOfSession: (95 / 300) * 100, avgDuration: 47.5, minDuration: 30, maxDuration: 65, episodes: 2 } },
    },
  };
  const d = exportDescriptorFor('DURATION');

  test('duration log and worksheet of the stopped episodes', () => {
    expect(printed(record, 'DURATION')).toEqual([
      [1, 'Off task', '0:10', '0:40', '30 s', '2026-03-08T10:00:10'],
      [2, 'Off task', '1:40', '2:45', '1 min 5 s', '2026-03-08T10:01:40'],
    ]);
    expect(d.buildSheet(record)).toEqual({
      tab: 'Episodes',
      header: ['Episode', 'Clock time', 'Behavior', 'Start (s)', 'End (s)', 'Duration (s)', 'Activity'],
      rows: [
        [1, time('2026-03-08T10:00:10'), 'Off task', 10, 40, 30, 'Lg Group'],
        [2, time('2026-03-08T10:01:40'), 'Off task', 100, 165, 65, 'Lg Group'],
      ],
      keep: [0],
    });
  });

  test('one episode entered by hand takes the clock times off the whole worksheet and appendix', () => {
    const byHand = { ...record, durationEntries: [e1, { ...e2, _source: 'manual' }] };
    expect(d.buildSheet(byHand).rows.map((r) => r[1])).toEqual([null, null]);
    const retimed = { ...record, durationEntries: [e1, { ...e2, retimed: true }] };
    const [log] = d.documentProse.appendixLog(retimed);
    expect(log).toEqual({
      heading: 'Duration episode log',
      columns: ['#', 'Start', 'End', 'Duration'],
      rows: [['1', '0:10', '0:40', '30 s'], ['2', '1:40', '2:45', '1 min 5 s']],
    });
  });

  test('appendix with clock times, and the opening', () => {
    expect(d.documentProse.appendixLog(record)).toEqual([
      {
        heading: 'Duration episode log',
        columns: ['#', 'Start', 'End', 'Duration'],
        rows: [['1', '10:00:10 AM', '10:00:40 AM', '30 s'], ['2', '10:01:40 AM', '10:02:45 AM', '1 min 5 s']],
      },
    ]);
    expect(d.documentProse.recordingClause(record)).toBe('using duration recording.');
    expect(d.documentProse.openingBody(record)).toEqual([
      'One episode of off-task behavior had no recorded end time or duration. ' +
        'Two episodes of off-task behavior lasted 30 seconds and 1 minute 5 seconds, totaling 1 minute 35 seconds (32% of the 5 minutes recorded).',
    ]);
    expect(() => d.documentProse.openingBody({ ...record, durationStats: null })).toThrow('a DURATION session with no DURATION stats');
  });
});

describe('latency sessions', () => {
  const answered = {
    trialNumber: 2, behaviorName: 'Starts work', promptElapsed: 60, responseElapsed: 64.5, latency: 4.5, noResponse: false,
    timestamp: '2026-03-09T13:01:00', promptDetail: 'Said "open to page 4"',
  };
  const unanswered = { trialNumber: 1, behaviorName: '', promptElapsed: 20, responseElapsed: null, latency: null, noResponse: true, timestamp: '2026-03-09T13:00:20' };
  const record: ExportRecord = {
    config: { studentName: 'Maya Lopez', method: 'LATENCY', behaviors: ['Starts work'], latencyStimulus: ' Take out your book ', date: '2026-03-09T13:00:00', duration: 300 },
    latencyEntries: [answered, unanswered],
    latencyStats: { totalTrials: 2, totalNoResponse: 1, perBehavior: { 'Starts work': { avgLatency: 4.5, trials: 1, noResponse: 0, minLatency: 4.5, maxLatency: 4.5 } } },
  };
  const d = exportDescriptorFor('LATENCY');

  test('trials by prompt time; unprompted trials last, then by trial number', () => {
    const unprompted = { trialNumber: 0, promptElapsed: null };
    const later = { trialNumber: 7, promptElapsed: 60 };
    const ordered = orderedTrials({ ...record, latencyEntries: [unprompted, later, answered, unanswered] });
    expect(ordered).toEqual([unanswered, answered, later, unprompted]);
  });

  test('latency log and worksheet', () => {
    expect(printed(record, 'LATENCY')).toEqual([
      [1, '', 20, null, null, '', 'Yes', '2026-03-09T13:00:20'],
      [2, 'Starts work', 60, 64.5, 4.5, 'Said "open to page 4"', 'No', '2026-03-09T13:01:00'],
    ]);
    expect(d.buildSheet(record)).toEqual({
      tab: 'Trials',
      header: ['Trial', 'Clock time', 'Behavior', 'Prompt (s)', 'Response (s)', 'Latency (s)', 'No response', 'Details', 'Activity'],
      rows: [
        [1, time('2026-03-09T13:00:20'), null, 20, null, null, 1, null, null],
        [2, time('2026-03-09T13:01:00'), 'Starts work', 60, 64.5, 4.5, 0, 'Said "open to page 4"', null],
      ],
      keep: [0],
      wrap: [7],
    });
  });

  test('CSV details; a stimulus that reads as a formula is kept as typed, for the CSV writer to guard', () => {
    expect(d.csvSessionDetails?.(record)).toEqual([
      ['Timed from', 'Take out your book'],
      ['No response', '1 = no response before the trial ended; 0 = response recorded'],
    ]);
    expect(d.csvSessionDetails?.({ ...record, config: { ...record.config, latencyStimulus: '=HYPERLINK("x")' } })?.[0]).toEqual(['Timed from', '=HYPERLINK("x")']);
    expect(d.csvSessionDetails?.({ ...record, config: { ...record.config, latencyStimulus: '  ' } })).toEqual([
      ['No response', '1 = no response before the trial ended; 0 = response recorded'],
    ]);
  });

  test('appendix: clock times with seconds unless a trial was added by hand', () => {
    expect(d.documentProse.appendixLog(record)).toEqual([
      {
        heading: 'Latency trial log',
        columns: ['Trial', 'Prompt', 'Response', 'Latency (s)', 'Details'],
        rows: [
          ['1', '1:00:20 PM', 'No response', '', ''],
          ['2', '1:01:00 PM', '1:01:04 PM', '4.5', 'Said "open to page 4"'],
        ],
      },
    ]);
    const [log] = d.documentProse.appendixLog({ ...record, latencyEntries: [answered, { ...unanswered, _source: 'manual' }] });
    expect('rows' in log && log.rows).toEqual([
      ['1', '0:20', 'No response', '', ''],
      ['2', '1:00', '1:04', '4.5', 'Said "open to page 4"'],
    ]);
  });

  test('opening', () => {
    expect(d.documentProse.recordingClause(record)).toBe('using latency recording.');
    expect(d.documentProse.openingBody(record)).toEqual([
      'Trials measured the time from \u201cTake out your book\u201d to \u201cStarts work.\u201d The response was recorded on one of two trials, after 4.5 seconds. ' +
        'The remaining trial ended without a recorded response.',
    ]);
    expect(() => d.documentProse.openingBody({ ...record, latencyStats: undefined })).toThrow('a LATENCY session with no LATENCY stats');
  });
});

describe('tidying the workbook', () => {
  test('empty columns go, kept and wrapped positions follow, empty sheets go except the method sheet', () => {
    const entries: Worksheet = { tab: 'Entries', header: ['Entry', 'Clock time', 'Text', 'Activity'], rows: [[1, null, 'a', ''], [2, null, 'b', '  ']], keep: [0], wrap: [2] };
    const notes: Worksheet = { tab: 'Notes', header: ['Note'], rows: [], keep: [] };
    const marks: Worksheet = { tab: 'Marks', header: ['#', 'Elapsed'], rows: [], keep: [0] };
    const keepEmpty: Worksheet = { tab: 'Intervals', header: ['Interval', 'Off task'], rows: [[1, null]], keep: [0, 1] };
    expect(tidySheets([entries, notes, marks, keepEmpty], 'Marks')).toEqual({
      tables: [
        { tab: 'Entries', header: ['Entry', 'Text'], rows: [[1, 'a'], [2, 'b']], keep: [0], wrap: [1] },
        { tab: 'Marks', header: ['#', 'Elapsed'], rows: [], keep: [0] },
        { tab: 'Intervals', header: ['Interval', 'Off task'], rows: [[1, null]], keep: [0, 1] },
      ],
    });
  });
});
