// @vitest-environment node
// The results of a finished classroom observation and its CSV export: ratio,
// engagement, rates, format spans and the cells a spreadsheet must not run.
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { finalizeCounters, defaultCounterDrafts, type FormatSet } from './classroomModel';
import {
  classroomCsv,
  counterTiles,
  csvFileName,
  csvText,
  engagement,
  engagementByActivity,
  formatSpans,
  praiseRatio,
  retime,
} from './classroomResults';

const counters = finalizeCounters(defaultCounterDrafts());
const taps = (key: string, n: number, every = 10, from = 0) => Array.from({ length: n }, (_, i) => ({ t: from + i * every, counterKey: key }));

test.each([
  ['6 praise and no reprimand', [...taps('specific_praise', 4), ...taps('general_praise', 2)], '—', '6 praise, 0 reprimands'],
  ['6 praise and 4 reprimands', [...taps('specific_praise', 6), ...taps('reprimand', 4)], '1.5 : 1', '6 praise, 4 reprimands'],
  ['an opportunity to respond counts as neither', [...taps('otr', 5), ...taps('reprimand', 2)], '0.0 : 1', '0 praise, 2 reprimands'],
])('P:R with %s reads %s', (_, events, value, detail) => {
  expect(praiseRatio(counters, events)).toMatchObject({ value, detail });
});

test.each([
  ['counted sweeps', [{ scheduledT: 0, recordedT: 1, engaged: 15 }, { scheduledT: 300, recordedT: 301, engaged: 18 }, { scheduledT: 600, recordedT: null, engaged: null }], 20, '83%', 'mean of 2 sweeps'],
  ['no counted sweep', [{ scheduledT: 0, recordedT: 5, engaged: null }], 20, '—', 'no sweeps recorded'],
  ['a roster of 0', [{ scheduledT: 0, recordedT: 1, engaged: 3 }], 0, '—', 'no sweeps recorded'],
])('engaged with %s', (_, sweeps, roster, value, detail) => {
  expect(engagement(sweeps, roster)).toMatchObject({ value, detail });
});

test('counter tiles: rate per minute with one decimal, highest first, events and the average gap', () => {
  const tiles = counterTiles(counters, [...taps('otr', 30, 20), ...taps('reprimand', 1, 0, 100)], 600);
  expect(tiles.map((t) => [t.counter.key, t.rateText, t.eventsText, t.gapSeconds])).toEqual([
    ['otr', '3.0/min', '30 events', 20],
    ['reprimand', '0.1/min', '1 event', null],
    ['specific_praise', '0.0/min', '0 events', null],
    ['general_praise', '0.0/min', '0 events', null],
  ]);
  expect(counterTiles(counters, taps('otr', 3), 0)[0].rateText).toBe('0.0/min');
});

describe('format spans', () => {
  const set: FormatSet = { id: 's', name: 'S', formats: [{ id: 'wg', label: 'Whole group', abbr: 'WG' }, { id: 'sg', label: 'Small group', abbr: 'SG' }, { id: 'ind', label: 'Independent', abbr: 'Ind' }] };
  const spans = (log: { t: number; formatId: string }[], end = 600) => formatSpans(set, log, end).map((s) => `${s.formatId}:${s.start}-${s.end}`);
  test.each([
    ['no log: the first format throughout', [], ['wg:0-600']],
    ['a change', [{ t: 120, formatId: 'sg' }], ['wg:0-120', 'sg:120-600']],
    ['an entry at 0 replaces the starting format', [{ t: 0, formatId: 'ind' }], ['ind:0-600']],
    ['an entry before 0 too', [{ t: -3, formatId: 'sg' }], ['sg:0-600']],
    ['entries sharing one time: the last counts', [{ t: 200, formatId: 'sg' }, { t: 200, formatId: 'ind' }], ['wg:0-200', 'ind:200-600']],
    ['an entry at the end is ignored', [{ t: 600, formatId: 'sg' }], ['wg:0-600']],
    ['the log is read in time order', [{ t: 400, formatId: 'ind' }, { t: 100, formatId: 'sg' }], ['wg:0-100', 'sg:100-400', 'ind:400-600']],
    ['a change to the same format continues the span', [{ t: 100, formatId: 'wg' }, { t: 300, formatId: 'sg' }], ['wg:0-300', 'sg:300-600']],
  ])('%s', (_, log, expected) => {
    expect(spans(log)).toEqual(expected);
  });

  test('engagement by activity: sweeps by their due time, the last span including its end, counts shown when some are missing', () => {
    const s = formatSpans(set, [{ t: 300, formatId: 'sg' }], 600);
    const sweeps = [
      { scheduledT: 0, recordedT: 2, engaged: 10 },
      { scheduledT: 150, recordedT: 152, engaged: 14 },
      { scheduledT: 300, recordedT: 301, engaged: 18 },
      { scheduledT: 450, recordedT: null, engaged: null },
      { scheduledT: 600, recordedT: 600, engaged: 20 },
    ];
    expect(engagementByActivity(s, sweeps, 20)).toEqual([
      { label: 'Whole group', percent: 60, text: '60%' },
      { label: 'Small group', percent: 95, text: '95% (2 of 3)' },
    ]);
    expect(engagementByActivity(s, [{ scheduledT: 0, recordedT: null, engaged: null }], 20)[0].text).toBe('no data');
  });
});

