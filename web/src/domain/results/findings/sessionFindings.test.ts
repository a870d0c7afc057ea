// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { type ActivityCounts, differenceWorthClaim, findingsText, intervalFindings, type IntervalBehaviorInput, type IntervalFindingsInput } from './sessionFindings';

const pair = (occurred: number, scored: number) => ({ occurred, scored });
const act = (activityId: string, activityLabel: string, occurred: number, scored: number): ActivityCounts => ({ activityId, activityLabel, occurred, scored });
const beh = (index: number, name: string, target: IntervalBehaviorInput['target'], extra: Partial<IntervalBehaviorInput> = {}): IntervalBehaviorInput => ({
  index, name, target, peer: null, activities: [], ...extra,
});
const input = (behaviors: IntervalBehaviorInput[], extra: Partial<IntervalFindingsInput> = {}): IntervalFindingsInput => ({
  studentName: 'Maya Lopez', method: 'PARTIAL_INTERVAL', observedSec: 1200, observerPausedSec: 0, intervalSec: 15, peerEveryN: null, behaviors, ...extra,
});
const keys = (f: ReturnType<typeof intervalFindings>) => f.facts.map((x) => x.key);

describe('interval findings', () => {
  test('three behaviours on one scored count read as one paragraph', () => {
    const f = intervalFindings(input([beh(0, 'Off task', pair(12, 40)), beh(1, 'Calling out', pair(5, 40)), beh(2, 'Out of seat', pair(3, 40))], { observerPausedSec: 90 }));
    expect(keys(f)).toEqual(['observation-context', 'behaviors-0-1-2']);
    expect(findingsText(f)).toBe(
      'Maya was observed for 20 minutes (recording was paused for 1 minute 30 seconds) using partial interval recording with 15-second intervals. ' +
        'Across 40 scored intervals, off-task behavior was recorded in 12 (30%) and calling out in 5 (13%). Out-of-seat behavior was recorded in 3 intervals (8%).',
    );
  });

  test('duplicates, zero, unscored and a missing interval length', () => {
    const f = intervalFindings(
      input(
        [beh(0, 'Off task', pair(3, 20)), beh(1, ' off-task behavior ', pair(9, 20)), beh(2, 'Calling out', pair(0, 20)), beh(3, 'Elopement', null), beh(4, 'hand raising', pair(4, 20))],
        { method: 'WHOLE_INTERVAL', observedSec: null, intervalSec: null },
      ),
    );
    expect(f.facts).toEqual([
      { key: 'observation-context', section: 'context', text: 'Maya was observed using whole interval recording.' },
      { key: 'interval-length-missing', section: 'context', text: 'The saved record did not include the interval length.' },
      {
        key: 'duplicate-behavior-off-task',
        section: 'finding',
        text: '2 separately configured target behaviors share the label "Off task". Their results are not described here because the shared label does not distinguish them.',
      },
      { key: 'behavior-2-zero', section: 'finding', text: 'Calling out was not maintained throughout any of the 20 scored intervals.' },
      { key: 'behavior-3-unscored', section: 'finding', text: 'No intervals were scored for elopement, so no percentage was calculated.' },
      { key: 'behavior-4', section: 'finding', text: 'Hand-raising was maintained throughout 4 of 20 scored intervals (20%).' },
    ]);
    expect(f.claims).toEqual([]);
  });

  test('a target with an invalid pair counts as unscored', () => {
    const f = intervalFindings(input([beh(0, 'Elopement', pair(5, 3))]));
    expect(keys(f)).toEqual(['observation-context', 'behavior-0-unscored']);
  });

  test('all behaviours compared with the peer on shared counts', () => {
    const f = intervalFindings(
      input(
        [beh(0, 'Off task', pair(8, 32), { peer: pair(2, 8) }), beh(1, 'Calling out', pair(4, 32), { peer: pair(0, 8) })],
        { studentName: '  ', method: 'MOMENTARY_TIME', observedSec: 600, intervalSec: 10, peerEveryN: 5 },
      ),
    );
    expect(f.facts.map((x) => x.section)).toEqual(['context', 'peer', 'finding']);
    expect(keys(f)).toEqual(['observation-context', 'peer-procedure', 'behaviors-0-1-peer']);
    expect(findingsText(f)).toBe(
      'The student was observed for 10 minutes using momentary time sampling with 10-second intervals. A comparison peer was observed every fifth interval. ' +
        'Across 32 intervals scored for the student, off-task behavior was occurring at the end of 8 (25%) and calling out at the end of 4 (13%). ' +
        'Across 8 intervals scored for the comparison peer, off-task behavior was occurring at the end of 2 (25%) and calling out at the end of 0 (0%).',
    );
    expect(findingsText(f, { sections: ['finding'] })).toMatch(/^Across 32 intervals/);
  });

  test('peer comparison needs five scored intervals on both sides; every-1 names no procedure', () => {
    const behaviors = [beh(0, 'Off task', pair(6, 20), { peer: pair(1, 5) }), beh(1, 'Calling out', pair(1, 4), { peer: pair(2, 10) })];
    const f = intervalFindings(input(behaviors, { peerEveryN: 1 }));
    expect(f.facts.slice(1)).toEqual([
      { key: 'behavior-0-peer', section: 'finding', text: 'Off-task behavior was recorded in 6 of 20 intervals scored for Maya (30%) and 1 of 5 intervals scored for the comparison peer (20%).' },
      { key: 'behavior-1', section: 'finding', text: 'Calling out was recorded in 1 of 4 scored intervals (25%).' },
    ]);
    expect(keys(intervalFindings(input([behaviors[1]], { peerEveryN: 4 })))).not.toContain('peer-procedure');
    expect(keys(intervalFindings(input(behaviors, { peerEveryN: 4 })))).toContain('peer-procedure');
  });

  test('four behaviours on one count read in pairs, later items naming intervals', () => {
    const f = intervalFindings(
      input([beh(0, 'Off task', pair(12, 40)), beh(1, 'Calling out', pair(5, 40)), beh(2, 'Out of seat', pair(3, 40)), beh(3, 'Elopement', pair(2, 40))], {
        method: 'WHOLE_INTERVAL',
      }),
    );
    expect(f.facts.map((x) => x.key)).toEqual(['observation-context', 'behaviors-0-1-2-3']);
    expect(f.facts[1].text).toBe(
      'Across 40 scored intervals, off-task behavior was maintained throughout 12 (30%) and calling out throughout 5 (13%). ' +
        'Out-of-seat behavior was maintained throughout 3 intervals (8%) and elopement throughout 2 intervals (5%).',
    );
  });

  test('two behaviours with equal counts', () => {
    const f = intervalFindings(input([beh(0, 'Off task', pair(6, 24)), beh(1, 'Calling out', pair(6, 24))]));
    expect(findingsText(f, { sections: ['finding'] })).toBe('Off-task behavior and calling out were each recorded in 6 of 24 scored intervals (25%).');
  });

  test('no behaviours', () => {
    expect(intervalFindings(input([]))).toEqual({
      facts: [{ key: 'no-target-behaviors', section: 'finding', text: 'No target behaviors were configured for this observation.' }],
      claims: [],
    });
  });
});

