// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import {
  assignSessionPhase, buildSessionResults, buildSessionResultsList, chartIntervalSec, clockDisplay, clockTimeAt, configIntervalSec,
  defaultMeasure, elapsedClockOffset, localIsoWithOffset, manualSummaryMethod, manualSummaryValue, measureFamily, sessionChartRow,
  sessionMeasureValue, UnbuildableSessionError,
} from './resultsRecord';

const T = true;
const F = false;
const N = null;
const ev = (elapsed: number, behaviorIndex = 0, subject = 'target') => ({ id: `${subject}${behaviorIndex}@${elapsed}`, subject, behaviorIndex, elapsed });
const behaviors = [{ name: 'Off task' }, { name: 'Calling out' }];

// Partial interval, peer every 3rd interval (rows 2 and 5 are the peer's).
// Target rows 0,1,3,4: Off task T,F,T,T → 3 of 4; Calling out F,F,N,F → 0 of 3.
// Peer rows 2,5: Off task F,T → 1 of 2 (withheld, under 3 scored).
const partial = {
  id: 's-partial',
  method: 'PARTIAL_INTERVAL',
  date: '2026-03-05T09:05:00',
  behaviors,
  intervalSec: 10,
  data: [[T, F], [F, F], [F, T], [T, N], [T, F], [T, F]],
  peerEnabled: true,
  peerEveryN: 3,
  duration: 60,
  observationDuration: 60,
  context: 'Math',
};

// Frequency with a counted peer over 120 s: Off task target 3, peer 1; Calling out target 1.
const frequency = {
  id: 's-freq',
  method: 'FREQUENCY',
  date: '2026-03-06',
  dateOnly: true,
  behaviors,
  intervalSec: 30,
  observationDuration: 120,
  duration: 120,
  peerEnabled: true,
  frequencyEvents: [ev(5), ev(20), ev(40, 1), ev(50, 0, 'peer'), ev(90)],
};

const duration = {
  id: 's-dur',
  method: 'DURATION',
  date: '2026-03-07T10:00:00',
  behaviors: [{ name: 'Crying' }],
  observationDuration: 200,
  duration: 200,
  durationEntries: [
    { behaviorName: 'Crying', endElapsed: 30, duration: 20 },
    { behaviorName: 'Crying', endElapsed: 100, duration: 30 },
  ],
};

const latency = {
  id: 's-lat',
  method: 'LATENCY',
  date: '2026-03-08T10:00:00',
  behaviors: [{ name: 'Starts work' }],
  observationDuration: 300,
  latencyEntries: [
    { behaviorName: 'Starts work', promptElapsed: 0, responseElapsed: 4, latency: 4 },
    { behaviorName: 'Starts work', promptElapsed: 20, responseElapsed: 26, latency: 6 },
    { behaviorName: 'Starts work', promptElapsed: 40, noResponse: true },
  ],
};

describe('measure families', () => {
  test.each([
    ['WHOLE_INTERVAL', 'percent-intervals', 'percentIntervals'],
    ['MOMENTARY_TIME_SAMPLING', 'percent-intervals', 'percentIntervals'],
    ['FREQUENCY', 'rate', 'ratePerMinute'],
    ['DURATION', 'percent-session', 'pct'],
    ['LATENCY', 'latency', 'avgLatency'],
    ['ABC', null, null],
    ['ANECDOTAL', null, null],
  ])('%s', (method, family, measure) => {
    expect(measureFamily(method)).toBe(family);
    expect(defaultMeasure(method)).toBe(measure);
  });
});

describe('interval lengths', () => {
  test.each([
    ['stored', { intervalSec: 10, data: [[T]] }, 10, 10, 'stored'],
    ['estimated source, 100 s over 3 rows', { intervalSec: 10, intervalSecSource: 'estimated', observationDuration: 100, data: [[T], [T], [T]] }, 33, 10, 'estimated'],
    ['nothing stored, unknown length over 4 rows', { data: [[T], [T], [T], [T]] }, 15, 225, 'estimated'],
    ['nothing stored, no rows', { data: [] }, 15, 15, 'estimated'],
  ])('%s', (_name, session, chart, config, source) => {
    const s = { method: 'WHOLE_INTERVAL', ...session };
    expect(chartIntervalSec(s)).toBe(chart);
    expect(configIntervalSec(s)).toEqual({ intervalSec: config, intervalSecSource: source });
  });
});

