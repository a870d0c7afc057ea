// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { findingsText } from '../../domain/results/findings/sessionFindings';
import {
  abcPatternText, analyzeABCChains, generateCrossSessionABCNarrative, generateCrossSessionActivityNarrative, generateCrossSessionNarrative,
  phaseFindings, phaseLabels, type ActivityNarrativeTable, type NarrativePhaseGroup,
} from './crossSessionFindings';

const group = (phase: string, stats: NarrativePhaseGroup['stats'], comparisonFromPrevious: NarrativePhaseGroup['comparisonFromPrevious'] = null): NarrativePhaseGroup =>
  ({ phase, stats, comparisonFromPrevious });
const RANGE = 'Jan 6, 2025–Feb 14, 2025';
const findings = (phaseGroups: NarrativePhaseGroup[], extra: { method?: string; dateRange?: string; totalSessions?: number } = {}) =>
  phaseFindings({ studentName: 'Ada Lovelace', behaviorName: 'Off-task', method: 'PARTIAL_INTERVAL', phaseGroups, ...extra });

test.each<[string[], string[]]>([
  [['Intervention', 'Intervention'], ['Intervention 1', 'Intervention 2']],
  [[' Baseline ', '', 'CICO', ' '], ['Baseline', 'Phase 2', 'CICO', 'Phase 4']],
])('phase labels of %j', (phases, labels) => {
  expect(phaseLabels(phases)).toEqual(labels);
});

describe('percentage phase findings', () => {
  test('42 % then 26.5 %: both averages, and a claim worded on the rounded values', () => {
    const f = findings([group('Baseline', { mean: 42, n: 3, min: 30, max: 50 }), group('CICO', { mean: 26.5, n: 4, min: 20, max: 30 })], { dateRange: RANGE, totalSessions: 7 });
    expect(f.facts.map((x) => [x.key, x.section])).toEqual([['compare-context', 'context'], ['compare-phases', 'finding']]);
    expect(f.claims).toEqual([{
      key: 'compare-phase-0-1', kind: 'phase', behaviorIndex: 0, magnitudePoints: 15.5,
      sentences: ['The session-level mean was 15 percentage points lower in CICO than in Baseline.'],
    }]);
    expect(findingsText(f)).toBe(
      'The comparison included 7 sessions from Jan 6, 2025–Feb 14, 2025. ' +
      'On average, off-task behavior was recorded in 42% of scored intervals per session during Baseline (3 sessions; range 30%–50%) and 27% during CICO (4 sessions; range 20%–30%). ' +
      'The session-level mean was 15 percentage points lower in CICO than in Baseline.',
    );
  });

  test('a phase of two interval methods is reported apart and takes no part in claims; unscored phases say so', () => {
    const f = findings([
      group('Baseline', { mean: 80, n: 2 }),
      group('CICO', { mean: 20, n: 2, percentageSummaryComparable: false }),
      group('', null),
      group('Fade', { mean: 10, n: 1, min: 10, max: 10 }),
    ]);
    expect(findingsText(f)).toBe(
      'The comparison included 5 sessions. ' +
      'On average, off-task behavior was recorded in 80% of scored intervals per session during Baseline (2 sessions) and 10% during Fade (1 session). ' +
      'During CICO, no combined phase percentage was reported for off-task behavior because the sessions did not establish one consistent interval method and recorded cadence. ' +
      'No scorable data was recorded for off-task behavior during Phase 3.',
    );
    expect(f.facts.map((x) => x.key)).toEqual(['compare-context', 'compare-phases', 'compare-phase-1-not-comparable', 'compare-phase-2-unscored']);
    expect(f.claims).toEqual([]);
  });

  test('at most two claims, the largest, in phase order; a link marked not comparable makes none', () => {
    const link = (from: number, notComparable = false) =>
      ({ fromPhase: '', toPhase: '', fromPhaseIndex: from, toPhaseIndex: from + 1, notComparable, levelChange: null, pnd: null });
    const phases = [group('A', { mean: 10, n: 1 }), group('B', { mean: 30, n: 1 }, link(0)), group('C', { mean: 80, n: 1 }, link(1)), group('D', { mean: 50, n: 1 }, link(2))];
    expect(findings(phases).claims.map((c) => c.key)).toEqual(['compare-phase-1-2', 'compare-phase-2-3']);
    phases[2] = group('C', { mean: 80, n: 1 }, link(1, true));
    expect(findings(phases).claims.map((c) => c.key)).toEqual(['compare-phase-0-1', 'compare-phase-2-3']);
    // A link between other phases than these two is not this pair's comparison.
    phases[1] = group('B', { mean: 30, n: 1 }, link(5));
    expect(findings(phases).claims.map((c) => c.key)).toEqual(['compare-phase-2-3']);
    // 14.999… points is not enough; exactly 15 is.
    expect(findings([group('A', { mean: 40, n: 1 }), group('B', { mean: 25.0000001, n: 1 })]).claims).toEqual([]);
    expect(findings([group('A', { mean: 40, n: 1 }), group('B', { mean: 25, n: 1 })]).claims).toHaveLength(1);
  });

  test.each<[string, NarrativePhaseGroup[], { method?: string; dateRange?: string; totalSessions?: number }, string]>([
    ['no phases', [], {}, 'Insufficient data for cross-session narrative for Ada Lovelace.'],
    ['one phase with a date range', [group('Baseline', { mean: 40, n: 3 })], { method: 'MOMENTARY_TIME_SAMPLING', dateRange: RANGE },
      'On average, off-task behavior was occurring at the end of 40% of scored intervals per session during Baseline (3 sessions from Jan 6, 2025–Feb 14, 2025).'],
    ['one phase, whole interval, range written alike', [group('Baseline', { mean: 40, n: 2, min: 39.8, max: 40.2 })], { method: 'WHOLE_INTERVAL' },
      'On average, off-task behavior was maintained throughout 40% of scored intervals per session during Baseline (2 sessions).'],
    ['one phase not combinable', [group('Baseline', { mean: 40, n: 3, percentageSummaryComparable: false })], { dateRange: RANGE },
      'Across 3 sessions from Jan 6, 2025–Feb 14, 2025 during Baseline, no combined phase percentage was reported for off-task behavior because the sessions did not establish one consistent interval method and recorded cadence.'],
    ['one phase unscored, with a count', [group('Baseline', null)], { totalSessions: 2 }, 'Across 2 sessions during Baseline, no scorable data was recorded for off-task behavior.'],
    ['one phase unscored, with a range', [group('Baseline', { mean: Number.NaN, n: 2 })], { dateRange: RANGE },
      'Across sessions from Jan 6, 2025–Feb 14, 2025 during Baseline, no scorable data was recorded for off-task behavior.'],
    ['one phase unscored, nothing else', [group('', { mean: 3, n: 0 })], {}, 'During Phase 1, no scorable data was recorded for off-task behavior.'],
    ['several phases, none scored, with a range', [group('A', null), group('B', null)], { dateRange: RANGE },
      'The comparison covered sessions from Jan 6, 2025–Feb 14, 2025. No scorable data was recorded for off-task behavior during A. No scorable data was recorded for off-task behavior during B.'],
  ])('%s', (_, phases, extra, text) => {
    expect(findingsText(findings(phases, extra))).toBe(text);
  });
});