describe('CSV export', () => {
  test.each([
    ['plain', 'Math block', 'Math block'],
    ['a formula', '=SUM(A1)', "'=SUM(A1)"],
    ['a plus', '+1 call', "'+1 call"],
    ['a minus', '-2', "'-2"],
    ['an at sign', '@teacher', "'@teacher"],
    ['a tab', '\tindent', "'\tindent"],
    ['a comma', 'a, b', '"a, b"'],
    ['quotes', 'said "stop"', '"said ""stop"""'],
    ['a formula with a comma', '=A1,B1', '"\'=A1,B1"'],
    ['a line break', 'one\ntwo', '"one\ntwo"'],
  ])('%s text cell', (_, value, cell) => {
    expect(csvText(value)).toBe(cell);
  });

  const record: Row = {
    id: 'obs-1',
    date: '2026-03-04',
    durationSeconds: 600,
    rosterCount: 20,
    counters: [...counters, { key: 'custom_calls', name: '=Calls out', definition: '', hotkey: '1', kind: 'student', metricRole: null }],
    events: [
      { t: 400, counterKey: 'custom_calls' },
      { t: 12, counterKey: 'specific_praise' },
      { t: 650, counterKey: 'reprimand' },
    ],
    sweeps: [
      { scheduledT: 0, recordedT: 3, engaged: 15 },
      { scheduledT: 300, recordedT: null, engaged: null },
    ],
    formatSet: { id: 's', name: 'S', formats: [{ id: 'wg', label: 'Whole group', abbr: 'WG' }, { id: 'sg', label: 'Small, quiet group', abbr: 'SG' }] },
    formatLog: [{ t: 300, formatId: 'sg' }],
    notes: [
      { t: 20, text: 'Praised "line"', tags: ['transition', 'wait time'] },
      { t: 310, text: '-Out of seat', tags: [] },
    ],
  };

  test('four sections with their titles, headers and rows', () => {
    expect(classroomCsv(record)).toBe(
      [
        'Events',
        '',
        'Elapsed (s),Counter,Key,Activity',
        '12,Behavior-specific praise,specific_praise,Whole group',
        `400,'=Calls out,custom_calls,"Small, quiet group"`,
        '650,Reprimand,reprimand,"Small, quiet group"',
        '',
        'Sweeps',
        '',
        'Scheduled (s),Recorded (s),Engaged,Roster,Engaged %',
        '0,3,15,20,75.0',
        '300,,,20,',
        '',
        'Activity log',
        '',
        'Start (s),End (s),Activity',
        '0,300,Whole group',
        '300,600,"Small, quiet group"',
        '',
        'Notes',
        '',
        'Elapsed (s),Text,Tags,Activity',
        '20,"Praised ""line""","transition, wait time",Whole group',
        `310,"'-Out of seat",,"Small, quiet group"`,
      ].join('\n'),
    );
    expect(csvFileName(record)).toBe('classroom-2026-03-04');
  });

  test('a roster of 0 leaves the engaged percent empty; no format set leaves the activity empty', () => {
    const csv = classroomCsv({ ...record, rosterCount: 0, formatSet: null });
    expect(csv).toContain('\n0,3,15,0,\n');
    expect(csv).toContain('\n12,Behavior-specific praise,specific_praise,\n');
    expect(csv).toContain('Start (s),End (s),Activity\n\nNotes');
  });
});

test.each([
  ['9:05', '9:35', null],
  ['09:05', '23:59', null],
  ['9.05', '9:35', 'Enter times as HH:MM'],
  ['24:00', '9:35', 'Enter times as HH:MM'],
  ['9:60', '9:35', 'Enter times as HH:MM'],
  ['9:35', '9:05', 'End time must be after start time'],
  ['9:35', '9:35', 'End time must be after start time'],
])('start %s and end %s: %s', (start, end, error) => {
  const outcome = retime({ startTime: new Date(2026, 2, 4, 8, 0).toISOString(), date: '2026-03-04' }, start, end);
  if (error) expect(outcome).toEqual({ error });
  else {
    expect('startTime' in outcome && new Date(outcome.startTime).getDate()).toBe(4);
    expect('startTime' in outcome && new Date(outcome.startTime).getHours()).toBe(Number(start.split(':')[0]));
  }
});
