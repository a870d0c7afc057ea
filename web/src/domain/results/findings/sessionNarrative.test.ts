// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { computeAllStats } from '../statistics';
import { type NarrativeContext, observationContextSentence, peerRateSentences, sessionNarrative } from './sessionNarrative';

const T = true;
const F = false;
const N = null;
const D = 'defaulted_no';

describe('interval session narrative', () => {
  // Column 0: 3 of 7 scored (one unscored cell); column 1: 1 of 8.
  const matrix = [[T, F], [T, F], [F, F], [F, T], [T, F], [N, F], [F, F], [D, F]];
  const behaviors = [{ name: 'Off task' }, { name: 'Calling out' }, { name: '' }];
  const context: NarrativeContext = { studentName: 'Maya Lopez', method: 'PARTIAL_INTERVAL', observedSec: 80, observerPausedSec: 120, intervalSec: 10, behaviors };
  const stats = computeAllStats(matrix, 'PARTIAL_INTERVAL', 10, behaviors, false, null);
  const breakdown = [[{ activity: 'indep', value: '40%', valueDetail: '6/15' }, { activity: 'wg', value: '25%', valueDetail: '2 / 8' }]];
  const activitySet = { activities: [{ id: 'indep', label: 'Indep', full: 'Independent work' }] };

  test('names the observation, then each behaviour', () => {
    expect(sessionNarrative(context, stats.allStats, stats.targetStats, stats.peerStats)).toBe(
      'Maya was observed for 1 minute 20 seconds (recording was paused for 2 minutes) using partial interval recording with 10-second intervals. ' +
        'Off-task behavior was recorded in 3 of 7 scored intervals (43%). Calling out was recorded in 1 of 8 scored intervals (13%).',
    );
  });

  test('the card form leaves out the observation line but keeps the pause', () => {
    expect(sessionNarrative(context, stats.allStats, null, null, null, { omitObservationContext: true })).toBe(
      'Recorded observation time was 1 minute 20 seconds, excluding 2 minutes when recording was paused. ' +
        'Off-task behavior was recorded in 3 of 7 scored intervals (43%). Calling out was recorded in 1 of 8 scored intervals (13%).',
    );
  });

  test('activity rows are compared under their full wording', () => {
    const text = sessionNarrative({ ...context, activitySet }, stats.allStats, null, null, breakdown);
    expect(text).toMatch(
      / During independent work, off-task behavior was recorded in 6 of 15 scored intervals \(40%\); during wg, it was recorded in 2 of 8 scored intervals \(25%\)\.$/,
    );
    const byName = sessionNarrative({ ...context, activitySet }, stats.allStats, null, null, { 'Off task': breakdown[0] });
    expect(byName).toBe(text);
    // A session saved without a set of its own names built-in activities by the General set's wording.
    const general = [[{ activity: 'independent', value: '40%', valueDetail: '6/15' }, { activity: 'small-group', value: '25%', valueDetail: '2/8' }]];
    expect(sessionNarrative(context, stats.allStats, null, null, general)).toMatch(
      / During independent work, off-task behavior was recorded in 6 of 15 scored intervals \(40%\); during small group work, it was recorded in 2 of 8 scored intervals \(25%\)\.$/,
    );
  });

  test('an estimated interval length is not stated and activities are not compared', () => {
    const text = sessionNarrative({ ...context, intervalSecSource: 'estimated', observerPausedSec: 0 }, stats.allStats, null, null, breakdown);
    expect(text).toBe(
      'Maya was observed for 1 minute 20 seconds using partial interval recording. The saved record did not include the interval length. ' +
        'Off-task behavior was recorded in 3 of 7 scored intervals (43%). Calling out was recorded in 1 of 8 scored intervals (13%).',
    );
  });

  test('the older momentary method name reads as momentary time sampling', () => {
    expect(sessionNarrative({ ...context, method: 'MOMENTARY_TIME_SAMPLING' }, stats.allStats, null, null)).toContain(
      'using momentary time sampling with 10-second intervals. Off-task behavior was occurring at the end of 3 of 7 scored intervals (43%).',
    );
  });
});