// Ada's ABC sessions: four entries name Hitting (one with "hitting " and a repeated tag), one only Yelling.
const abcSessions: Row[] = [
  { id: 's1', phase: 'Baseline', method: 'ABC', abcEntries: [
    { behaviors: ['Hitting'], antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] } },
    { behaviors: ['hitting ', 'Yelling'], antecedent: { tags: ['Demand', 'Demand'] }, consequence: { tags: ['Attention', 'Escape'] } },
    { behaviors: ['Yelling'], antecedent: { tags: ['Transition'] }, consequence: { tags: ['Escape'] } },
  ] },
  { id: 's2', phase: 'CICO', method: 'ABC', abcEntries: [
    { behaviors: ['Hitting'], antecedent: null, consequence: { tags: ['Escape'] } },
    { behaviors: ['Hitting'], antecedent: { tags: ['Transition'] }, consequence: { tags: ['Attention'] } },
  ] },
  { id: 's3', phase: 'CICO', method: 'ABC', abcEntries: 'not a list' },
];

describe('ABC chains', () => {
  test('distinct tags once per entry, "(none)" for a side without tags, ties by antecedent then consequence', () => {
    expect(analyzeABCChains(abcSessions, 'HITTING')).toEqual({
      total: 4,
      antecedents: [{ tag: 'Demand', count: 2, pct: 50 }, { tag: '(none)', count: 1, pct: 25 }, { tag: 'Transition', count: 1, pct: 25 }],
      consequences: [{ tag: 'Escape', count: 3, pct: 75 }, { tag: 'Attention', count: 2, pct: 50 }],
      chains: [
        { pair: 'Demand → Escape', count: 2, pct: 50 }, { pair: '(none) → Escape', count: 1, pct: 25 },
        { pair: 'Demand → Attention', count: 1, pct: 25 }, { pair: 'Transition → Attention', count: 1, pct: 25 },
      ],
    });
    expect(analyzeABCChains(abcSessions, 'Kicking')).toEqual({ chains: [], antecedents: [], consequences: [], total: 0 });
  });

  test('the ABC narrative', () => {
    expect(generateCrossSessionABCNarrative('Ada', 'Hitting', analyzeABCChains(abcSessions, 'Hitting'))).toBe(
      'Across sessions, 4 events involving Hitting were recorded for Ada. The most frequently recorded antecedent was Demand (2 events, 50%). ' +
      'The most frequently recorded consequence was Escape (3 events, 75%). The most common recorded antecedent-consequence pattern was Demand → Escape (2 events, 50%). ' +
      'These descriptive patterns can inform a working hypothesis, but they do not establish behavioral function.',
    );
    const one = [{ id: 'x', abcEntries: [{ behaviors: ['Hitting'], antecedent: { tags: ['Demand'] } }] }];
    expect(generateCrossSessionABCNarrative('Ada', 'Hitting', analyzeABCChains(one, 'Hitting'))).toBe(
      'Across sessions, 1 event involving Hitting was recorded for Ada. The most frequently recorded antecedent was Demand (1 event, 100%). ' +
      'The most frequently recorded consequence was (none) (1 event, 100%). The most common recorded antecedent-consequence pattern was Demand → (none) (1 event, 100%). ' +
      'These descriptive patterns can inform a working hypothesis, but they do not establish behavioral function.',
    );
    expect(generateCrossSessionABCNarrative('Ada', 'Kicking', analyzeABCChains(abcSessions, 'Kicking'))).toBe('No events involving Kicking were recorded for Ada across sessions.');
  });

  test('the ABC pattern text names the first and last phase when their top patterns differ', () => {
    expect(abcPatternText(abcSessions, 'Hitting')).toBe(
      'The ABC data included 4 events from 2 sessions. The most common recorded antecedent-consequence pattern was Demand → Escape (50% of events). ' +
      'During Baseline, the most common recorded pattern was Demand → Escape (100%). During CICO, the most common recorded pattern was (none) → Escape (50%). ' +
      'These descriptive patterns can inform a working hypothesis, but they do not establish behavioral function.',
    );
    expect(abcPatternText([abcSessions[0]], 'Yelling')).toBe(
      'The ABC data included 2 events from 1 session. The most common recorded antecedent-consequence pattern was Demand → Attention (50% of events). ' +
      'These descriptive patterns can inform a working hypothesis, but they do not establish behavioral function.',
    );
  });
});

