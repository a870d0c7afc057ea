// @vitest-environment node
// The review of a rewrite against the selected text: word runs, numbers,
// observed actions turned into labels, and pronouns.
import { describe, expect, it } from 'vitest';
import { diffRefinement, diffSegments, tokenize, type DiffSegment } from './refinementDiff';
import { refinementReviewCard } from './refinementReview';

const same = (text: string): DiffSegment => ({ kind: 'same', text });
const removed = (text: string): DiffSegment => ({ kind: 'removed', text });
const added = (text: string): DiffSegment => ({ kind: 'added', text });

describe('tokens', () => {
  it('splits whitespace runs, word runs with digits, "%" and ".", and single other characters', () => {
    expect(tokenize('On-task 87.5%  of\n(12) — ok!')).toEqual(['On', '-', 'task', ' ', '87.5%', '  ', 'of', '\n', '(', '12', ')', ' ', '—', ' ', 'ok', '!']);
  });
});

describe('word runs', () => {
  it.each([
    { name: 'identical text', before: 'He read.', after: 'He read.', segments: [same('He read.')] },
    { name: 'a changed word (removal first)', before: 'He ran fast', after: 'He walked fast', segments: [same('He '), removed('ran'), added('walked'), same(' fast')] },
    { name: 'an added clause', before: 'She sat, then left', after: 'She sat down quietly, then left', segments: [same('She sat'), added(' down quietly'), same(', then left')] },
    { name: 'a full stop belongs to its word', before: 'She sat.', after: 'She sat down.', segments: [same('She '), removed('sat.'), added('sat down.')] },
    { name: 'a dropped tail', before: 'He left the room, twice', after: 'He left the room', segments: [same('He left the room'), removed(', twice')] },
    { name: 'nothing before', before: '', after: 'New text', segments: [added('New text')] },
    { name: 'nothing after', before: 'Old text', after: '', segments: [removed('Old text')] },
    { name: 'a tie at the end', before: 'a b', after: 'a c', segments: [same('a '), removed('b'), added('c')] },
    { name: 'a repeated token matched late', before: 'x a', after: 'a a', segments: [removed('x'), added('a'), same(' a')] },
  ])('$name', ({ before, after, segments }) => {
    expect(diffSegments(before, after)).toEqual(segments);
  });
});

describe('the changes worth a second look', () => {
  it.each([
    {
      name: 'an observed action becomes a label and a count is dropped',
      before: 'He hit the peer 3 times.',
      after: 'He showed physical aggression toward the peer.',
      expected: { numeralDropped: ['3'], numeralAdded: [], terminologyEscalations: [{ from: 'hit', to: 'physical aggression' }], pronounsAdded: [] },
    },
    {
      name: 'every listed action that disappeared pairs with the first label found',
      before: 'He kicked, yelled and threw a book; the white hitch stayed.',
      after: 'He showed disruptive behavior and non-compliance.',
      expected: {
        numeralDropped: [],
        numeralAdded: [],
        terminologyEscalations: [
          { from: 'kicked', to: 'non-compliance' },
          { from: 'yelled', to: 'non-compliance' },
          { from: 'threw', to: 'non-compliance' },
        ],
        pronounsAdded: [],
      },
    },
    {
      name: 'an action word that stays is no escalation',
      before: 'He hit the desk.',
      after: 'He hit the desk with physical aggression.',
      expected: { numeralDropped: [], numeralAdded: [], terminologyEscalations: [], pronounsAdded: [] },
    },
    {
      name: 'an action word that goes without a broader label is no escalation',
      before: 'She grabbed it.',
      after: 'She took it.',
      expected: { numeralDropped: [], numeralAdded: [], terminologyEscalations: [], pronounsAdded: [] },
    },
    {
      name: 'numbers: plain whole numbers ascending, then the others as first met, one per missing occurrence',
      before: '10 of 2 2 at 007 with 3.5 and 45% (2)',
      after: '2 with 45%',
      expected: { numeralDropped: ['2', '2', '10', '007', '3.5'], numeralAdded: [], terminologyEscalations: [], pronounsAdded: [] },
    },
    {
      name: 'numbers the model added',
      before: 'She read for a while.',
      after: 'She read 12.5% of 40 pages in 9 minutes, then 9 more.',
      expected: { numeralDropped: [], numeralAdded: ['9', '9', '40', '12.5%'], terminologyEscalations: [], pronounsAdded: [] },
    },
    {
      name: 'pronouns used more often, in the order the new text first uses them',
      before: 'The student read. Her pencil broke.',
      after: 'She read her book; he watched HER. Her pencil broke.',
      expected: { numeralDropped: [], numeralAdded: [], terminologyEscalations: [], pronounsAdded: ['she', 'her', 'he'] },
    },
  ])('$name', ({ before, after, expected }) => {
    const { segments: _segments, ...changes } = diffRefinement(before, after);
    expect(changes).toEqual(expected);
  });
});

