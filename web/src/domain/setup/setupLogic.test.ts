// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { SessionConfig } from '../recording/recordingScreen';
import {
  applySetup,
  buildConfig,
  cadenceChoices,
  clampCadence,
  defaultsFor,
  DEFAULTS,
  initialForm,
  intervalCount,
  keyProblem,
  lastSessionLabel,
  lastSessionToOffer,
  methodName,
  newRow,
  pastSessionMinutes,
  pastSessionSetup,
  peerSplit,
  readinessProblem,
  storedDefaultMethod,
  type SetupForm,
  type SetupMethod,
} from './setupLogic';
import { templateFromConfig } from './templates';
import { buildSessionRecord } from '../recording/sessionRecord';
import { normalizeSessionForRead, normalizeSessionForWrite, type SessionRecord } from '../../data/records/session';

const form = (method: SetupMethod, over: Partial<SetupForm> = {}): SetupForm => ({
  ...initialForm(method, DEFAULTS, { id: 's1', name: 'Ana Ruiz' }),
  behaviors: [newRow({ name: 'Out of seat' })],
  ...over,
});
const ready = { studentNameAsked: false, hasTagSet: true };

describe('interval count and peer cadence', () => {
  test.each([
    ['PARTIAL_INTERVAL', '20', '20', 60],
    ['MOMENTARY_TIME', '1', '30', 2],
    ['PARTIAL_INTERVAL', '1', '90', 0],
    ['ABC', '20', '20', 0],
    ['ANECDOTAL', '20', '20', 0],
    ['FREQUENCY', '20', '20', null],
    ['DURATION', '20', '20', null],
    ['LATENCY', '20', '20', null],
  ] as const)('%s %s min / %s s → %s intervals', (method, length, interval, expected) => {
    expect(intervalCount(method, length, interval)).toBe(expected);
  });

  test('cadence 10 over 60 intervals splits 6 peer and 54 target', () => {
    expect(peerSplit(60, 10)).toBe('6 peer · 54 target');
  });

  test.each([
    [5, 2, 2],
    [undefined, 60, 2],
    [1, 60, 2],
    [7.6, 60, 8],
    [50, null, 50],
    [3, 0, 2],
  ])('cadence %s with %s intervals is kept at %s', (value, count, expected) => {
    expect(clampCadence(value, count)).toBe(expected);
  });

  test('cadence choices fit the count and keep the current value', () => {
    expect(cadenceChoices(4, 5)).toEqual([2, 3, 5]);
    expect(cadenceChoices(60, 7)).toEqual([2, 3, 5, 7, 10]);
  });

  test('MOMENTARY_TIME 1 min / 30 s pulls a stored cadence of 5 down to 2', () => {
    const applied = applySetup(form('MOMENTARY_TIME'), { method: 'MOMENTARY_TIME', totalMin: 1, intervalSec: 30, peerEveryN: 5, peerEnabled: true }, { template: true });
    expect(buildConfig(applied)).toMatchObject({ totalIntervals: 2, peerEveryN: 2, peerEnabled: true });
  });
});

describe('readiness', () => {
  test.each<[string, SetupForm, Partial<typeof ready>, string | null]>([
    ['no student name', form('PARTIAL_INTERVAL', { studentName: ' ', length: '0' }), { studentNameAsked: true }, 'Name the student'],
    ['bad length before bad interval', form('PARTIAL_INTERVAL', { length: '0', interval: '2' }), {}, 'Enter a length of at least 1 minute'],
    ['bad interval', form('WHOLE_INTERVAL', { interval: '4' }), {}, 'Enter an interval of at least 5 seconds'],
    ['interval longer than the session', form('PARTIAL_INTERVAL', { length: '1', interval: '90' }), {}, 'Interval must fit within session length'],
    ['… unless open-ended', form('PARTIAL_INTERVAL', { length: '1', interval: '90', continuous: true }), {}, null],
    ['latency needs a clock start before the count', form('LATENCY', { behaviors: [newRow({ name: 'a' }), newRow({ name: 'b' })] }), {}, 'Add when the clock starts'],
    ['latency with two behaviours', form('LATENCY', { latencyStimulus: 'Bell', behaviors: [newRow({ name: 'a' }), newRow({ name: 'b' })] }), {}, 'Latency times one behavior. Remove 1 to begin.'],
    ['anecdotal needs nothing', form('ANECDOTAL', { behaviors: [] }), {}, null],
    ['ABC with neither', form('ABC', { behaviors: [] }), { hasTagSet: false }, 'Add a behavior · select a tag set'],
    ['ABC without behaviour', form('ABC', { behaviors: [] }), {}, 'Add a behavior'],
    ['ABC without tag set', form('ABC'), { hasTagSet: false }, 'Select a tag set'],
    ['a nameless row is no behaviour', form('FREQUENCY', { behaviors: [newRow({ definition: 'x' })] }), {}, 'Add a behavior'],
    ['DURATION ignores a bad length', form('DURATION', { length: '' }), {}, null],
  ])('%s', (_name, f, ctx, expected) => {
    expect(readinessProblem(f, { ...ready, ...ctx })).toBe(expected);
  });
});