describe('chart rows', () => {
  test('interval session with a sampled peer: target percent, peer withheld below 3 scored', () => {
    const row = sessionChartRow(partial, ['off task', 'Off Task', 'Calling out', 'Missing'], 4)!;
    expect(row).toMatchObject({ date: 'Mar 5', fullDate: 'March 5, 2026', _time: '9:05 AM', _context: 'Math', phase: 'Unassigned', sessionId: 's-partial', _originalIndex: 4, _peerOn: true });
    expect(row['off task']).toBe(75);
    expect(row).not.toHaveProperty('Off Task');
    expect(row['Calling out']).toBe(0);
    expect(row.Missing).toBeNull();
    expect(row['off task__peer']).toBeNull();
    expect(row._counts).toEqual({ 'off task': { occurred: 3, scored: 4 }, 'Calling out': { occurred: 0, scored: 3 }, Missing: null });
    expect(row._peerCounts['off task']).toEqual({ occurred: 1, scored: 2 });
  });

  test('a peer with 3 scored intervals is plotted', () => {
    const row = sessionChartRow({ ...partial, peerEveryN: 2 }, ['Off task'], 0)!;
    // Peer rows 1,3,5: F,T,T → 2 of 3; target rows 0,2,4: T,F,T → 2 of 3.
    expect(row['Off task']).toBeCloseTo(66.667, 2);
    expect(row['Off task__peer']).toBeCloseTo(66.667, 2);
  });

  test('frequency: rates per minute over the window, a simultaneous peer always shown, no time for a date-only session', () => {
    const row = sessionChartRow(frequency, ['Off task', 'Calling out'], 0)!;
    expect(row._time).toBeUndefined();
    expect(row.date).toBe('Mar 6');
    expect(row['Off task']).toBe(1.5);
    expect(row['Calling out']).toBe(0.5);
    expect(row['Off task__peer']).toBe(0.5);
    expect(row._counts['Off task']).toEqual({ total: 3 });
  });

  test('frequency without an events list: nothing observed, so null', () => {
    const { frequencyEvents: _, ...lost } = frequency;
    const row = sessionChartRow(lost, ['Off task'], 0)!;
    expect(row['Off task']).toBeNull();
    expect(row._counts['Off task']).toEqual({ total: 0 });
  });

  test('a manual summary has no chart row', () => {
    expect(sessionChartRow({ sessionKind: 'manual-summary', method: 'MANUAL_SUMMARY' }, ['x'], 0)).toBeNull();
  });
});

describe('value of a session for a graph measure', () => {
  test.each([
    ['interval percent', partial, 'Off task', { method: 'PARTIAL_INTERVAL' }, 75],
    ['other method than the measure', partial, 'Off task', { method: 'WHOLE_INTERVAL' }, null],
    ['frequency rate', frequency, 'Off task', { method: 'FREQUENCY' }, 1.5],
    ['duration percent (50 of 200 s)', duration, 'Crying', { method: 'DURATION', measure: 'durationPct' }, 25],
    ['duration total', duration, 'Crying', { method: 'DURATION', measure: 'total' }, 50],
    ['duration average episode', duration, 'Crying', { method: 'DURATION', measure: 'durationAvg' }, 25],
    ['latency average', latency, 'Starts work', { method: 'LATENCY' }, 5],
    ['anecdotal has no statistics', { method: 'ANECDOTAL', behaviors }, 'Off task', { method: 'ANECDOTAL' }, null],
  ])('%s', (_name, session, behavior, measure, expected) => {
    expect(sessionMeasureValue(session, behavior, measure)).toBe(expected);
  });
});

