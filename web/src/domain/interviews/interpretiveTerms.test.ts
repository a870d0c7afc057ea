// @vitest-environment node
// The interpretive-term matcher: every term of the list as a whole word in any
// case, overlaps resolved towards the longer match, and dismissals that hold
// only while their flag stays where it was.
import { describe, expect, test } from 'vitest';
import {
  dismissedKeysOf,
  flagInterpretiveTerms,
  flagKey,
  flaggedTermSchema,
  INTERPRETIVE_TERMS,
  interpretiveNoticeText,
  noticeFlag,
  reflagText,
  withFlagStatus,
} from './interpretiveTerms';

const spans = (text: string) => flagInterpretiveTerms(text, 'behavior').map((f) => [f.term, f.tier, f.startIndex, f.endIndex]);

describe('flagInterpretiveTerms', () => {
  test('the list holds 29 tier-1 and 10 tier-2 terms', () => {
    expect(INTERPRETIVE_TERMS.filter((t) => t.tier === 1)).toHaveLength(29);
    expect(INTERPRETIVE_TERMS.filter((t) => t.tier === 2)).toHaveLength(10);
  });

  test.each(INTERPRETIVE_TERMS.map((t) => [t.term, t.tier]))('"%s" is found as a whole word, in upper case too (tier %i)', (term, tier) => {
    const text = `Today he was ${term.toUpperCase()}, again.`;
    expect(spans(text)).toEqual([[term, tier, 13, 13 + term.length]]);
    expect(spans(`x${term}x`)).toEqual([]);
  });

  test.each([
    ['He was Defiant.', [['defiant', 1, 7, 14]]],
    ['being manipulative in class', [['being manipulative', 1, 0, 18]]],
    ['attention-seeking again', [['attention-seeking', 1, 0, 17]]],
    ['attention seeking again', []],
    ['seeking attentions', []],
    ['kept seeking attention and wants attention', [['seeking attention', 1, 5, 22], ['wants attention', 1, 27, 42]]],
    ['refusing to sit', [['refusing', 2, 0, 8]]],
    ['defiant_ly', []],
    ['defiant2', []],
    ['the defiant-looking boy', [['defiant', 1, 4, 11]]],
    ['noncompliant and non-compliant', [['noncompliant', 2, 0, 12], ['non-compliant', 2, 17, 30]]],
    ['lazy, lazy', [['lazy', 1, 0, 4], ['lazy', 1, 6, 10]]],
    ['was out of control and unsafe', [['out of control', 2, 4, 18], ['unsafe', 2, 23, 29]]],
    ['   ', []],
  ] as const)('%s', (text, expected) => {
    expect(spans(text)).toEqual(expected);
  });

  test('a text that is not a string has no flags', () => {
    expect(flagInterpretiveTerms(undefined, 'behavior')).toEqual([]);
    expect(flagInterpretiveTerms(42, 'behavior')).toEqual([]);
  });
});

describe('dismissals', () => {
  test('a dismissed flag stays dismissed through a save and reopen, and an edit before it makes it active again', () => {
    const text = 'He was defiant and refusing';
    const [defiant] = flagInterpretiveTerms(text, 'behavior');
    expect(flagKey(defiant)).toBe('defiant@7-14');
    const stored = withFlagStatus(flagInterpretiveTerms(text, 'behavior'), [flagKey(defiant)]);
    expect(stored.map((f) => f.status)).toEqual(['dismissed', 'active']);
    expect(noticeFlag(stored)).toBeNull();

    const reopened = dismissedKeysOf(JSON.parse(JSON.stringify(stored)));
    for (const flag of stored) expect(flaggedTermSchema.safeParse(flag).success).toBe(true);
    expect(flaggedTermSchema.safeParse({ ...stored[0], tier: 3 }).success).toBe(false);
    expect(reflagText(text, 'behavior', reopened).flags.map((f) => f.status)).toEqual(['dismissed', 'active']);

    const edited = reflagText(`Then ${text}`, 'behavior', reopened);
    expect(edited.dismissed).toEqual([]);
    expect(noticeFlag(edited.flags)?.term).toBe('defiant');
  });

  test('with the first tier-1 flag dismissed, the next takes the notice; tier 2 never does', () => {
    const flags = flagInterpretiveTerms('refused, lazy and stubborn', 'behavior');
    expect(noticeFlag(withFlagStatus(flags, []))?.term).toBe('lazy');
    expect(noticeFlag(withFlagStatus(flags, ['lazy@9-13']))?.term).toBe('stubborn');
    expect(noticeFlag(withFlagStatus(flagInterpretiveTerms('refusing', 'behavior'), []))).toBeNull();
    expect(interpretiveNoticeText({ term: 'lazy' })).toBe('⚠ “lazy” reads as interpretation. Try describing the observable behavior.');
  });

  test('a blank text stores an empty list', () => {
    expect(reflagText('  ', 'behavior', ['lazy@0-4'])).toEqual({ flags: [], dismissed: [] });
  });
});