describe('cross-session narrative', () => {
  const baseline = group('Baseline', { mean: 42, n: 3 });
  test.each<[string, NarrativePhaseGroup[], Parameters<typeof generateCrossSessionNarrative>[3], string]>([
    ['no summary', [baseline], null, 'Insufficient data for cross-session narrative for Ada Lovelace.'],
    ['other measure without phases', [], { measure: 'frequency' }, 'Insufficient data for cross-session narrative for Ada Lovelace.'],
    ['frequency, one session', [group('Baseline', { mean: 0.5, n: 1 })], { measure: 'frequency', totalSessions: 1 },
      'In 1 Baseline session, hitting was recorded an average of 0.50 times per minute.'],
    ['duration, one phase', [group('', { mean: 75, n: 2 })], { measure: 'duration', dateRange: RANGE },
      'Across 2 Unassigned sessions from Jan 6, 2025–Feb 14, 2025, episodes of hitting lasted 1 minute 15 seconds on average.'],
    ['latency, one phase without data', [group('Baseline', null)], { measure: 'latency', totalSessions: 4 },
      'Across 4 Baseline sessions, no responses were recorded for \u201cHitting\u201d.'],
    ['frequency, several phases', [group('Baseline', { mean: 1.25, n: 3 }), group('', null), group('Baseline', { mean: 0.333, n: 2 })], { measure: 'frequency' },
      'The comparison included 5 sessions. During Baseline 1, hitting was recorded an average of 1.25 times per minute (3 sessions). ' +
      'No frequency data were recorded for hitting during Unassigned. During Baseline 2, hitting was recorded an average of 0.33 times per minute (2 sessions).'],
    ['latency, several phases', [group('Baseline', { mean: 6.5, n: 2 }), group('CICO', { mean: 3, n: 2 })], { measure: 'latency', totalSessions: 4, dateRange: RANGE },
      'The comparison included 4 sessions from Jan 6, 2025–Feb 14, 2025. During Baseline, mean latency for \u201cHitting\u201d was 6.5 seconds (2 sessions). ' +
      'During CICO, mean latency for \u201cHitting\u201d was 3 seconds (2 sessions).'],
  ])('%s', (_, phases, summary, text) => {
    expect(generateCrossSessionNarrative('Ada Lovelace', 'Hitting', phases, summary)).toBe(text);
  });

  test('percentages read as phase findings, followed by the ABC patterns of the behaviour', () => {
    expect(generateCrossSessionNarrative('Ada', 'Hitting', [baseline], { totalSessions: 3 }, abcSessions)).toBe(
      'On average, hitting was recorded in 42% of scored intervals per session during Baseline (3 sessions). ' + abcPatternText(abcSessions, 'Hitting'),
    );
    expect(generateCrossSessionNarrative('Ada', 'Kicking', [baseline], { totalSessions: 3 }, abcSessions)).toBe(
      'On average, kicking was recorded in 42% of scored intervals per session during Baseline (3 sessions).',
    );
  });
});