describe('manual summaries', () => {
  const summary = (types: [string, number][], minutes: number | null) => ({
    sessionKind: 'manual-summary',
    summaryData: { sessionDurationMin: minutes, behaviors: types.map(([type, value], k) => ({ name: `B  ${k}`, type, value })) },
  });
  test.each([
    ['duration 6 of 30 min', [['duration', 6]], 30, 'DURATION', 20],
    ['duration with no minutes', [['duration', 6]], 0, null, null],
    ['rate and percentage', [['rate', 2.5], ['percentage', 40]], null, 'FREQUENCY', 2.5],
    ['frequency 12 in 30 min', [['frequency', 12]], 30, 'FREQUENCY', 0.4],
    ['frequency with no minutes', [['frequency', 12]], null, null, null],
    ['percentage alone', [['percentage', 40]], null, 'PARTIAL_INTERVAL', 40],
    ['unknown type', [['other', 3]], 30, null, null],
  ] as [string, [string, number][], number | null, string | null, number | null][])('%s', (_name, types, minutes, method, value) => {
    const s = summary(types, minutes);
    expect(manualSummaryMethod(s)).toBe(method);
    // Names match regardless of case and runs of white space.
    expect(manualSummaryValue(s, ' b 0 ')).toBe(value);
  });
});

describe('phase of a session', () => {
  const interventions = [
    { phase: 'Check-in', startDate: '2026-02-01', endDate: '2026-03-10', context: '' },
    { phase: 'Token board', startDate: '2026-02-15', endDate: '', context: 'Math' },
    { phase: 'Break cards', startDate: '2026-03-01', endDate: '', context: ' math ' },
    { phase: 'Reading plan', startDate: '2026-03-05', endDate: '', context: 'Reading' },
    { phase: 'baseline', startDate: '2026-04-01', endDate: '2026-04-30', context: '' },
  ];
  test.each([
    ['last day of an intervention', '2026-03-10', '', 'Check-in', 'intervention'],
    ['the day after', '2026-03-11', '', 'Baseline', 'baseline'],
    ['own setting, later start wins', '2026-03-10T14:00:00', 'MATH', 'Break cards', 'intervention'],
    ['own setting before the later one started', '2026-02-20', 'Math', 'Token board', 'intervention'],
    ['another setting falls back to no-setting ones', '2026-03-06', 'Science', 'Check-in', 'intervention'],
    ['none in force', '2026-01-01', 'Math', 'Baseline', 'baseline'],
    ['a phase named baseline', '2026-04-02', '', 'baseline', 'baseline'],
  ])('%s', (_name, date, setting, phase, kind) => {
    expect(assignSessionPhase(date, interventions, setting)).toEqual({ phase, kind });
  });
  test('no interventions at all', () => {
    expect(assignSessionPhase('2026-03-10', [], 'Math')).toEqual({ phase: 'Unassigned', kind: 'baseline' });
  });
});

describe('clock times', () => {
  const start = '2026-03-05T09:00:00Z';
  const session = {
    date: start,
    pauses: [
      { start: '2026-03-05T09:01:00Z', end: '2026-03-05T09:03:00Z', reason: 'observer' }, // 120 s, starts at clock 60 s
      { start: '2026-03-05T09:10:00Z', end: '2026-03-05T09:11:00Z', reason: 'observer' }, // 60 s, starts at clock 600 s
      { start: '2026-03-05T09:20:00Z', end: '2026-03-05T09:19:00Z', reason: 'observer' }, // runs backwards: dropped
    ],
  };
  test.each([
    ['before any pause', 30, '2026-03-05T09:00:30.000Z'],
    ['a pause that starts at the running time shifts it', 60, '2026-03-05T09:03:00.000Z'],
    ['after the first pause only', 300, '2026-03-05T09:07:00.000Z'],
    ['a later pause not yet reached does not shift it', 470, '2026-03-05T09:09:50.000Z'],
    ['both pauses', 480, '2026-03-05T09:11:00.000Z'],
  ])('%s', (_name, elapsed, iso) => {
    expect(clockTimeAt(session, elapsed)?.toISOString()).toBe(iso);
  });
  test('a recorded stamp wins; untethered phone pauses and date-only sessions are not used', () => {
    expect(clockTimeAt(session, 60, '2026-03-05T09:30:00Z')?.toISOString()).toBe('2026-03-05T09:30:00.000Z');
    expect(clockTimeAt({ ...session, source: 'companion-untethered' }, 60)?.toISOString()).toBe('2026-03-05T09:01:00.000Z');
    expect(clockTimeAt({ date: '2026-03-05' }, 60)).toBeNull();
    expect(elapsedClockOffset(session, new Date('2026-03-05T09:03:00.900Z'))).toBe(180);
  });
  test('display forms', () => {
    const local = new Date(2026, 2, 5, 13, 4, 9);
    expect(clockDisplay(local)).toBe('1:04 PM');
    expect(clockDisplay(new Date(2026, 2, 5, 0, 30, 5), true)).toBe('12:30:05 AM');
    expect(localIsoWithOffset(local)).toMatch(/^2026-03-05T13:04:09[+-]\d{2}:\d{2}$/);
  });
});

