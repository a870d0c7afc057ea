// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createRepetitionDetector,
  createSplitRepetitionDetector,
  createThinkFilter,
  stripThinkBlock,
} from './outputFilters';

function run(tokens: string[]) {
  const seen: { piece: string; visible: string; after: number }[] = [];
  const filter = createThinkFilter((piece, visible) => seen.push({ piece, visible, after: pushed }));
  let pushed = 0;
  for (const token of tokens) {
    pushed++;
    filter.push(token);
  }
  return { seen, text: filter.getText() };
}

describe('createThinkFilter', () => {
  it('shows a plain start as soon as sixteen characters have come, then each token', () => {
    const { seen, text } = run(['The student ', 'sat dow', 'n and ', 'wrote.']);
    expect(seen).toEqual([
      { piece: 'The student sat dow', visible: 'The student sat dow', after: 2 },
      { piece: 'n and ', visible: 'The student sat down and ', after: 3 },
      { piece: 'wrote.', visible: 'The student sat down and wrote.', after: 4 },
    ]);
    expect(text).toBe('The student sat down and wrote.');
  });

  it.each([
    ['a think block', ['<think>', 'let me plan this carefully', ' and more', '</think>', '\n\n', '  Result', ' text']],
    ['a channel block', ['<|channel>thought\n', 'planning the answer here', '<channel|>', ' ', 'Result', ' text']],
    ['leading white space before the think tag', ['  \n<think>plan', ' more plan here </think>', '\n Result', ' text']],
  ])('hides %s until it ends and trims the start of what follows', (_, tokens) => {
    const { seen, text } = run(tokens);
    expect(text).toBe('Result text');
    expect(seen[0].piece).toBe('Result');
    expect(seen.map((s) => s.piece).join('')).toBe('Result text');
  });

  it('shows the rest of the token that closes the thinking at once', () => {
    const { seen } = run(['<think>x', '</think>\n\nDone now', '.']);
    expect(seen).toEqual([
      { piece: 'Done now', visible: 'Done now', after: 2 },
      { piece: '.', visible: 'Done now.', after: 3 },
    ]);
  });

  it('shows nothing of a think section that never ends', () => {
    expect(run(['<think>', 'a very long plan that goes on and on', ' forever']).seen).toEqual([]);
  });
});

describe('createRepetitionDetector', () => {
  const loop = 'The student raised a hand and waited for the teacher to call on them again. ';

  it('never fires on 160 characters or fewer', () => {
    const detector = createRepetitionDetector(80);
    const text = 'ab'.repeat(80);
    expect(text).toHaveLength(160);
    expect(detector.check(text)).toBe(false);
    expect(detector.isDetected()).toBe(false);
  });

  it('cuts a text that repeats its last 80 characters before the repeat began', () => {
    const detector = createRepetitionDetector(80);
    const opening = 'At 9:05 the class began a reading task. ';
    const text = opening + loop.repeat(4);
    expect(detector.check(text)).toBe(true);
    expect(detector.isDetected()).toBe(true);
    const truncated = detector.getTruncatedText();
    expect(text.startsWith(truncated)).toBe(true);
    expect(truncated.length).toBeLessThan(text.length - 80);
    // Cut at the last place where the repeating tail's first 40 characters stood.
    const tail = text.slice(-80);
    const rest = text.slice(0, -80);
    expect(truncated).toBe(rest.slice(0, rest.lastIndexOf(tail.slice(0, 40))));
    expect(detector.check('something else entirely')).toBe(true);
  });

  it('lets varied text of any length pass', () => {
    const detector = createRepetitionDetector(80);
    const text = Array.from({ length: 40 }, (_, i) => `Entry ${i} noted at minute ${i * 3}.`).join(' ');
    expect(detector.check(text)).toBe(false);
  });

  it('with a marker leaves the plan alone and keeps it in the cut text', () => {
    const plan = `<groups>${loop.repeat(3)}</groups>`;
    const detector = createSplitRepetitionDetector('</groups>');
    expect(detector.check(plan + 'The session went well.')).toBe(false);
    expect(detector.check(plan + 'Prose. ' + loop.repeat(4))).toBe(true);
    const truncated = detector.getTruncatedText();
    expect(truncated.startsWith(`${plan}Prose. `)).toBe(true);
    expect(truncated.length).toBeLessThan((plan + 'Prose. ' + loop.repeat(4)).length - 80);
  });
});

describe('stripThinkBlock', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['plain text is only trimmed', '  The student read.  \n', 'The student read.', []],
    ['a leading think block goes with the space after it', '<think>plan\nmore</think>\n\n The answer.', 'The answer.', []],
    ['a leading channel block goes', '<|channel>thought\nplan<channel|>  Answer', 'Answer', []],
    ['a think block later in the text stays', 'Answer <think>x</think>', 'Answer <think>x</think>', []],
    [
      'two im_end tokens go with one warning',
      'First.<|im_end|> Second.<|im_end|>',
      'First. Second.',
      ['stripThinkBlock: removed 2 chatml/im_end leak(s)'],
    ],
    [
      'an im_start token goes with its line',
      'Answer.\n<|im_start|>user\nNext',
      'Answer.\nNext',
      ['stripThinkBlock: removed 1 chatml/im_start leak(s)'],
    ],
    [
      'gemma turn tokens go, each kind counted',
      'Answer.<end_of_turn>\n<start_of_turn>user\nMore<end_of_turn>',
      'Answer.\nMore',
      ['stripThinkBlock: removed 2 gemma/end_of_turn leak(s)', 'stripThinkBlock: removed 1 gemma/start_of_turn leak(s)'],
    ],
  ])('%s', (_, input, output, warnings) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(stripThinkBlock(input)).toBe(output);
    expect(warn.mock.calls.map((call) => call[0])).toEqual(warnings);
  });
});