describe('activity narrative', () => {
  const table: ActivityNarrativeTable = {
    kind: 'activity',
    unit: '%',
    rows: [
      { activity: 'math', fullLabel: 'Math block', values: { 'Off task': { eligibleMean: 62.5, eligibleCount: 3 }, Calling: { eligibleMean: 50, eligibleCount: 2 } } },
      { activity: 'reading', values: { 'Off task': { eligibleMean: 40, eligibleCount: 2 }, Calling: { eligibleMean: 10, eligibleCount: 2 } } },
      { activity: 'art', values: { 'Off task': { eligibleMean: 90, eligibleCount: 1 } } },
      { activity: '_untracked', values: { 'Off task': { eligibleMean: 0, eligibleCount: 5 } } },
      { activity: 'Whole group instruction', values: { 'Off task': { eligibleMean: 5, eligibleCount: 2 } } },
    ],
  };
  const labels = { math: 'Independent work', 'Whole group instruction': null };

  test('the widest behaviour first, each with its highest and lowest activity', () => {
    expect(generateCrossSessionActivityNarrative(['Off task', 'Calling'], table, labels, 'PARTIAL_INTERVAL', { sessionCount: 5, intervalSec: 10 })).toBe(
      'On average, calling was recorded in 50% of scored intervals per session during independent work (2 sessions), compared with 10% during reading (2 sessions), ' +
      'across 5 sessions recorded with partial interval recording using 10-second intervals. The mean interval percentage was 40 percentage points higher during independent work than during reading. ' +
      'On average, off-task behavior was recorded in 63% of scored intervals per session during independent work (3 sessions), compared with 40% during reading (2 sessions), ' +
      'across 5 sessions recorded with partial interval recording using 10-second intervals. The mean interval percentage was 23 percentage points higher during independent work than during reading.',
    );
  });

  test.each<[string, ActivityNarrativeTable, unknown, string]>([
    ['momentary time sampling without a scope', { ...table, rows: table.rows.slice(0, 2) }, 'MOMENTARY_TIME_SAMPLING',
      'On average, off-task behavior was occurring at the end of 63% of scored intervals per session during independent work (3 sessions), compared with 40% during reading (2 sessions), ' +
      'across sessions with activity data. The mean percentage of scored intervals was 23 percentage points higher during independent work than during reading.'],
    ['a spread under 15 points', { ...table, rows: [table.rows[0], { activity: 'reading', values: { 'Off task': { eligibleMean: 47.6, eligibleCount: 2 } } }] }, 'PARTIAL_INTERVAL', ''],
    ['a table of another unit', { ...table, unit: '/min' }, 'PARTIAL_INTERVAL', ''],
    ['two activities with one label', { ...table, rows: [table.rows[0], { activity: 'indep', fullLabel: 'Independent work', values: table.rows[1].values }] }, 'PARTIAL_INTERVAL', ''],
  ])('%s', (_, t, method, text) => {
    expect(generateCrossSessionActivityNarrative(['Off task'], t, labels, method)).toBe(text);
  });
});