describe('activity claims', () => {
  test.each([
    [pair(6, 15), pair(2, 8), true],
    [pair(7, 20), pair(3, 14), false],
    [pair(0.3, 1), pair(0.15, 1), true],
  ])('difference of %o and %o is worth a claim: %s', (a, b, expected) => {
    expect(differenceWorthClaim(a, b)).toBe(expected);
  });

  test('exactly fifteen points make a claim; activities under five scored intervals are not compared', () => {
    const f = intervalFindings(
      input([
        beh(0, 'Off task', pair(8, 27), { activities: [act('indep', 'Independent work', 6, 15), act('wg', 'Whole group', 2, 8), act('tr', 'Transition', 4, 4)] }),
        beh(1, 'Calling out', pair(10, 34), { activities: [act('indep', 'Independent work', 7, 20), act('wg', 'Whole group', 3, 14)] }),
      ]),
    );
    expect(f.claims).toEqual([
      {
        key: 'behavior-0-activity-comparison',
        kind: 'activity',
        behaviorIndex: 0,
        magnitudePoints: 15,
        sentences: ['During independent work, off-task behavior was recorded in 6 of 15 scored intervals (40%); during whole group, it was recorded in 2 of 8 scored intervals (25%).'],
      },
    ]);
    expect(findingsText(f, { includeClaims: false })).not.toContain('During');
    expect(findingsText(f, { claimKinds: ['phase'] })).not.toContain('During');
  });

  test('three claims keep the two largest, in behaviour order', () => {
    const f = intervalFindings(
      input([
        beh(0, 'Off task', pair(8, 23), { activities: [act('indep', 'Independent work', 6, 15), act('wg', 'Whole group', 2, 8)] }),
        beh(1, 'Calling out', pair(11, 30), { activities: [act('indep', 'Independent work', 10, 20), act('wg', 'Whole group', 1, 10)] }),
        beh(2, 'Out of seat', pair(5, 20), { activities: [act('indep', 'Independent work', 5, 10), act('math', 'Math', 0, 10)] }),
      ]),
    );
    expect(f.claims.map((c) => [c.key, c.magnitudePoints])).toEqual([
      ['behavior-1-activity-comparison', 40],
      ['behavior-2-activity-comparison', 50],
    ]);
    expect(f.claims[1].sentences).toEqual([
      'During independent work, out-of-seat behavior was recorded in 5 of 10 scored intervals (50%); during Math, it was recorded in 0 of 10 scored intervals (0%).',
    ]);
  });

  test('two claims over the same activities and counts become one', () => {
    const f = intervalFindings(
      input([
        beh(0, 'Off task', pair(14, 40), { activities: [act('indep', 'Independent work', 12, 20), act('wg', 'Whole group', 2, 20)] }),
        beh(1, 'Calling out', pair(9, 40), { activities: [act('indep', 'Independent work', 8, 20), act('wg', 'Whole group', 1, 20)] }),
      ]),
    );
    expect(f.claims).toEqual([
      {
        key: 'behavior-0-activity-comparison-behavior-1-activity-comparison',
        kind: 'activity',
        behaviorIndex: 0,
        magnitudePoints: 50,
        sentences: [
          'During independent work, across 20 scored intervals, off-task behavior was recorded in 12 (60%) and calling out in 8 (40%).',
          'During whole group, across 20 scored intervals, off-task behavior was recorded in 2 (10%) and calling out in 1 (5%).',
        ],
      },
    ]);
    expect(findingsText(f, { sections: ['finding'] })).toBe(
      'Across 40 scored intervals, off-task behavior was recorded in 14 (35%) and calling out in 9 (23%). ' +
        'During independent work, across 20 scored intervals, off-task behavior was recorded in 12 (60%) and calling out in 8 (40%). ' +
        'During whole group, across 20 scored intervals, off-task behavior was recorded in 2 (10%) and calling out in 1 (5%).',
    );
  });

  test('activities whose labels read alike are not compared', () => {
    const f = intervalFindings(
      input([beh(0, 'Off task', pair(14, 40), { activities: [act('a', 'Reading', 12, 20), act('b', ' reading ', 2, 20), act('c', 'Math', 1, 20)] })]),
    );
    expect(f.claims).toEqual([]);
  });
});
