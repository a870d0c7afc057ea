// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { abortError } from './aiErrors';
import { AiRunManager, BUSY_MESSAGE, progressText, type AiRunHooks } from './aiRunManager';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const base = { kind: 'session_summary', origin: 'summary:s1', sessionId: 's1', plan: ['summary'] };

describe('the AI run manager', () => {
  test('admits one run at a time, shows its progress and keeps its result by origin', async () => {
    const manager = new AiRunManager();
    const gate = deferred<string>();
    let hooks!: AiRunHooks;
    const first = manager.start({ ...base, run: (h) => ((hooks = h), gate.promise) });
    await expect(manager.start({ ...base, origin: 'other', run: async () => 'x' })).rejects.toMatchObject({ category: 'busy', message: BUSY_MESSAGE });
    hooks.setPipelineStep('validating');
    hooks.onProgress('Sam read.');
    expect(manager.current()).toMatchObject({ status: 'running', phase: 'checking', text: 'Sam read.' });
    hooks.setPipelineStep('something else');
    expect(manager.current()?.phase).toBeNull();
    gate.resolve('Sam read quietly.');
    await expect(first).resolves.toBe('Sam read quietly.');
    expect(manager.isRunning()).toBe(false);
    expect(manager.runOf('summary:s1')).toMatchObject({ status: 'ready', result: 'Sam read quietly.' });
    expect(manager.history('summary:s1')).toHaveLength(1);
  });

  test.each([
    ['an abort', (h: AiRunHooks, gate: ReturnType<typeof deferred<string>>) => (h.signal.addEventListener('abort', () => gate.reject(abortError())), 'stop'), 'stopped', null],
    ['a failure', (_h: AiRunHooks, gate: ReturnType<typeof deferred<string>>) => (gate.reject(new Error('engine ended')), 'none'), 'failed', 'engine ended'],
  ])('%s ends the run with its status', async (_name, act, status, error) => {
    const manager = new AiRunManager();
    const gate = deferred<string>();
    let hooks!: AiRunHooks;
    const started = manager.start({ ...base, run: (h) => ((hooks = h), gate.promise) });
    if (act(hooks, gate) === 'stop') manager.stop();
    await expect(started).rejects.toBeDefined();
    expect(manager.runOf('summary:s1')).toMatchObject({ status, error });
    expect(manager.isRunning()).toBe(false);
  });

  test('a discarded run vanishes; stopping for a session or a student stops only their run', async () => {
    const manager = new AiRunManager();
    await manager.start({ ...base, run: async (h) => (h.discard(), 'late') });
    expect(manager.runOf('summary:s1')).toBeNull();
    expect(manager.history()).toHaveLength(0);

    const gate = deferred<string>();
    const started = manager.start({ ...base, run: (h) => (h.signal.addEventListener('abort', () => gate.reject(abortError())), gate.promise) });
    manager.stopForSession('s2');
    expect(manager.isRunning()).toBe(true);
    manager.stopForSession('s1');
    await expect(started).rejects.toMatchObject({ name: 'AbortError' });
    expect(manager.runOf('summary:s1')?.status).toBe('stopped');

    const forStudent = deferred<string>();
    const drafting = manager.start({ ...base, studentId: 'st1', run: (h) => (h.signal.addEventListener('abort', () => forStudent.reject(abortError())), forStudent.promise) });
    manager.stopForStudent('st2');
    expect(manager.isRunning()).toBe(true);
    manager.stopForStudent('st1');
    await expect(drafting).rejects.toMatchObject({ name: 'AbortError' });
  });

  test.each([
    ['the screen that started it', 'summary:s1', false, 'stopped'],
    ['another screen', 'summary:s2', false, 'running'],
    ['the screen that started a run that goes on when away', 'summary:s1', true, 'running'],
  ])('leaving %s leaves the run %s', async (_name, leaving, continuesWhenAway, status) => {
    const manager = new AiRunManager();
    const gate = deferred<string>();
    const started = manager.start({ ...base, continuesWhenAway, run: (h) => (h.signal.addEventListener('abort', () => gate.reject(abortError())), gate.promise) });
    manager.stopOnLeaving(leaving);
    if (status === 'stopped') await expect(started).rejects.toMatchObject({ name: 'AbortError' });
    expect(manager.runOf('summary:s1')?.status).toBe(status);
    gate.resolve('done');
    await started.catch(() => null);
  });

  test('a redraft leaves its text for the editor, taken once', async () => {
    const manager = new AiRunManager();
    await manager.start({ ...base, kind: 'fba_sessions', redraft: true, run: async () => 'On 3 March Sam…' });
    expect(manager.takeRedraft('s1')).toBe('On 3 March Sam…');
    expect(manager.takeRedraft('s1')).toBeNull();
  });

  test.each([
    [{ kind: 'fba_hypothesis', phase: null, counter: { current: 2, total: 3 } }, 'Drafting hypothesis, behavior 2 of 3…'],
    [{ kind: 'fba_sessions', phase: 'checking' as const, counter: { current: 1, total: 4 } }, 'Writing up session 1 of 4…'],
    [{ kind: 'session_summary', phase: 'revising' as const, counter: null }, 'Revising the draft…'],
    [{ kind: 'session_summary', phase: null, counter: null }, 'Drafting…'],
  ])('progress text %#', (run, text) => {
    expect(progressText(run)).toBe(text);
  });
});