describe('frequency session narrative', () => {
  const ev = (elapsed: number, behaviorIndex: number, subject = 'target') => ({ id: `${subject}${behaviorIndex}@${elapsed}`, subject, behaviorIndex, elapsed });
  const times = (n: number, behaviorIndex: number, subject = 'target') => Array.from({ length: n }, (_, i) => ev(30 + i * 100, behaviorIndex, subject));
  const narrate = (names: string[], events: ReturnType<typeof ev>[], extra: Partial<NarrativeContext> = {}) => {
    const ctx: NarrativeContext = { studentName: 'Maya', method: 'FREQUENCY', observedSec: 1200, observerPausedSec: 0, behaviors: names, ...extra };
    const peer = ctx.peerEnabled === true;
    const stats = computeAllStats([], 'FREQUENCY', 15, names, peer, null, { windowSec: ctx.observedSec, frequencyEvents: events });
    return sessionNarrative(ctx, stats.allStats, stats.targetStats, stats.peerStats);
  };

  test.each<[string, string[], ReturnType<typeof ev>[], Partial<NarrativeContext>, string]>([
    ['one behaviour with a pause', ['Off task'], times(6, 0), { observerPausedSec: 90 },
      'Off-task behavior was recorded 6 times in 20 minutes (0.30 times per minute; recording was paused for 1 minute 30 seconds).'],
    ['one behaviour not recorded', ['Off task'], [], { observerPausedSec: 90 },
      'Off-task behavior was not recorded during the 20-minute observation (recording was paused for 1 minute 30 seconds).'],
    ['one behaviour with the peer', ['Off task'], [...times(6, 0), ...times(2, 0, 'peer')], { peerEnabled: true },
      "Off-task behavior was recorded 6 times in 20 minutes (0.30 times per minute); the comparison peer's rate was 0.10 times per minute."],
    ['one behaviour, peer not seen', ['Off task'], times(1, 0), { peerEnabled: true, observedSec: 750 },
      'Off-task behavior was recorded 1 time in 12 minutes 30 seconds (0.08 times per minute); it was not recorded for the comparison peer.'],
    ['one most often', ['Off task', 'Calling out', 'Elopement'], [...times(6, 0), ...times(2, 1)], {},
      'Off-task behavior was recorded most often of the target behaviors, 6 times in 20 minutes (0.30 times per minute). ' +
        'Calling out was recorded 2 times (0.10 times per minute). Elopement was not recorded.'],
    ['one most often, with peer rates', ['Off task', 'Calling out', 'Elopement'], [...times(6, 0), ...times(2, 1), ...times(3, 0, 'peer')], { peerEnabled: true },
      'Off-task behavior was recorded most often of the target behaviors, 6 times in 20 minutes (0.30 times per minute). ' +
        "Calling out was recorded 2 times (0.10 times per minute). Elopement was not recorded. The comparison peer's rate of off-task behavior was 0.15 times per minute. " +
        'Calling out and elopement were not recorded for the comparison peer.'],
    ['a shared lead', ['Off task', 'Calling out', 'Elopement'], [...times(4, 0), ...times(4, 1), ...times(1, 2)], { observedSec: 600, observerPausedSec: 120 },
      'Off-task behavior and calling out were each recorded 4 times in 10 minutes (0.40 times per minute; recording was paused for 2 minutes), ' +
        'more than the other target behaviors; elopement was recorded 1 time (0.10 times per minute).'],
    ['a shared lead and nothing else', ['Off task', 'Calling out'], [...times(2, 0), ...times(2, 1)], {},
      'Off-task behavior and calling out were each recorded 2 times in 20 minutes (0.10 times per minute).'],
    ['nothing recorded', ['Off task', 'Calling out'], [], { observerPausedSec: 90 },
      'None of the target behaviors were recorded during the 20-minute observation (recording was paused for 1 minute 30 seconds).'],
    ['no behaviours', [], [], {}, 'No target behaviors were recorded during the 20-minute observation.'],
    ['a shared label', ['Off task', 'off-task', 'Calling out'], times(3, 2), {},
      '2 separately configured target behaviors share the label "Off task". Their results are not described here because the shared label does not distinguish them. ' +
        'Calling out was recorded 3 times in 20 minutes (0.15 times per minute).'],
    ['only a shared label', ['Off task', 'off-task'], times(3, 0), {},
      '2 separately configured target behaviors share the label "Off task". Their results are not described here because the shared label does not distinguish them.'],
  ])('%s', (_name, names, events, extra, expected) => {
    expect(narrate(names, events, extra)).toBe(expected);
  });

  test('a session that observed nothing writes no rate', () => {
    expect(narrate(['Off task'], [], { observedSec: 0 })).toBe('Off-task behavior was not recorded during the observation.');
  });
});

describe('sentences shared with other methods', () => {
  test('peer rates', () => {
    expect(peerRateSentences([{ name: 'Off task', rate: 0.3 }, { name: 'Calling out', rate: 0.125 }, { name: 'Elopement', rate: 0 }])).toBe(
      "The comparison peer's rates were 0.30 times per minute for off-task behavior and 0.13 times per minute for calling out. Elopement was not recorded for the comparison peer.",
    );
  });

  test.each<[Partial<NarrativeContext>, boolean, string]>([
    [{ observerPausedSec: 90 }, false, 'Maya was observed for 20 minutes using ABC recording (recording was paused for 1 minute 30 seconds). '],
    [{ observedSec: null, studentName: '' }, false, 'The student was observed using ABC recording. '],
    [{ observerPausedSec: 90 }, true, 'Recorded observation time was 20 minutes, excluding 1 minute 30 seconds when recording was paused. '],
    [{ observerPausedSec: 30 }, true, ''],
  ])('observation context %#', (extra, omit, expected) => {
    const ctx: NarrativeContext = { studentName: 'Maya Lopez', method: 'ABC', observedSec: 1200, behaviors: [], ...extra };
    expect(observationContextSentence(ctx, 'ABC recording', omit)).toBe(expected);
  });
});