describe('building results', () => {
  test('interval session with a sampled peer', () => {
    const r = buildSessionResults(partial, { interventions: [], observer: 'J. Rivera', studentName: 'Ana Ruiz' });
    expect(r).toMatchObject({
      sessionKind: 'recorded', sessionId: 's-partial', measureFamily: 'percent-intervals', method: 'PARTIAL_INTERVAL', typedIn: false,
      phase: 'Unassigned', peerStatus: 'sampled', peerReported: false, scorable: true, abcStats: null, durationStats: null,
    });
    expect(r).not.toHaveProperty('peerData');
    expect(r.config).toMatchObject({ studentName: 'Ana Ruiz', intervalSec: 10, intervalSecSource: 'stored', totalIntervals: 6, peerEnabled: true, duration: 60 });
    expect(r.config).not.toHaveProperty('observerPausedSec');
    expect((r.targetStats as unknown[])[0]).toEqual({ occurred: 3, scored: 4, pct: 75, n: 4 });
    expect(r.measure).toEqual({
      family: 'percent-intervals',
      behaviors: {
        'Off task': { value: 75, peer: null, scored: { target: 4, peer: 2 } },
        'Calling out': { value: 0, peer: null, scored: { target: 3, peer: 2 } },
      },
    });
    expect(r.meta).toMatchObject({ observer: 'J. Rivera', durationSec: 60 });
  });

  test('frequency with events: derived matrix, simultaneous peer data, events kept', () => {
    const r = buildSessionResults(frequency);
    expect(r.peerStatus).toBe('simultaneous');
    expect(r.sessionData).toEqual([[2, 0], [0, 1], [0, 0], [1, 0]]);
    expect(r.peerData).toEqual([[0, 0], [1, 0], [0, 0], [0, 0]]);
    expect(r.frequencyEvents).toHaveLength(5);
    expect(r.peerReported).toBe(true);
    expect(r.config).toMatchObject({ studentName: 'Unknown student', intervalSec: 30, dateOnly: true });
    expect(r.phase).toBe('');
    expect((r.measure as { behaviors: Record<string, unknown> }).behaviors['Off task']).toEqual({ value: 1.5, peer: 0.5 });
  });

  test('findings text in its three forms, and the activity breakdown', () => {
    const pauses = [{ start: '2026-03-05T09:06:00Z', end: '2026-03-05T09:08:00Z', reason: 'observer' }];
    const r = buildSessionResults({ ...partial, peerEnabled: false, studentName: 'Ana Ruiz', pauses });
    const sentence = 'Off-task behavior was recorded in 4 of 6 scored intervals (67%).';
    expect(r.narrativeText).toContain('(recording was paused for 2 minutes)');
    expect(r.narrativeText).toContain(sentence);
    expect((r.resultsNarrative as { text: string }).text).toMatch(/^Ana was observed for 1 minute using partial interval recording/);
    expect((r.resultsNarrative as { text: string }).text).not.toContain('paused');
    expect((r.resultsNarrative as { cardText: string }).cardText.startsWith(sentence)).toBe(true);
    expect(r.activityBreakdownByBehavior).toBeNull(); // no activities
    const log = [{ text: 'Math', startElapsed: 0, endElapsed: 20 }, { text: 'Art', startElapsed: 20, endElapsed: null }];
    const d = buildSessionResults({ ...duration, durationEntries: [duration.durationEntries[0]], activityLog: log });
    // The episode 10-30 s: 10 of Math's 20 s, 10 of Art's 180 s.
    expect(d.activityBreakdownByBehavior).toEqual({
      Crying: [{ activity: 'Math', value: '50%', valueDetail: '0:10' }, { activity: 'Art', value: '6%', valueDetail: '0:10' }],
    });
    // Math covers only 20 s and Art is the one activity left, so no activity comparison is written.
    expect(d.narrativeText).toBe('Unknown was observed for 3 minutes 20 seconds using duration recording. One episode of crying lasted 20 seconds (10% of the 3 minutes 20 seconds recorded).');
  });

  test('every recorded method gets the findings text of its own narrative', () => {
    const named = { studentName: 'Ana Ruiz' };
    const d = buildSessionResults({ ...duration, ...named });
    expect(d.narrativeText).toBe(
      'Ana was observed for 3 minutes 20 seconds using duration recording. Two episodes of crying lasted 20 seconds and 30 seconds, totaling 50 seconds (25% of the 3 minutes 20 seconds recorded).',
    );
    expect(d.resultsNarrative).toEqual({
      text: d.narrativeText,
      cardText: 'Two episodes of crying lasted 20 seconds and 30 seconds, totaling 50 seconds (25% of the 3 minutes 20 seconds recorded).',
    });
    expect(buildSessionResults({ ...latency, ...named }).narrativeText).toBe(
      'Ana was observed for 5 minutes using latency recording. The target response was \u201cStarts work.\u201d The response was recorded on two of three trials. ' +
        'On those two trials, latency averaged 5 seconds and ranged from 4 to 6 seconds. The remaining trial ended without a recorded response.',
    );
    const abc = buildSessionResults({ method: 'ABC', ...named, behaviors, abcEntries: [{ behaviors: ['Off task'] }, { behaviors: ['Off task', 'Calling out'] }] });
    expect(abc.narrativeText).toBe(
      'Ana was observed using ABC recording. Two events were recorded: two instances of off-task behavior and one instance of calling out. ' +
        'One of the two events included more than one behavior. Antecedent information was not recorded for both events. Consequence information was not recorded for both events.',
    );
    // Activities far apart in a duration session are compared by the time each covered.
    const log = [{ text: 'Math', startElapsed: 0, endElapsed: 100 }, { text: 'Art', startElapsed: 100, endElapsed: null }];
    const split = buildSessionResults({ ...duration, ...named, durationEntries: [{ behaviorName: 'Crying', endElapsed: 70, duration: 60 }], activityLog: log });
    expect(split.narrativeText).toBe(
      'Ana was observed for 3 minutes 20 seconds using duration recording. One episode of crying lasted 1 minute (30% of the 3 minutes 20 seconds recorded). ' +
        'During Math, crying was recorded for 1 minute of 1 minute 40 seconds observed (60%); during Art, it was recorded for 0 seconds of 1 minute 40 seconds observed (0%).',
    );
    const anecdotal = buildSessionResults({ method: 'ANECDOTAL', ...named, narrativeEntries: [{ role: 'primary', text: 'a', tags: [], elapsed: 5 }] });
    expect(anecdotal.narrativeText).toBeNull();
    expect(anecdotal.resultsNarrative).toEqual({ text: '', cardText: '' });
  });


  test('frequency without events is not scorable', () => {
    const { frequencyEvents: _, ...lost } = frequency;
    const r = buildSessionResults(lost);
    expect(r.scorable).toBe(false);
    expect(r).not.toHaveProperty('frequencyEvents');
  });

  test.each([
    ['DURATION', duration, 'durationStats', { totalEpisodes: 1 + 1, sessionSec: 200 }],
    ['LATENCY', latency, 'latencyStats', { totalTrials: 3, totalNoResponse: 1 }],
  ])('%s gets its own statistics and no triple', (_m, session, key, expected) => {
    const r = buildSessionResults(session);
    expect(r[key]).toMatchObject(expected);
    expect(r.allStats).toBeNull();
    expect(r.targetStats).toBeNull();
  });

  test('duration and latency measures', () => {
    expect(buildSessionResults(duration).measure).toEqual({ family: 'percent-session', behaviors: { Crying: { value: 25 } } });
    expect(buildSessionResults(latency).measure).toEqual({ family: 'latency', behaviors: { 'Starts work': { value: 5, responses: 2 } }, presented: 3, noResponse: 1 });
  });

  test('typed-in ABC and anecdotal, narrative statistics over primary entries only', () => {
    const abc = buildSessionResults({ method: 'ABC', source: 'manual', behaviors, abcEntries: [{ behaviors: ['Off task'] }, { behaviors: ['Off task', 'Calling out'] }] });
    expect(abc).toMatchObject({ typedIn: true, measureFamily: null, abcStats: { totalEvents: 2, behaviorCounts: { 'Off task': 2, 'Calling out': 1 } } });
    const anecdotal = buildSessionResults({
      method: 'ANECDOTAL',
      source: 'recorded',
      narrativeEntries: [{ role: 'primary', text: 'a', tags: [], elapsed: 5 }, { role: 'note', text: 'b', tags: [], elapsed: 50 }],
    });
    expect(anecdotal).toMatchObject({ typedIn: false, narrativeStats: { totalEntries: 1, durationRange: { min: 5, max: 5 } } });
  });

  test('observer pauses of a minute or more appear in the configuration; an untethered session has no wall-clock pauses', () => {
    const pauses = [{ start: '2026-03-05T09:01:00Z', end: '2026-03-05T09:03:00Z', reason: 'observer' }];
    expect(buildSessionResults({ ...partial, pauses }).config).toMatchObject({ observerPausedSec: 120 });
    expect(buildSessionResults({ ...partial, pauses }).wallClockPauses).toHaveLength(1);
    expect(buildSessionResults({ ...partial, pauses, source: 'companion-untethered' }).wallClockPauses).toEqual([]);
  });

  test('the stored session is not changed and shares nothing with the record', () => {
    const copy = structuredClone(frequency);
    const r = buildSessionResults(frequency);
    (r.frequencyEvents as { elapsed: number }[])[0].elapsed = 999;
    (r.config as { behaviors: { name: string }[] }).behaviors[0].name = 'changed';
    expect(frequency).toEqual(copy);
    const parsed = JSON.parse('{"method":"ABC","__proto__":{"polluted":true},"abcEntries":[]}');
    const built = buildSessionResults(parsed);
    expect(Object.getPrototypeOf(built)).toBe(Object.prototype);
    expect((built as { polluted?: unknown }).polluted).toBeUndefined();
  });

  test('manual summary', () => {
    const r = buildSessionResults({ id: 'm1', sessionKind: 'manual-summary', method: 'MANUAL_SUMMARY', summaryData: { sessionDurationMin: 30, behaviors: [{ name: 'Crying', type: 'duration', value: 6 }] } });
    expect(r).toMatchObject({ sessionKind: 'manual-summary', measureFamily: 'percent-session', measure: { Crying: 20 }, studentName: 'Unknown student' });
    expect(r).not.toHaveProperty('allStats');
    expect(buildSessionResults({ sessionKind: 'manual-summary' }).summaryData).toEqual({ behaviors: [], sessionDurationMin: null });
  });

  test('unbuildable sessions are set aside in a list', () => {
    expect(() => buildSessionResults('x')).toThrow(new UnbuildableSessionError('Session is not an object'));
    expect(() => buildSessionResults({ method: 'CLASSROOM' })).toThrow('No export descriptor registered for method: CLASSROOM');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const list = buildSessionResultsList([partial, 7, { method: 'NOPE' }], { context: { observer: 'J' } });
    expect(list.sessions.map((s) => s.sessionId)).toEqual(['s-partial']);
    expect(list.omissions).toEqual([
      { source: 7, reason: 'Session is not an object' },
      { source: { method: 'NOPE' }, reason: 'No export descriptor registered for method: NOPE' },
    ]);
    expect(warn).toHaveBeenCalledWith('[export] skipping unbuildable session:', 'Session is not an object');
    warn.mockRestore();
  });
});
