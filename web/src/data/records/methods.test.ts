// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  answerLabels, currentInterval, entryListMember, findMethod, intervalOf, intervalsIn, isIntervalGridMethod, isPeerInterval,
  isPrompted, lookupMethod, methodLabel, observedSeconds, resolveSetupMethod, secondsLeftInInterval, studentMethods,
} from './methods';

describe('method registry', () => {
  test('aliases and unknown methods', () => {
    expect(findMethod('MOMENTARY_TIME_SAMPLING')?.id).toBe('MOMENTARY_TIME');
    expect(lookupMethod('MOMENTARY_TIME_SAMPLING').id).toBe('MOMENTARY_TIME');
    expect(() => lookupMethod('MANUAL_SUMMARY')).toThrow('Unknown method id: MANUAL_SUMMARY');
    expect(isIntervalGridMethod('MANUAL_SUMMARY')).toBe(false);
    expect(entryListMember('MANUAL_SUMMARY')).toBeNull();
    expect(studentMethods()).not.toContain('CLASSROOM');
  });

  test.each([
    ['ABC', 'ABC'],
    ['MOMENTARY_TIME', 'Momentary Time Sampling'],
    ['FREQUENCY', 'Frequency'],
    ['CLASSROOM', 'Classroom observation'],
  ])('label of %s', (id, label) => expect(methodLabel(id)).toBe(label));

  test.each([
    ['Freq', 'FREQUENCY'],
    ['', 'ABC'],
    ['CLASSROOM', 'ABC'],
    ['Partial Interval', 'PARTIAL_INTERVAL'],
    [42, 'ABC'],
  ])('setup method of %j is %s', (value, id) => expect(resolveSetupMethod(value)).toBe(id));

  test('prompts and answers', () => {
    expect(isPrompted('MOMENTARY_TIME', false)).toBe(true);
    expect(isPrompted('WHOLE_INTERVAL')).toBe(false);
    expect(answerLabels('WHOLE_INTERVAL', false)).toEqual(['Occurred throughout', 'Stopped']);
  });
});

describe('interval arithmetic', () => {
  test('intervals', () => {
    expect(intervalOf(59.9, 20)).toBe(2);
    expect(secondsLeftInInterval(59.9, 20)).toBeCloseTo(0.1);
    expect(intervalsIn(20, 20)).toBe(60);
    expect(intervalsIn(1, 60)).toBe(1);
    expect(intervalsIn(1, 5)).toBe(12);
    expect(currentInterval(1000, 10, 5)).toBe(4);
  });

  test.each([
    [1, []],
    [3, [2, 5, 8]],
  ])('peer intervals every %i', (n, expected) => {
    expect([...Array(10).keys()].filter((i) => isPeerInterval(i, n))).toEqual(expected);
  });

  test.each([
    [598, 598],
    [600, 600.4],
  ])('a FREQUENCY session of 600.4 s with duration %i observed %d s', (duration, seconds) => {
    expect(observedSeconds({ method: 'FREQUENCY', frequencyEvents: [], observationDuration: 600.4, duration })).toBe(seconds);
  });
});
