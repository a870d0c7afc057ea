// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  APP_SETUP_DEFAULTS,
  applicableFields,
  defaultMethodOf,
  entryAfterChange,
  peerCadenceChoices,
  shownDefaults,
  type SetupMethodId,
} from './setupProfile';

describe('the fields each method saves', () => {
  test.each<[SetupMethodId, string[]]>([
    ['PARTIAL_INTERVAL', ['sessionLengthMin', 'continuous', 'intervalSizeSec', 'promptEachInterval', 'signalEnabled', 'peerEnabled', 'peerEveryN', 'trackActivity']],
    ['WHOLE_INTERVAL', ['sessionLengthMin', 'continuous', 'intervalSizeSec', 'promptEachInterval', 'signalEnabled', 'peerEnabled', 'peerEveryN', 'trackActivity']],
    ['MOMENTARY_TIME', ['sessionLengthMin', 'continuous', 'intervalSizeSec', 'signalEnabled', 'peerEnabled', 'peerEveryN', 'trackActivity']],
    ['FREQUENCY', ['sessionLengthMin', 'continuous', 'peerEnabled', 'trackActivity']],
    ['DURATION', ['trackActivity']],
    ['LATENCY', ['trackActivity']],
    ['ABC', ['sessionLengthMin', 'continuous']],
    ['ANECDOTAL', ['sessionLengthMin', 'continuous', 'trackActivity']],
  ])('%s', (method, fields) => expect(applicableFields(method)).toEqual(fields));
});

test.each([
  ['FREQUENCY', 'FREQUENCY'],
  ['MOMENTARY_TIME_SAMPLING', 'MOMENTARY_TIME'],
  ['CLASSROOM', 'PARTIAL_INTERVAL'],
  ['MANUAL_SUMMARY', 'PARTIAL_INTERVAL'],
  [undefined, 'PARTIAL_INTERVAL'],
  [42, 'PARTIAL_INTERVAL'],
])('the default method stored as %s reads as %s', (stored, method) => expect(defaultMethodOf(stored)).toBe(method));

describe('shown defaults', () => {
  test('a stored entry is laid over the application defaults', () => {
    expect(shownDefaults('PARTIAL_INTERVAL', { intervalSizeSec: 10, peerEnabled: true })).toEqual({
      ...APP_SETUP_DEFAULTS,
      intervalSizeSec: 10,
      peerEnabled: true,
    });
  });

  test.each([
    ['an interval below 5 s', { intervalSizeSec: 4 }],
    ['a fractional length', { sessionLengthMin: 2.5 }],
    ['a length as text', { sessionLengthMin: '20' }],
    ['a cadence of 1', { peerEveryN: 1 }],
    ['a flag as a number', { signalEnabled: 1 }],
  ])('%s is not shown', (_name, entry) => expect(shownDefaults('PARTIAL_INTERVAL', entry)).toEqual(APP_SETUP_DEFAULTS));

  test('a field the method does not use is not shown', () => {
    expect(shownDefaults('DURATION', { sessionLengthMin: 45 }).sessionLengthMin).toBe(20);
  });
});

describe('the entry stored after a change', () => {
  test('holds every applicable field, the change and the others as shown', () => {
    expect(entryAfterChange('FREQUENCY', { sessionLengthMin: 30 }, { peerEnabled: true })).toEqual({
      sessionLengthMin: 30,
      continuous: false,
      peerEnabled: true,
      trackActivity: false,
    });
  });

  test('drops a stored field the method does not use', () => {
    expect(entryAfterChange('LATENCY', { sessionLengthMin: 30, intervalSizeSec: 10 }, { trackActivity: true })).toEqual({ trackActivity: true });
  });

  test('"No limit" keeps the length that was shown', () => {
    expect(entryAfterChange('ANECDOTAL', { sessionLengthMin: 45 }, { continuous: true })).toEqual({
      sessionLengthMin: 45,
      continuous: true,
      trackActivity: false,
    });
  });
});

test.each([
  [5, null, [2, 3, 5, 10]],
  [7, null, [2, 3, 5, 7, 10]],
  [1, null, [2, 3, 5, 10]],
  [5, 4, [2, 3, 5]],
  [5, 1, [2, 5]],
])('peer cadences for %s with %s intervals', (current, count, choices) => expect(peerCadenceChoices(current, count)).toEqual(choices));
