// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { cleanUpDictation, removeFillers, sentenceCase, stripReasoning, type CleanupModel } from './cleanUpDictation';
import type { ChatMessage } from '../llm/promptFormat';

function model(answer: string | Error, state = { enabled: true, model: 'm', available: true }, busy = false) {
  const asked: { maxTokens: number }[] = [];
  const m: CleanupModel = {
    ready: async () => state,
    busy: () => busy,
    generate: async (_build: () => ChatMessage[], maxTokens: number) => {
      asked.push({ maxTokens });
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
  return { m, asked };
}

const signal = () => new AbortController().signal;

describe('dictation clean-up', () => {
  test.each([
    ['um so the boy, uh, left', 'so the boy, left'],
    ['Hmm. He sat UMM down', 'He sat down'],
    ['umbrella humming', 'umbrella humming'],
    ['uh um', ''],
  ])('fillers out of %j', (raw, clean) => expect(removeFillers(raw)).toBe(clean));

  test('reasoning blocks are dropped from the answer', () => {
    expect(stripReasoning('<THINK>plan\nmore</think> The boy left. <reasoning>x</reasoning>')).toBe('The boy left.');
  });

  test.each([
    [null, 'The boy left', 'The boy left'],
    ['He paused and', 'Then he left', 'then he left'],
    ['He paused.', 'Then he left', 'Then he left'],
    ['Line one\n', 'The end', 'The end'],
    ['He said', 'Mary left', 'Mary left'],
  ])('sentence case after %j', (context, text, result) => expect(sentenceCase(context, text)).toBe(result));

  test('a good answer is used, bounded by the text length', async () => {
    const { m, asked } = model('<think>x</think>The boy left the room.');
    expect(await cleanUpDictation('um the boy left the room', null, signal(), m)).toEqual({ text: 'The boy left the room.', cleaned: true, notify: false });
    expect(asked[0].maxTokens).toBe(Math.floor(1.3 * 'the boy left the room'.length) + 28);
  });

  test.each<[string, ReturnType<typeof model>, { cleaned: boolean; notify: boolean }]>([
    ['local AI off', model('x', { enabled: false, model: 'm', available: true }), { cleaned: false, notify: false }],
    ['the model not installed', model('x', { enabled: true, model: 'm', available: false }), { cleaned: false, notify: false }],
    ['another AI task running', model('x', undefined, true), { cleaned: false, notify: true }],
    ['an answer far longer than the text', model('x'.repeat(60)), { cleaned: false, notify: true }],
    ['an empty answer', model('<think>only</think>'), { cleaned: false, notify: true }],
    ['a failed generation', model(new Error('engine stopped')), { cleaned: false, notify: true }],
  ])('%s keeps the raw text', async (_name, { m }, flags) => {
    expect(await cleanUpDictation('the boy left', null, signal(), m)).toEqual({ text: 'the boy left', ...flags });
  });
});