describe('configuration per method', () => {
  const members = (c: SessionConfig) => Object.keys(c).sort();
  test.each<[SetupMethod, Partial<SessionConfig>, string[]]>([
    ['PARTIAL_INTERVAL', { totalMin: 20, intervalSec: 20, totalIntervals: 60, promptEachInterval: true, signalEnabled: true, peerEveryN: 5 }, []],
    ['MOMENTARY_TIME', { totalIntervals: 60, signalEnabled: true }, ['promptEachInterval', 'timerMode', 'abcTags']],
    ['FREQUENCY', { intervalSec: null, peerEveryN: null, totalIntervals: null, totalMin: 20, signalEnabled: false }, ['promptEachInterval']],
    ['DURATION', { totalMin: null, intervalSec: null, totalIntervals: null, peerEnabled: false }, ['promptEachInterval']],
    ['LATENCY', { totalMin: null, intervalSec: null, latencyStimulus: 'Bell' }, ['promptEachInterval']],
    ['ABC', { trackActivity: true, totalIntervals: 0, abcTags: { antecedents: [], consequences: [] } }, ['promptEachInterval']],
    ['ANECDOTAL', { behaviors: [], timerMode: 'timed', totalIntervals: 0 }, ['promptEachInterval', 'abcTags']],
  ])('%s', (method, expected, absent) => {
    const f = form(method, { latencyStimulus: ' Bell ', peerEnabled: true, trackActivity: false });
    const config = buildConfig(f, { abcTags: { antecedents: [], consequences: [] }, quickPhrases: ['q'] });
    expect(config).toMatchObject({ studentId: 's1', studentName: 'Ana Ruiz', method, quickPhrases: ['q'], ...expected });
    for (const member of absent) expect(config).not.toHaveProperty(member);
    if (method !== 'LATENCY') expect(config).not.toHaveProperty('latencyStimulus');
    for (const member of members(config)) {
      expect([
        'studentName', 'studentId', 'behaviors', 'method', 'totalMin', 'intervalSec', 'continuous', 'promptEachInterval', 'totalIntervals',
        'signalEnabled', 'peerEnabled', 'peerEveryN', 'trackActivity', 'activitySet', 'school', 'teacher', 'context', 'abcTags',
        'quickPhrases', 'timerMode', 'latencyStimulus', 'sessionCode',
      ]).toContain(member);
    }
  });

  test('tracked activities without a chosen set record against General; untracked carry no set', () => {
    expect((buildConfig(form('ABC')).activitySet as { id: string }).id).toBe('set-general');
    expect(buildConfig(form('FREQUENCY', { trackActivity: false }))).not.toHaveProperty('activitySet');
  });

  test('an open-ended anecdotal session runs open', () => {
    expect(buildConfig(form('ANECDOTAL', { continuous: true })).timerMode).toBe('open');
  });

  test('a DURATION template stores no length and applying it leaves the length as it was', () => {
    const template = templateFromConfig(buildConfig(form('DURATION')), 'x');
    expect(template).toMatchObject({ totalMin: null, intervalSec: null });
    const applied = applySetup(form('PARTIAL_INTERVAL', { length: '35', interval: '12' }), template, { template: true });
    expect(applied).toMatchObject({ method: 'DURATION', length: '35', interval: '12' });
  });
});

describe('defaults', () => {
  test.each([
    ['CLASSROOM', 'PARTIAL_INTERVAL'],
    ['nonsense', 'PARTIAL_INTERVAL'],
    [undefined, 'PARTIAL_INTERVAL'],
    ['MOMENTARY_TIME_SAMPLING', 'MOMENTARY_TIME'],
    ['ABC', 'ABC'],
  ])('stored default %s opens on %s', (stored, expected) => {
    expect(storedDefaultMethod(stored)).toBe(expected);
  });

  test('only the fields the method shows are applied from saved defaults', () => {
    const saved = { DURATION: { sessionLengthMin: 45, trackActivity: true, signalEnabled: false }, PARTIAL_INTERVAL: { intervalSizeSec: 10, peerEveryN: 3 } };
    expect(defaultsFor('DURATION', saved)).toMatchObject({ sessionLengthMin: 20, trackActivity: true, signalEnabled: true });
    expect(defaultsFor('PARTIAL_INTERVAL', saved)).toMatchObject({ intervalSizeSec: 10, peerEveryN: 3 });
    expect(defaultsFor('ABC', { ABC: { trackActivity: false } }).trackActivity).toBe(false);
  });
});

