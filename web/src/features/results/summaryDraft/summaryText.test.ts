// @vitest-environment node
// The text steps of summary drafting and the local tier rule, case by case.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { keepWellFormedClaims, parseClaimOutput } from './claimParse';
import { claimBudgets } from './groundedSummary';
import { fallbackSummaryParams } from './summaryParams';
import { buildRevisionNotice, formatConfigDateTime, stripClockSeconds, stripSummaryPlan } from './summaryText';

beforeEach(() => {
  vi.restoreAllMocks();
  for (const level of ['info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

const item = (n: number) => `{"claim":"c${n}","source":"note ${n}","type":"event","noteIndices":[${n}],"quote":"q${n}"}`;

describe('reading the claim list a model answers', () => {
  it.each([
    ['a bare array', `[${item(1)},${item(2)}]`, ['c1', 'c2']],
    ['a fence with the word json', '```json\n' + `[${item(1)}]` + '\n```', ['c1']],
    ['a fence with JSON upper-cased and no line breaks', '```JSON' + `[${item(1)}]` + '```', ['c1']],
    ['a list cut off after the second of three items', `[${item(1)},${item(2)},{"claim":"c3","sou`, ['c1', 'c2']],
    ['a cut inside a nested value', `[${item(1)},{"claim":"c2","noteIndices":[1,`, ['c1']],
    ['an empty array', '[]', []],
  ])('%s', (_case, output, claims) => {
    const parsed = parseClaimOutput(output);
    expect(parsed.ok).toBe(true);
    if (parsed.ok) expect(keepWellFormedClaims(parsed.value).map((c) => c.claim)).toEqual(claims);
  });

  it.each([
    ['prose', 'The student read quietly.'],
    ['an object cut off', '{"claim":"c1",'],
    ['an array with no complete item', '[{"claim":"c1"'],
  ])('gives up on %s', (_case, output) => {
    expect(parseClaimOutput(output).ok).toBe(false);
  });

  it('refuses a value that is not a list and a list of nothing but malformed items', () => {
    expect(() => keepWellFormedClaims({ claim: 'c1' })).toThrow('Claims response is not an array');
    expect(() => keepWellFormedClaims([{ claim: 'c1' }, 'text', { claim: 'c2', source: 1, type: 'event' }])).toThrow(
      'All 3 claims were malformed (missing claim/source/type fields)',
    );
    expect(keepWellFormedClaims([{ claim: 'c1' }, { claim: 'c2', source: 's', type: 'event' }])).toHaveLength(1);
  });
});

describe('claim budgets', () => {
  it.each([
    [20, 16384, 1000, 3080, 3640],
    [5, 16384, 1000, 1600, 2000],
    [20, 4000, 2500, 1500, 1500],
  ])('%i entries under a ceiling of %i with a %i-token prompt', (entries, ceiling, prompt, first, higher) => {
    expect(claimBudgets(entries, ceiling, prompt)).toEqual({ first, higher });
  });
});

describe('cleaning the written summary', () => {
  it.each([
    ['at 9:05:30.', 'at 9:05.'],
    ['From 10:05:30 to 10:07:00 PM', 'From 10:05 to 10:07 PM'],
    ['10:05:30:12 stays', '10:05:30:12 stays'],
    ['1:10:05:30 stays', '1:10:05:30 stays'],
    ['9:05 stays', '9:05 stays'],
  ])('%s', (text, cleaned) => {
    expect(stripClockSeconds(text)).toBe(cleaned);
  });

  it.each([
    ['  <groups>a; b</groups>\n  The student read. ', 'The student read.', 'planned'],
    ['<groups>a; b and no end. The student read.', '<groups>a; b and no end. The student read.', 'unclosed'],
    ['\nThe student read.', 'The student read.', 'missing'],
  ])('plan block of %j', (output, text, plan) => {
    expect(stripSummaryPlan(output)).toEqual({ text, plan });
  });

  it('asks for a revision once per sentence and kind of finding', () => {
    const flag = (sentenceIndex: number, kind: string) => ({ sentenceIndex, span: 'x', class: kind, severity: 'block', reason: 'r' });
    const notice = buildRevisionNotice([flag(0, 'number'), flag(0, 'number'), flag(0, 'number'), flag(0, 'clock'), flag(2, 'tone')]);
    expect(notice).toBe(
      '\n\nREVISION REQUIRED: A previous draft violated the rules above in these places:\n' +
        '- Sentence 1 contains a number that does not appear in the observation record.\n' +
        '- Sentence 1 contains a clock time that does not appear in the observation record.\n' +
        '- Sentence 3 contains wording not supported by the observation record.\n' +
        'Rewrite the complete summary so these issues do not occur. Describe only what the observation record supports. Do not mention this instruction or the previous draft.',
    );
  });
});

describe('the session header worded for the prompts', () => {
  const local = (y: number, m: number, d: number, h: number, min: number, s = 0) => new Date(y, m - 1, d, h, min, s).toISOString();
  it.each([
    ['a morning', local(2024, 3, 5, 9, 5), 1800, false, { date: 'March 5, 2024', time: '9:05 to 9:35 AM' }],
    ['across noon', local(2024, 3, 5, 11, 50), 1200, false, { date: 'March 5, 2024', time: '11:50 AM to 12:10 PM' }],
    ['seconds kept when not zero', local(2024, 3, 5, 13, 0, 15), 60, false, { date: 'March 5, 2024', time: '1:00:15 to 1:01:15 PM' }],
    ['midnight', local(2024, 3, 5, 0, 0), 1800, false, { date: 'March 5, 2024' }],
    ['date only', local(2024, 3, 5, 9, 5), 1800, true, { date: 'March 5, 2024' }],
    ['no duration', local(2024, 3, 5, 9, 5), 0, false, { date: 'March 5, 2024' }],
    ['an unreadable date', 'soon', 1800, false, {}],
  ])('%s', (_case, date, duration, dateOnly, worded) => {
    const config = { studentName: 'Sam', method: 'ANECDOTAL', date, time: 'stale', dateOnly };
    expect(formatConfigDateTime(config, duration)).toEqual({ studentName: 'Sam', method: 'ANECDOTAL', ...worded });
  });

  it('leaves an undated header alone', () => {
    const config = { studentName: 'Sam', method: 'ANECDOTAL', dateOnly: true };
    expect(formatConfigDateTime(config, 60)).toBe(config);
  });
});

describe('the local tier rule', () => {
  const n = (count: number) => Array.from({ length: count }, () => ({}));
  it.each([
    [{}, 'sparse', 500, 0.35, 0.08],
    [{ activityLog: n(5) }, 'sparse', 500, 0.35, 0.08],
    [{ logEntries: n(1), activityLog: n(2) }, 'moderate', 2000, 0.43, 0.065],
    [{ narrativeEntries: n(3), activityLog: n(2) }, 'rich', 2000, 0.45, 0.06],
    [{ narrativeEntries: n(5), activityLog: n(1) }, 'moderate', 2000, 0.4, 0.07],
    [{ narrativeEntries: n(6) }, 'rich', 2000, 0.45, 0.06],
    [{ abcEntries: n(4) }, 'rich', 2000, 0.45, 0.06],
    [{ abcEntries: n(3) }, 'moderate', 2000, 0.4, 0.07],
  ])('%j', (entries, tier, num_predict, temperature, min_p) => {
    expect(fallbackSummaryParams(entries)).toEqual({ tier, overrides: { num_predict, temperature, min_p } });
  });
});
