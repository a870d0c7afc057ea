// Test set-up: a new scripted engine and freshly loaded modules for every
// test, so that no module keeps state (a queued cancel, a resolved shell)
// from the test before.
import { afterEach, beforeEach, vi } from 'vitest';
import { removeFakeShell } from '../../../ipc/testing/fakeShell';
import { installScriptedEngine, type ScriptedEngine } from './scriptedEngine';

export function freshEngineEachTest<M extends object>(load: () => Promise<M>): { engine: ScriptedEngine } & M {
  const fresh = {} as { engine: ScriptedEngine } & M;
  beforeEach(async () => {
    vi.resetModules();
    fresh.engine = installScriptedEngine();
    Object.assign(fresh, await load());
  });
  afterEach(() => {
    removeFakeShell();
    vi.restoreAllMocks();
  });
  return fresh;
}
