// The policy texts of the prompt builders, fetched from a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { deferred, installScriptedEngine, type ScriptedEngine } from './testing/scriptedEngine';

let engine: ScriptedEngine;
let policy: typeof import('./policyText');

beforeEach(async () => {
  vi.resetModules();
  engine = installScriptedEngine();
  policy = await import('./policyText');
});
afterEach(() => removeFakeShell());

describe('policy texts', () => {
  it('refuses a lookup before any texts were loaded', () => {
    expect(() => policy.policyText('greeting')).toThrow(
      'policy text not loaded (display: await ensurePolicyText(); generation: run inside withRequestPolicyText): greeting',
    );
  });

  it('fetches the shared texts once for concurrent callers and fills placeholders', async () => {
    await Promise.all([policy.ensurePolicyText(), policy.ensurePolicyText()]);
    expect(engine.argsOf('get_web_prompt_text')).toEqual([{}]);
    expect(policy.fillPolicyText('greeting', { name: 'Ada' })).toBe('Hello Ada from the shared pack');
    expect(() => policy.policyText('missing')).toThrow('policy pack is missing required entry: missing');
  });

  it('forgets a failed fetch so that the next call tries again', async () => {
    engine.override = async () => 'not an object';
    await expect(policy.ensurePolicyText()).rejects.toThrow('policy pack returned no web text');
    engine.override = null;
    await expect(policy.ensurePolicyText()).resolves.toEqual({ greeting: 'Hello {name} from the shared pack' });
  });

  it('makes a request\'s texts current only while its body runs, also when the body fails', async () => {
    await policy.ensurePolicyText();
    const failing = policy.withRequestPolicyText('7', async () => {
      expect(policy.fillPolicyText('greeting', { name: 'Ada' })).toBe('Hello Ada from 7');
      throw new Error('generation failed');
    });
    await expect(failing).rejects.toThrow('generation failed');
    expect(policy.policyText('greeting')).toBe('Hello {name} from the shared pack');
    expect(engine.argsOf('get_web_prompt_text')).toContainEqual({ servingRequest: '7' });
  });

  it('runs request-bound bodies one at a time, in call order', async () => {
    const order: string[] = [];
    const firstMayEnd = deferred();
    const first = policy.withRequestPolicyText('1', async () => {
      order.push(`start ${policy.policyText('greeting')}`);
      await firstMayEnd.promise;
      order.push(`end ${policy.policyText('greeting')}`);
    });
    const second = policy.withRequestPolicyText('2', async () => {
      order.push(`start ${policy.policyText('greeting')}`);
    });
    await vi.waitFor(() => expect(order).toHaveLength(1));
    await vi.waitFor(() => expect(engine.argsOf('get_web_prompt_text')).toContainEqual({ servingRequest: '2' }));
    expect(order).toEqual(['start Hello {name} from 1']);
    firstMayEnd.resolve();
    await Promise.all([first, second]);
    expect(order).toEqual(['start Hello {name} from 1', 'end Hello {name} from 1', 'start Hello {name} from 2']);
  });

  it('does not run a body whose signal was aborted while it waited', async () => {
    const controller = new AbortController();
    const body = vi.fn(async () => 'ran');
    const run = policy.withRequestPolicyText('3', body, controller.signal);
    controller.abort();
    await expect(run).rejects.toThrow('The operation was aborted.');
    expect(body).not.toHaveBeenCalled();
  });

  it('says whether the display texts are loaded, and stays unloaded after a failed load', async () => {
    expect(policy.isPolicyTextLoaded()).toBe(false);
    engine.override = async () => null;
    await expect(policy.ensurePolicyText()).rejects.toThrow('policy pack returned no web text');
    expect(policy.isPolicyTextLoaded()).toBe(false);
    engine.override = null;
    await policy.ensurePolicyText();
    expect(policy.isPolicyTextLoaded()).toBe(true);
  });
});

describe('tag phrases', () => {
  const tables = (from: string) => ({
    'web.tagform.antecedent': JSON.stringify({ 'Demand placed': `a demand was placed (${from})` }),
    'web.tagform.consequence': JSON.stringify({ 'Demand placed': 'never used for antecedents', Ignored: `the behaviour was ignored (${from})` }),
  });

  it.each([
    { tag: 'Demand placed', side: 'antecedent', phrase: 'a demand was placed (display)' },
    { tag: 'Ignored', side: 'consequence', phrase: 'the behaviour was ignored (display)' },
    { tag: 'Ignored', side: 'setting', phrase: 'ignored' },
    { tag: '  Transition to recess ', side: 'antecedent', phrase: 'transition to recess' },
    { tag: 'PE class began', side: 'antecedent', phrase: 'PE class began' },
    { tag: 'A peer laughed', side: 'consequence', phrase: 'a peer laughed' },
    { tag: 'Pe class', side: 'antecedent', phrase: 'pe class' },
    { tag: 'toString', side: 'antecedent', phrase: 'toString' },
    { tag: '', side: 'antecedent', phrase: null },
    { tag: 42, side: 'antecedent', phrase: null },
  ])('$tag as $side reads $phrase', async ({ tag, side, phrase }) => {
    engine.webText = (servingRequest) => tables(servingRequest ?? 'display');
    await policy.ensurePolicyText();
    expect(policy.tagPhrase(tag, side)).toBe(phrase);
  });

  it('reads the serving pack\'s tables while a request runs, and the display tables after', async () => {
    engine.webText = (servingRequest) => tables(servingRequest ?? 'display');
    await policy.ensurePolicyText();
    expect(policy.tagPhrase('Ignored', 'consequence')).toBe('the behaviour was ignored (display)');
    const during = await policy.withRequestPolicyText('5', async () => policy.tagPhrase('Ignored', 'consequence'));
    expect(during).toBe('the behaviour was ignored (5)');
    expect(policy.tagPhrase('Ignored', 'consequence')).toBe('the behaviour was ignored (display)');
  });

  it('lets a table that is not JSON fail the lookup', async () => {
    engine.webText = () => ({ 'web.tagform.antecedent': '{not json', 'web.tagform.consequence': '{}' });
    await policy.ensurePolicyText();
    expect(() => policy.tagPhrase('Demand placed', 'antecedent')).toThrow(SyntaxError);
    expect(policy.tagPhrase('Ignored', 'consequence')).toBe('ignored');
  });
});
