// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatPrompt, templateFromModelName, type ChatMessage } from './promptFormat';
import type { ThinkSuppression } from './modelMetadata';

const conversation: ChatMessage[] = [
  { role: 'system', content: 'You write session notes.' },
  { role: 'assistant', content: '  Ready.  ' },
  { role: 'user', content: 'Summarise the session.' },
];

interface Case {
  name: string;
  messages: ChatMessage[];
  model: string;
  template: string;
  suppression?: ThinkSuppression;
  prompt: string;
}

const chatmlTurns =
  '<|im_start|>system\nYou write session notes.<|im_end|>\n' +
  '<|im_start|>assistant\n  Ready.  <|im_end|>\n' +
  '<|im_start|>user\nSummarise the session.';

const cases: Case[] = [
  {
    name: 'chatml for qwen3.5 with nothing given ends with an empty think block',
    messages: conversation,
    model: 'qwen3.5:4b',
    template: 'chatml',
    prompt: `${chatmlTurns}<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n`,
  },
  {
    name: 'chatml for a qwen3 MLX build with nothing given ends with an empty think block',
    messages: conversation,
    model: 'qwen3-8b-mlx',
    template: 'chatml',
    prompt: `${chatmlTurns}<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n`,
  },
  {
    name: 'chatml for another model with nothing given asks the last user turn not to think',
    messages: conversation,
    model: 'qwen3:8b',
    template: 'chatml',
    prompt: `${chatmlTurns} /no_think<|im_end|>\n<|im_start|>assistant\n`,
  },
  {
    name: 'chatml with no_think_suffix leaves a last turn that is not the user alone',
    messages: conversation.slice(0, 2),
    model: 'qwen3:8b',
    template: 'chatml',
    suppression: 'no_think_suffix',
    prompt:
      '<|im_start|>system\nYou write session notes.<|im_end|>\n<|im_start|>assistant\n  Ready.  <|im_end|>\n<|im_start|>assistant\n',
  },
  {
    name: 'chatml with suppression none neither suffixes nor prefills, even for qwen3.5',
    messages: conversation,
    model: 'qwen3.5:4b',
    template: 'chatml',
    suppression: 'none',
    prompt: `${chatmlTurns}<|im_end|>\n<|im_start|>assistant\n`,
  },
  {
    name: 'an unknown template is written as chatml, other roles passing through',
    messages: [{ role: 'tool', content: 'x' }],
    model: 'qwen3.5:9b',
    template: 'llama3',
    suppression: 'empty_think_prefill',
    prompt: '<|im_start|>tool\nx<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n',
  },
  {
    name: 'gemma maps assistant to model and ignores the think suppression',
    messages: conversation,
    model: 'gemma-3-4b',
    template: 'gemma',
    suppression: 'no_think_suffix',
    prompt:
      '<start_of_turn>system\nYou write session notes.<end_of_turn>\n' +
      '<start_of_turn>model\n  Ready.  <end_of_turn>\n' +
      '<start_of_turn>user\nSummarise the session.<end_of_turn>\n<start_of_turn>model\n',
  },
  {
    name: 'gemma4 trims all but model turns and leaves out an empty system turn',
    messages: [
      { role: 'system', content: '  \n ' },
      { role: 'user', content: '  Hello \n' },
      { role: 'assistant', content: '  Hi  ' },
      { role: 'user', content: 'More' },
    ],
    model: 'gemma-4-e4b',
    template: 'gemma4',
    prompt: '<|turn>user\nHello<turn|>\n<|turn>model\n  Hi  <turn|>\n<|turn>user\nMore<turn|>\n<|turn>model\n',
  },
  {
    name: 'gemma4 keeps a system turn with text',
    messages: [{ role: 'system', content: ' Be brief. ' }],
    model: 'gemma4',
    template: 'gemma4',
    prompt: '<|turn>system\nBe brief.<turn|>\n<|turn>model\n',
  },
];

describe('formatPrompt', () => {
  it.each(cases)('$name', ({ messages, model, template, suppression, prompt }) => {
    expect(formatPrompt(messages, model, template, suppression)).toBe(prompt);
  });
});

describe('templateFromModelName', () => {
  it.each([
    ['gemma-4-e4b', 'gemma4'],
    ['Gemma4:12b', 'gemma4'],
    ['GEMMA-3-4B', 'gemma'],
    ['qwen3.5:4b', 'chatml'],
    ['corvane-tuned:qwen3.5-4b-fba-v1', 'chatml'],
  ])('%s is written as %s', (name, template) => {
    expect(templateFromModelName(name)).toBe(template);
  });
});
