// Drafting the case's hypothesis statements through one AI run, against a
// scripted native side: the model's statement lands with its counts note, a
// refused answer gives the template, a stop gives nothing, and AI turned off
// gives the templates without a run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../../ipc/testing/fakeShell';
import type { ScriptedEngine } from '../../llm/testing/scriptedEngine';
import { installHypothesisEngine } from '../testing/hypothesisPack';
import { fbaCaseOf } from './fbaCase';
import type { HypothesisDraftCase, HypothesisDraftDeps } from './hypothesisDrafting';
import { fbaSessions, TARGETS } from './testing/fbaSessions';

let engine: ScriptedEngine;
let drafting: typeof import('./hypothesisDrafting');
let runs: typeof import('../../llm/aiRunManager');
let policy: typeof import('../../llm/policyText');
let service: typeof import('../../llm/llmService');
let telemetry: typeof import('../../llm/aiTelemetry');

beforeEach(async () => {
  engine = installHypothesisEngine();
  drafting = await import('./hypothesisDrafting');
  runs = await import('../../llm/aiRunManager');
  policy = await import('../../llm/policyText');
  service = await import('../../llm/llmService');
  telemetry = await import('../../llm/aiTelemetry');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const OUT_OF_SEAT =
  "During math, when a demand is placed, Sam leaves the seat. The task ends. It is hypothesized that Sam's out of seat is maintained by escape from tasks.";
const CALLING_OUT =
  "During math, when a demand is placed, Sam calls out. Peers react. It is hypothesized that Sam's calling out is maintained by peer attention.";

function setUp(enabled = true) {
  const manager = new runs.AiRunManager();
  const notices: string[] = [];
  const events: [string, Record<string, unknown>][] = [];
  const deps: HypothesisDraftDeps = {
    manager,
    loadSettings: async () => ({ enabled, model: 'qwen3.5:4b' }),
    createService: service.createLLMService,
    ensurePolicyText: policy.ensurePolicyText,
    beginAttempt: (options) => telemetry.beginAiAttempt({ ...options, capture: (event, props) => events.push([event, props]) }),
    notify: (message) => notices.push(message),
    showReadiness: () => notices.push('readiness'),
  };
  const input: HypothesisDraftCase = {
    origin: 'fba-writeup:s1',
    studentId: 's1',
    studentName: 'Sam Rivera',
    studentPronouns: null,
    fbaCase: fbaCaseOf(fbaSessions(), TARGETS, { studentName: 'Sam Rivera' }),
    claims: {},
    drafted: new Set(),
  };
  return { manager, notices, events, deps, input };
}

/** The statements a draft gives to insert, or null. */
const statementsOf = (deps: HypothesisDraftDeps, input: HypothesisDraftCase) => drafting.draftHypotheses(deps, input).then((outcome) => outcome?.statements ?? null);

describe('drafting the hypothesis statements of the case', () => {
  it("lands each behaviour's statement with the counts note, counting behaviour i of n, and reports one success", async () => {
    const { deps, input, manager, notices, events } = setUp();
    engine.script = ['hold', 'hold'];
    const drafted = statementsOf(deps, input);
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    expect(runs.progressText(manager.current()!)).toBe('Drafting hypothesis, behavior 1 of 2…');
    engine.generations[0].answer.resolve({ text: OUT_OF_SEAT, provenance: engine.provenance });
    await vi.waitFor(() => expect(engine.generations).toHaveLength(2));
    expect(runs.progressText(manager.current()!)).toBe('Drafting hypothesis, behavior 2 of 2…');
    engine.generations[1].answer.resolve({ text: CALLING_OUT, provenance: engine.provenance });

    const statements = await drafted;
    expect(statements?.map((s) => [s.behavior, s.text, s.fallback])).toEqual([
      ['Out of seat', OUT_OF_SEAT.replace('escape from tasks', 'escape from tasks (6/8 events, 75%)'), false],
      ['Calling out', CALLING_OUT.replace('peer attention', 'peer attention (5/6 events, 83%)'), false],
    ]);
    const [first] = statements!;
    expect(first.text.slice(...first.anchorRange!)).toBe('maintained by escape from tasks');
    expect(notices).toEqual([]);
    expect(manager.runOf('fba-writeup:s1')?.status).toBe('ready');
    expect(events).toEqual([['writeup_generated', expect.objectContaining({ kind: 'fba_hypothesis', surface: 'writeup-fba', mode: 'first', count: 2 })]]);
    expect(JSON.stringify(events)).not.toContain('Sam');
  });

  it('gives the template for an answer that names a count, says so, and reports the fallback', async () => {
    const { deps, input, notices, events } = setUp();
    engine.tokens = [OUT_OF_SEAT.replace('The task ends.', 'The task ends in 6/8 events.')];
    const statements = await statementsOf(deps, { ...input, behaviors: ['Out of seat'] });
    expect(statements).toHaveLength(1);
    expect(statements![0].fallback).toBe(true);
    expect(statements![0].text).toContain("It is hypothesized that Sam's out of seat is maintained by escape from tasks (6/8 events, 75%).");
    // The AI ran and its answer failed the checks: the notice says so, not that the AI was unavailable.
    expect(notices).toEqual([drafting.REFUSED_TEMPLATES]);
    expect(events).toEqual([['writeup_failed', expect.objectContaining({ kind: 'fba_hypothesis', error_kind: 'fallback' })]]);
  });

  it('one refused answer of two: both statements, one a template, and the partial message', async () => {
    const { deps, input, notices } = setUp();
    engine.script = [[OUT_OF_SEAT], ['Calling out happens.']];
    const statements = await statementsOf(deps, input);
    expect(statements?.map((s) => s.fallback)).toEqual([false, true]);
    expect(notices).toEqual([drafting.SOME_TEMPLATES]);
  });

  it('a stop ends the run with nothing to insert and the stopped card', async () => {
    const { deps, input, manager, events } = setUp();
    engine.outcome = 'hold';
    const drafted = statementsOf(deps, input);
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    manager.stop();
    await expect(drafted).resolves.toBeNull();
    expect(manager.runOf('fba-writeup:s1')?.status).toBe('stopped');
    expect(engine.commands()).toContain('cancel_generation');
    expect(events).toEqual([]);
  });

  it('with the local AI off, the templates of every eligible behaviour, without a run', async () => {
    const { deps, input, notices, manager } = setUp(false);
    const statements = await statementsOf(deps, input);
    expect(statements?.map((s) => [s.behavior, s.fallback])).toEqual([
      ['Out of seat', true],
      ['Calling out', true],
    ]);
    expect(statements![0].text).toMatch(/^During math, when a demand is placed, Sam engages in out of seat \(e\.g\., |^During math, when a demand is placed, Sam engages in out of seat\./);
    expect(engine.commands()).not.toContain('generate');
    expect(manager.runOf('fba-writeup:s1')).toBeNull();
    expect(notices).toEqual([]);
  });

  it('with every behaviour already drafted, nothing is drafted and says why', async () => {
    const { deps, input, notices } = setUp();
    await expect(statementsOf(deps, { ...input, drafted: new Set(TARGETS) })).resolves.toBeNull();
    expect(engine.commands()).not.toContain('generate');
    expect(notices).toEqual([drafting.INSUFFICIENT]);
  });

  it('replacing an insertion one of whose behaviours no longer qualifies: the statements go to the cursor and the original stays', async () => {
    const { deps, input } = setUp();
    engine.script = [[OUT_OF_SEAT]];
    const outcome = await drafting.draftHypotheses(deps, { ...input, replaceId: 'ins-1', behaviors: ['Out of seat', 'Wandering'] });
    expect(outcome).toMatchObject({ replaceId: null, keptOriginal: true });
    expect(outcome!.statements.map((s) => [s.behavior, s.fallback])).toEqual([['Out of seat', false]]);
    const regenerated = await drafting.draftHypotheses(deps, { ...input, replaceId: 'ins-2', behaviors: ['Calling out'] });
    expect(regenerated).toMatchObject({ replaceId: 'ins-2', keptOriginal: false });
  });

  it('a rewrite with the local AI off changes nothing: no template takes the place of a statement', async () => {
    const { deps, input, notices, manager } = setUp(false);
    await expect(drafting.draftHypotheses(deps, { ...input, replaceId: 'ins-1', behaviors: ['Out of seat'], rewrite: true })).resolves.toBeNull();
    expect(notices).toEqual([drafting.REWRITE_UNCHANGED]);
    expect(manager.runOf('fba-writeup:s1')).toBeNull();
  });

  it('the condition chosen for a behaviour shapes its template: none drops the setting clause', async () => {
    const { deps, input } = setUp(false);
    const fbaCase = fbaCaseOf(fbaSessions(), TARGETS, { studentName: 'Sam Rivera', conditionSource: { 'Out of seat': 'none' } });
    const statements = await statementsOf(deps, { ...input, fbaCase });
    expect(statements!.map((s) => s.text.slice(0, 24))).toEqual(['When a demand is placed,', 'During math, when a dema']);
  });

  it('a cancelled pronoun request stops the draft before any run', async () => {
    const { deps, input, manager } = setUp();
    await expect(drafting.draftHypotheses({ ...deps, requestPronouns: async () => null }, input)).resolves.toBeNull();
    expect(manager.runOf('fba-writeup:s1')).toBeNull();
    expect(engine.commands()).not.toContain('build_fba_hypothesis_prompt');
  });

  it('another run going on: nothing is drafted and the busy message shows', async () => {
    const { deps, input, manager, notices } = setUp();
    let release!: () => void;
    const other = manager.start({ kind: 'summary', origin: 'elsewhere', plan: [], run: () => new Promise<void>((r) => (release = r)) });
    await expect(statementsOf(deps, input)).resolves.toBeNull();
    expect(notices).toEqual([runs.BUSY_MESSAGE]);
    release();
    await other;
  });
});