describe('last session and keys', () => {
  const now = new Date(2026, 2, 20).getTime();
  test('skips LATENCY and sessions without a named behaviour', () => {
    const offered = lastSessionToOffer([
      { method: 'LATENCY', behaviors: [{ name: 'x' }] },
      { method: 'FREQUENCY', behaviors: [{ name: ' ' }] },
      { method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Hit' }], date: new Date(2026, 2, 4).toISOString(), totalMin: 20, intervalSec: 10 },
    ]);
    expect(lastSessionLabel(offered!, now)).toBe('Apply last session, Mar 4 · Partial Interval · 20 min · 10 s intervals');
    expect(lastSessionLabel({ method: 'FREQUENCY', totalMin: 15, date: new Date(2025, 8, 1).toISOString() }, now)).toBe('Apply last session, 7 months ago · Frequency · 15 min');
  });

  test.each<[string, Record<string, unknown>, number | null, string]>([
    ['a 5-minute partial-interval session', { method: 'PARTIAL_INTERVAL', duration: 302, observationDuration: 300, intervalSec: 10 }, 5, ' · 5 min · 10 s intervals'],
    ['a frequency session observed 599.6 s', { method: 'FREQUENCY', duration: 600, observationDuration: 599.6, frequencyEvents: [] }, 10, ' · 10 min'],
    ['an ABC session of 40 s', { method: 'ABC', duration: 41, observationDuration: 40 }, 1, ' · 1 min'],
    ['a duration session, which has no length', { method: 'DURATION', duration: 300, observationDuration: 300 }, null, ''],
  ])('a stored session carries its observed length to the setup: %s', (_, stored, minutes, timing) => {
    const session = { ...stored, behaviors: [{ name: 'Hit' }], date: new Date(2026, 2, 4).toISOString() };
    expect(pastSessionMinutes(session)).toBe(minutes);
    expect(lastSessionLabel(session, now)).toBe(`Apply last session, Mar 4 · ${methodName(String(stored.method))}${timing}`);
    const applied = applySetup(initialForm('PARTIAL_INTERVAL', DEFAULTS, null), pastSessionSetup(session), { template: false });
    expect(applied.length).toBe(minutes === null ? '20' : String(minutes));
  });

  // What the recorder stores: `promptEachInterval` only when it was on.
  const stored = (method: string, promptEachInterval: boolean) =>
    normalizeSessionForRead(
      normalizeSessionForWrite(
        buildSessionRecord({
          config: { studentName: 'Ana Ruiz', studentId: 's1', method, behaviors: [{ name: 'Hit', definition: '' }], intervalSec: 10, totalMin: 5, promptEachInterval } as SessionConfig,
          elapsed: 300,
          data: [[true], [false]],
          startTime: new Date(2026, 2, 4, 9).getTime(),
          endTime: new Date(2026, 2, 4, 9, 5).getTime(),
        } as Parameters<typeof buildSessionRecord>[0]),
      ) as SessionRecord,
    ) as Record<string, unknown>;
  test.each<[string, Record<string, unknown>, boolean, boolean | undefined]>([
    ['an unprompted partial-interval session, onto a form with the toggle on', stored('PARTIAL_INTERVAL', false), true, false],
    ['an unprompted whole-interval session', stored('WHOLE_INTERVAL', false), true, false],
    ['a prompted partial-interval session, onto a form with the toggle off', stored('PARTIAL_INTERVAL', true), false, true],
    ['a session read back with the member null', { method: 'PARTIAL_INTERVAL', promptEachInterval: null }, true, false],
    ['a momentary-time-sampling session, always prompted and without the toggle', stored('MOMENTARY_TIME', false), true, undefined],
  ])('"Apply last session" applies the scoring prompt as recorded: %s', (_, session, formOn, expected) => {
    const start = { ...initialForm('PARTIAL_INTERVAL', DEFAULTS, { id: 's1', name: 'Ana Ruiz' }), promptEachInterval: formOn };
    const applied = applySetup(start, pastSessionSetup({ behaviors: [{ name: 'Hit' }], date: '2026-03-04T09:00:00.000Z', ...session }), { template: false });
    expect(buildConfig(applied).promptEachInterval).toBe(expected);
  });

  test('a reserved or repeated key is marked', () => {
    const rows = [newRow({ key: 'A' }), newRow({ key: 'a' }), newRow({ key: 'E' }), newRow({ key: 'B' })];
    expect(rows.map((_, i) => keyProblem(rows, i))).toEqual(['Duplicate', 'Duplicate', 'Reserved key', null]);
  });
});