describe('the review card', () => {
  it('shows each pane with its own marked runs and the warnings in order, as text', () => {
    const card = refinementReviewCard(diffRefinement('He hit the peer 3 times.', 'He showed <b>physical aggression</b> toward her 2 times.'));
    expect(card.title).toBe('Review refinement');
    expect(card.dialogLabel).toBe('Review AI refinement');
    expect(card.original.runs.map((run) => run.text).join('')).toBe('He hit the peer 3 times.');
    expect(card.refined.runs.map((run) => run.text).join('')).toBe('He showed <b>physical aggression</b> toward her 2 times.');
    expect(card.original.runs.filter((run) => run.marked).map((run) => run.text)).toEqual(['hit', 'the', 'peer', '3']);
    expect(card.refined.runs.filter((run) => run.marked).map((run) => run.text)).toEqual(['showed', '<b>physical', 'aggression</b>', 'toward', 'her 2 ']);
    expect(card.warningsLabel).toBe('Refinement warnings');
    expect(card.warnings).toEqual([
      { text: 'Observed action replaced with a broader label: "hit" → "physical aggression". Check the wording before accepting.', prominent: false },
      { text: 'Numbers removed from the selected text: 3', prominent: true },
      { text: 'Numbers added to the selected text: 2. Check them against the observation data.', prominent: false },
      { text: 'Pronouns added (not in source): her', prominent: false },
    ]);
    expect(card.buttons).toEqual(['Reject', 'Accept']);
    // The numbers changed: the keyboard starts on the warnings, not on Accept.
    expect(card.focused).toBe('Refinement warnings');
  });

  it('has no warnings for a plain rewording, and starts on Accept', () => {
    const card = refinementReviewCard(diffRefinement('The class read 3 pages.', 'The class read 3 pages aloud.'));
    expect(card.warnings).toEqual([]);
    expect(card.focused).toBe('Accept');
  });
});

// A seeded generator, so a failure can be replayed.
function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function lcsLength(a: string[], b: string[]): number {
  let previous = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const row = new Array<number>(b.length + 1).fill(0);
    for (let j = 1; j <= b.length; j++) row[j] = a[i - 1] === b[j - 1] ? previous[j - 1] + 1 : Math.max(previous[j], row[j - 1]);
    previous = row;
  }
  return previous[b.length];
}

const textOf = (segments: DiffSegment[], kinds: string[]) => segments.filter((s) => kinds.includes(s.kind)).map((s) => s.text).join('');

describe('2,000 × 2,000 tokens', () => {
  it('marks exactly the replaced words when every word is distinct', () => {
    const words = Array.from({ length: 1000 }, (_, i) => `w${i}`);
    const before = words.map((w) => `${w} `).join('');
    const after = words.map((w, i) => `${i % 10 === 5 ? `x${i}` : w} `).join('');
    expect(tokenize(before)).toHaveLength(2000);
    expect(tokenize(after)).toHaveLength(2000);

    const segments = diffSegments(before, after);
    const expected: DiffSegment[] = [];
    let run = '';
    words.forEach((w, i) => {
      if (i % 10 === 5) {
        expected.push(same(run), removed(w), added(`x${i}`));
        run = ' ';
      } else run += `${w} `;
    });
    expected.push(same(run));
    expect(segments).toEqual(expected);
  });

  it('finds a longest common subsequence of repetitive text and rebuilds both sides', () => {
    const next = random(39);
    const vocabulary = ['he', 'she', 'read', 'sat', 'the', 'desk', '3', 'times', ',', '.'];
    const pick = () => vocabulary[Math.floor(next() * vocabulary.length)];
    const before: string[] = [];
    while (before.length < 2000) before.push(pick(), ' ');
    const after = before.map((token) => (token !== ' ' && next() < 0.3 ? pick() : token));
    const segments = diffSegments(before.join(''), after.join(''));

    expect(textOf(segments, ['same', 'removed'])).toBe(before.join(''));
    expect(textOf(segments, ['same', 'added'])).toBe(after.join(''));
    const matched = segments.filter((s) => s.kind === 'same').reduce((sum, s) => sum + tokenize(s.text).length, 0);
    expect(matched).toBe(lcsLength(tokenize(before.join('')), tokenize(after.join(''))));
    for (let k = 1; k < segments.length; k++) expect(segments[k].kind).not.toBe(segments[k - 1].kind);
  });
});

describe('a selection too large to compare token by token', () => {
  it('keeps the shared opening and shows the rest as replaced, without building the table', () => {
    const before = `Intro. ${'a '.repeat(2100)}`;
    const after = `Intro. ${'b '.repeat(2100)}`;
    expect(diffSegments(before, after)).toEqual([same('Intro. '), removed('a '.repeat(2100)), added('b '.repeat(2100))]);
  });
});
