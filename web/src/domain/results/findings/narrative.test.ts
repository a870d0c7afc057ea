// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { computeAllStats } from '../statistics';
import { buildNarrative, narrativeBelowSparseFloor, narrativeFor, summaryAvailable, summaryRoute } from './narrative';
import { sessionNarrative } from './sessionNarrative';

describe('narrative registry', () => {
  test.each([
    ['PARTIAL_INTERVAL', 'PARTIAL_INTERVAL', { route: 'single-shot', rows: 'behavior-stats' }],
    ['MOMENTARY_TIME_SAMPLING', 'MOMENTARY_TIME', { route: 'single-shot', rows: 'behavior-stats' }],
    ['FREQUENCY', 'FREQUENCY', { route: 'single-shot', rows: 'behavior-stats' }],
    ['ABC', 'ABC', { route: 'single-shot', rows: 'abc-entries' }],
    ['ANECDOTAL', 'ANECDOTAL', { route: 'grounded' }],
    ['DURATION', 'DURATION', { route: 'single-shot', rows: 'behavior-stats' }],
    ['LATENCY', 'LATENCY', { route: 'unavailable', message: "Draft from data isn't available for Latency sessions yet." }],
    ['CLASSROOM', 'PARTIAL_INTERVAL', { route: 'single-shot', rows: 'behavior-stats' }],
    ['MANUAL_SUMMARY', 'PARTIAL_INTERVAL', { route: 'single-shot', rows: 'behavior-stats' }],
    [undefined, 'PARTIAL_INTERVAL', { route: 'single-shot', rows: 'behavior-stats' }],
  ])('%s reads as %s', (method, id, summary) => {
    expect(narrativeFor(method).id).toBe(id);
    expect(summaryRoute(method)).toEqual(summary);
  });

  test('a summary is offered by route, a grounded one only above the sparse floor', () => {
    expect(summaryAvailable(summaryRoute('ABC'))).toBe(true);
    expect(summaryAvailable(summaryRoute('LATENCY'))).toBe(false);
    expect(summaryAvailable(summaryRoute('ANECDOTAL'), { narrativeBelowSparseFloor: false })).toBe(true);
    expect(summaryAvailable(summaryRoute('ANECDOTAL'), { narrativeBelowSparseFloor: true })).toBe(false);
    const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
    const primary = (text: string) => ({ role: 'primary', text });
    expect(narrativeBelowSparseFloor([primary(words(30)), primary(words(30))])).toBe(false);
    expect(narrativeBelowSparseFloor([primary(words(30)), primary(words(29)), { role: 'note', text: words(40) }])).toBe(true);
    expect(narrativeBelowSparseFloor([primary(words(80))])).toBe(true);
  });

  test('timed methods need their statistics; anecdotal sessions have no findings text', () => {
    const results = { studentName: 'Maya', method: 'DURATION', behaviors: ['Off task'] };
    expect(() => buildNarrative('DURATION', results)).toThrow('DURATION narrative needs the stated aggregate');
    expect(() => buildNarrative('LATENCY', { ...results, method: 'LATENCY' })).toThrow('LATENCY narrative needs the stated aggregate');
    expect(buildNarrative('ANECDOTAL', { ...results, method: 'ANECDOTAL' })).toBe('');
  });

  test('each method builds its own paragraph from the results record', () => {
    const base = { studentName: 'Maya Lopez', behaviors: ['Off task'], observedSec: 1200, observerPausedSec: 90 };
    const abcEntries = [
      { id: 'a', behaviors: ['Off task'], antecedent: { tags: ['Task/direction given'] }, consequence: { tags: ['Break provided'], refinedTags: ['Break provided'] } },
    ];
    expect(buildNarrative('ABC', { ...base, method: 'ABC', abcEntries, omitObservationContext: true })).toBe(
      'Recorded observation time was 20 minutes, excluding 1 minute 30 seconds when recording was paused. ' +
        'One instance of off-task behavior was recorded. A task or direction preceded one event. The task ended or was reduced after one event.',
    );
    const durationStats = { totalEpisodes: 1, sessionSec: 1200, perBehavior: { 'Off task': { cumulative: 60, pctOfSession: 5, avgDuration: 60, minDuration: 60, maxDuration: 60, episodes: 1 } } };
    expect(buildNarrative('DURATION', { ...base, method: 'DURATION', durationStats, durationEntries: [{ behaviorName: 'Off task', endElapsed: 100, duration: 60 }] })).toBe(
      'Maya was observed for 20 minutes using duration recording (recording was paused for 1 minute 30 seconds). One episode of off-task behavior lasted 1 minute (5% of the 20 minutes recorded).',
    );
    const latencyStats = { totalTrials: 1, totalNoResponse: 0, perBehavior: { 'Off task': { avgLatency: 2, trials: 1, noResponse: 0, minLatency: 2, maxLatency: 2 } } };
    expect(buildNarrative('LATENCY', { ...base, method: 'LATENCY', latencyStats, latencyStimulus: 'Start now' })).toBe(
      'Maya was observed for 20 minutes using latency recording (recording was paused for 1 minute 30 seconds). ' +
        'Trials measured the time from \u201cStart now\u201d to \u201cOff task.\u201d One trial was recorded, with a latency of 2 seconds.',
    );
    const events = [{ id: '1', subject: 'target', behaviorIndex: 0, elapsed: 30 }];
    const stats = computeAllStats([], 'FREQUENCY', 15, base.behaviors, false, null, { windowSec: 1200, frequencyEvents: events });
    const frequency = { ...base, method: 'FREQUENCY', ...stats };
    expect(buildNarrative('FREQUENCY', frequency)).toBe(sessionNarrative(frequency, stats.allStats, stats.targetStats, stats.peerStats));
    expect(buildNarrative('FREQUENCY', frequency)).toBe(
      'Off-task behavior was recorded 1 time in 20 minutes (0.05 times per minute; recording was paused for 1 minute 30 seconds).',
    );
  });
});
