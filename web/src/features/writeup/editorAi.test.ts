// The editor's rewrite actions worded from the serving pack's texts and run
// through the local-model provider against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedEngine, type ScriptedEngine } from '../llm/testing/scriptedEngine';

let engine: ScriptedEngine;
let editorAi: typeof import('./editorAi');

const settings = { enabled: true, provider: 'llamacpp' as const, model: 'qwen3.5:4b' };

// Each pack words its texts with its own serving request, so a prompt shows which pack it came from.
const packTexts = (from: string) => ({
  'web.editor.rewrite_system': `SYSTEM[${from}]`,
  'web.editor.improve_instruction': `IMPROVE[${from}]`,
  'web.editor.shorten_instruction': `SHORTEN[${from}]`,
  'web.editor.rewrite_guardrail': `GUARD[${from}]`,
  'web.editor.prior_context_label': `BEFORE[${from}]`,
});

beforeEach(async () => {
  vi.resetModules();
  engine = installScriptedEngine();
  engine.webText = (servingRequest) => packTexts(servingRequest ?? 'display');
  editorAi = await import('./editorAi');
});
afterEach(() => removeFakeShell());

const userTurn = (prompt: string) => /<\|im_start\|>user\n([\s\S]*?)<\|im_end\|>/.exec(prompt)?.[1];
const systemTurn = (prompt: string) => /<\|im_start\|>system\n([\s\S]*?)<\|im_end\|>/.exec(prompt)?.[1];

describe('rewriting a selection', () => {
  it.each([
    { action: 'rewrite', task: 'editor_improve', instruction: 'IMPROVE' },
    { action: 'tighten', task: 'editor_shorten', instruction: 'SHORTEN' },
    { action: 'polish', task: 'editor_improve', instruction: 'IMPROVE' },
  ])('$action runs as $task with the served pack\'s texts and the writing preset', async ({ action, task, instruction }) => {
    engine.tokens = ['He ', 'read ', 'quietly.'];
    const ai = editorAi.createEditorAi(settings, { id: 's1' });
    const answer = await ai.rewriteSelection({ action, selectionText: 'He read.', priorContext: 'Morning block.\n\nMath.' });

    expect(answer).toBe('He read quietly.');
    expect(engine.argsOf('begin_serving_request')).toEqual([{ task, model: 'qwen3.5:4b' }]);
    const served = String((engine.argsOf('end_serving_request')[0] as { id: string }).id);
    expect(engine.argsOf('get_web_prompt_text')).toContainEqual({ servingRequest: served });
    const [generation] = engine.argsOf('generate');
    expect(systemTurn(String(generation.prompt))).toBe(`SYSTEM[${served}]`);
    expect(userTurn(String(generation.prompt))).toBe(
      [`BEFORE[${served}]`, 'Morning block.\n\nMath.', `${instruction}[${served}]`, `GUARD[${served}]`, '', 'He read.'].join('\n'),
    );
    expect(generation).toMatchObject({ temperature: 0.45, topP: 0.9, repeatPenalty: 1.05, repeatLastN: 256, maxTokens: 2000, stopTokens: ['\nFinal note:', '\nNote:', '\n\n\n'] });
    expect(engine.generations[0].command).toBe('generate');
  });

  it('leaves out a blank prior context and sends only the last 1500 characters of a long one', async () => {
    const ai = editorAi.createEditorAi(settings, { id: 's1' });
    engine.tokens = ['ok'];
    await ai.rewriteSelection({ action: 'rewrite', selectionText: 'Sel.', priorContext: '  \n\n ' });
    const long = `${'a'.repeat(3500)}${'b'.repeat(1500)}`;
    await ai.rewriteSelection({ action: 'rewrite', selectionText: 'Sel.', priorContext: long });

    const [blank, trimmed] = engine.argsOf('generate').map((args) => userTurn(String(args.prompt)) ?? '');
    expect(blank.split('\n')[0]).toMatch(/^IMPROVE\[/);
    const lines = trimmed.split('\n');
    expect(lines[0]).toMatch(/^BEFORE\[/);
    expect(lines[1]).toBe('b'.repeat(1500));
  });

  it('keeps two rewrites started together each to the texts of its own serving request', async () => {
    engine.tokens = ['done'];
    const ai = editorAi.createEditorAi(settings, { id: 's1' });
    await Promise.all([
      ai.rewriteSelection({ action: 'rewrite', selectionText: 'One.', priorContext: '' }),
      ai.rewriteSelection({ action: 'tighten', selectionText: 'Two.', priorContext: '' }),
    ]);
    expect(new Set(engine.argsOf('generate').map((args) => args.servingRequest)).size).toBe(2);
    for (const args of engine.argsOf('generate')) {
      const served = String(args.servingRequest);
      expect(systemTurn(String(args.prompt))).toBe(`SYSTEM[${served}]`);
      expect(userTurn(String(args.prompt))).toContain(`GUARD[${served}]`);
    }
  });

  it('fails with the missing entry when the served pack lacks an editor text, and releases the request', async () => {
    engine.webText = (servingRequest) => {
      const { 'web.editor.rewrite_guardrail': _dropped, ...rest } = packTexts(servingRequest ?? 'display');
      return rest;
    };
    const ai = editorAi.createEditorAi(settings, { id: 's1' });
    await expect(ai.rewriteSelection({ action: 'rewrite', selectionText: 'x', priorContext: '' })).rejects.toThrow(
      'policy pack is missing required entry: web.editor.rewrite_guardrail',
    );
    expect(engine.argsOf('generate')).toEqual([]);
    expect(engine.commands()).toContain('end_serving_request');
  });
});
