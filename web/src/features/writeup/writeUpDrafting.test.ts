// Drafting event and session write-ups against a scripted native side: the
// served task and pack texts, the cleaned answer and the provenance it lands
// with, a failing answer, a stop, and when a drafted passage goes out of date.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedEngine, type ScriptedEngine } from '../llm/testing/scriptedEngine';
import { abcSession } from './writeUpSessions.fixture';

type Drafting = typeof import('./writeUpDrafting');
type Inputs = typeof import('./writeUpInputs');
type Row = Record<string, unknown>;

let engine: ScriptedEngine;
let drafting: Drafting;
let inputs: Inputs;
let llmService: import('../llm/llmService').LLMService;

const PACK = {
  'web.writeup_v7.event_atom_system': 'Write one event in plain prose.',
  'web.writeup_v7.session_paragraph_system': 'Write the observation as paragraphs.',
};

beforeEach(async () => {
  vi.resetModules();
  engine = installScriptedEngine();
  engine.webTexts = PACK;
  drafting = await import('./writeUpDrafting');
  inputs = await import('./writeUpInputs');
  const { createLLMService } = await import('../llm/llmService');
  llmService = createLLMService({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:9b' });
});

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const rejection = (promise: Promise<unknown>) => promise.then(() => undefined, (error: unknown) => error);

/** Every serving request begun was ended, and the generations ran under one of them. */
function expectServedAs(task: string) {
  const begun = engine.argsOf('begin_serving_request');
  expect(begun).toEqual([{ task, model: 'qwen3.5:9b' }]);
  expect(engine.argsOf('end_serving_request')).toHaveLength(1);
  const servingRequest = engine.argsOf('end_serving_request')[0].id;
  expect(engine.argsOf('get_web_prompt_text')).toContainEqual({ servingRequest });
  for (const generation of engine.generations) expect(generation.args.servingRequest).toBe(servingRequest);
}

describe('an event write-up', () => {
  it('lands its cleaned text as a text node carrying the entry, its session and its digest', async () => {
    engine.tokens = ['<think></think>', 'Sam called out <b>twice</b>\n', '   while the teacher\n\n', 'redirected him at 9:15:10.  \n'];
    const progress: unknown[] = [];
    const result = await drafting.draftEventWriteUp({
      session: abcSession(),
      pronouns: 'he/him',
      entryId: 'e2',
      llmService,
      onProgress: (p) => progress.push(p),
    });

    expect(result.text).toBe('Sam called out <b>twice</b> while the teacher redirected him at 9:15.');
    const expected = inputs.buildEventAtomInputs(abcSession(), 'he/him').get('e2')!;
    expect(result.input).toEqual(expected.input);
    expect(result.inputDigest).toBe(expected.digest);
    expectServedAs('event_atom');
    const [generation] = engine.generations;
    expect(generation.args).toMatchObject({ temperature: 0.3, topP: 0.85, repeatPenalty: 1.1, repeatLastN: 256, maxTokens: 2000 });
    expect(generation.args.stopTokens).toEqual(['\nFinal note:', '\nNote:', '\n\n\n']);
    expect(generation.args.prompt).toContain('Write one event in plain prose.');
    expect(generation.args.prompt).toContain('BEHAVIOR EVENT: Out of seat and Calling out');
    expect(generation.args.prompt).not.toMatch(/at (approximately )?9:15/);

    const node = drafting.eventInsert(result, { sessionId: 'session-1', entryId: 'e2' });
    expect(node).toEqual({
      type: 'text',
      text: 'Sam called out <b>twice</b> while the teacher redirected him at 9:15.',
      marks: [
        {
          type: 'trackedInsertMark',
          attrs: { insertId: expect.stringMatching(/^[0-9a-f-]{36}$/), sourceBlock: 'event', sourceSessionId: 'session-1', sourceEntryId: 'e2', sourceDigest: expected.digest },
        },
      ],
    });
    expect(drafting.entryKey('session-1', 'e2')).toBe('session-1::e2');
  });

  it.each([
    { tokens: ['<think>the student is\n</think>', '   \n  '], category: 'empty', message: 'Event write-up returned no text' },
    { tokens: ['partial'], fail: 'timed out waiting for the engine', category: 'timeout' },
  ])('fails as "$category" when the answer is unusable, and releases its serving request', async ({ tokens, fail, category, message }) => {
    engine.tokens = tokens;
    if (fail) engine.outcome = { fail };
    const error = await rejection(drafting.draftEventWriteUp({ session: abcSession(), entryId: 'e1', llmService }));
    expect(error).toMatchObject({ category, ...(message ? { message } : {}) });
    expectServedAs('event_atom');
  });

  it('refuses an entry that is not in the session before the model runs', async () => {
    const error = await rejection(drafting.draftEventWriteUp({ session: abcSession(), entryId: 'gone', llmService }));
    expect(error).toMatchObject({ message: 'Event write-up: entry gone is not in session session-1' });
    expect(engine.generations).toHaveLength(0);
    expect(engine.argsOf('end_serving_request')).toHaveLength(1);
  });

  it('stops on request: the generation is cancelled, nothing is drafted and the request is released', async () => {
    engine.tokens = ['Sam '];
    engine.outcome = 'hold';
    const stop = new AbortController();
    const draft = rejection(drafting.draftEventWriteUp({ session: abcSession(), entryId: 'e1', llmService, signal: stop.signal }));
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    stop.abort();
    const error = await draft;
    expect(error).toMatchObject({ category: 'cancelled' });
    expect(engine.argsOf('cancel_generation')).toEqual([{ requestId: engine.generations[0].args.requestId }]);
    expect(engine.argsOf('end_serving_request')).toHaveLength(1);
  });
});

describe('a session write-up', () => {
  it('lands paragraphs under one insert with a heading, and keeps the timeline warnings', async () => {
    engine.tokens = ['<think></think>\n', 'I observed Sam\n  during math.\n \n\n', 'He returned\nat 9:07:00.\n'];
    const student = { pronouns: 'he/him' };
    const result = await drafting.draftSessionWriteUp({ session: abcSession(), student, llmService });

    expect(result.paragraphs).toEqual(['I observed Sam during math.', 'He returned at 9:07.']);
    expect(result.blocks).toEqual(result.paragraphs.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })));
    expect(result.inputDigest).toBe((await import('../../domain/writeup/writeUpWording')).hashSessionInput(inputs.buildSessionWriteUpInput({ session: abcSession(), student })));
    expect(result.warnings.map((w) => [w.kind, w.note, w.event, w.landmark])).toEqual([['resolution_before_event', 1, 1, 'hallway']]);
    expect(result.messages[0].content).toBe('Write the observation as paragraphs.');
    expectServedAs('session_paragraph');
    expect(engine.generations[0].args.prompt).toContain('STUDENT FIRST NAME: Sam (he/him)');

    const now = new Date('2026-03-03T10:00:00Z');
    const insert = drafting.sessionInsert(result, { sessionId: 'session-1', heading: 'Session on 3/2/2026, room 12 math' }, 'insert-7', now);
    const mark = { type: 'trackedInsertMark', attrs: { insertId: 'insert-7', sourceBlock: 'session', sourceSessionId: 'session-1' } };
    expect(insert.blocks).toEqual([
      { type: 'heading', attrs: { level: 3 }, content: [{ type: 'text', text: 'Session on 3/2/2026, room 12 math', marks: [mark] }] },
      { type: 'paragraph', content: [{ type: 'text', text: 'I observed Sam during math.', marks: [mark] }] },
      { type: 'paragraph', content: [{ type: 'text', text: 'He returned at 9:07.', marks: [mark] }] },
    ]);
    expect(insert.record).toEqual({
      sourceBlock: 'session',
      behaviors: [],
      sessionBasis: { selectedSessionIds: ['session-1'] },
      sessionInputDigest: result.inputDigest,
      insertedAt: '2026-03-03T10:00:00.000Z',
    });
  });

  it('fails with "Session write-up returned no text" on an answer that is only thinking', async () => {
    engine.tokens = ['<think>nothing to say</think>'];
    const error = await rejection(drafting.draftSessionWriteUp({ session: abcSession(), llmService }));
    expect(error).toMatchObject({ category: 'empty', message: 'Session write-up returned no text' });
    expectServedAs('session_paragraph');
  });
});

describe('out-of-date passages', () => {
  const entries = () => abcSession().abcEntries as Row[];
  const docWith = (...nodes: unknown[]) => ({ type: 'doc', content: [{ type: 'paragraph', content: nodes }] });

  async function draftedDoc() {
    engine.tokens = ['Sam left his seat.'];
    const result = await drafting.draftEventWriteUp({ session: abcSession(), entryId: 'e1', llmService });
    const node = drafting.eventInsert(result, { sessionId: 'session-1', entryId: 'e1' }, 'insert-1');
    // An insert split over two text nodes (a bold word inside it) still counts once.
    return docWith(node, { ...node, text: ' again', marks: [{ type: 'bold' }, ...node.marks] });
  }

  it.each([
    { change: 'nothing', session: () => abcSession(), review: true, stale: [], removed: [] },
    { change: 'only the clock', session: () => abcSession({ date: '2026-03-02T14:00:00', id: 'session-1' }), review: true, stale: [], removed: [] },
    {
      change: 'the description',
      session: () => abcSession({ abcEntries: [{ ...entries()[0], behaviorDescription: 'left desk' }] }),
      review: true,
      stale: ['insert-1'],
      removed: [],
    },
    { change: 'the entry deleted', session: () => abcSession({ abcEntries: entries().slice(1) }), review: true, stale: ['insert-1'], removed: ['insert-1'] },
    { change: 'the entry deleted, review off', session: () => abcSession({ abcEntries: [] }), review: false, stale: [], removed: [] },
  ])('an event write-up after $change', async ({ session, review, stale, removed }) => {
    const inserts = drafting.eventInsertsOf(await draftedDoc());
    expect(inserts).toHaveLength(1);
    const staleness = drafting.staleEventInserts({ inserts, sessions: [session()], review, logLabel: 'event inputs unavailable:' });
    expect(staleness).toEqual({ stale, sourceRemoved: removed });
  });

  it('skips a session whose inputs cannot be built, so its inserts read as removed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const inserts = drafting.eventInsertsOf(await draftedDoc());
    const staleness = drafting.staleEventInserts({ inserts, sessions: [abcSession({ studentName: '' })], review: true, logLabel: 'event inputs unavailable:' });
    expect(staleness.sourceRemoved).toEqual(['insert-1']);
    expect(warn).toHaveBeenCalledWith('event inputs unavailable:', expect.objectContaining({ message: 'fbaWriteUpV7Inputs: session has no student name' }));
    // The FBA workspace's label names the session after it.
    warn.mockClear();
    drafting.staleEventInserts({ inserts, sessions: [abcSession({ studentName: '' })], review: true, logLabel: 'FBAWriteUpWorkspace: event inputs unavailable for session', logSessionId: true });
    expect(warn).toHaveBeenCalledWith('FBAWriteUpWorkspace: event inputs unavailable for session', String(abcSession().id), expect.objectContaining({ message: 'fbaWriteUpV7Inputs: session has no student name' }));
  });

  it.each([
    { change: 'nothing', selected: () => [abcSession()], record: {}, stale: [] },
    { change: 'its notes', selected: () => [abcSession({ sessionNotes: 'Loud room.' })], record: {}, stale: ['insert-2'] },
    { change: 'its session unselected', selected: () => [], record: {}, stale: ['insert-2'] },
    { change: 'no recorded digest', selected: () => [abcSession()], record: { sessionInputDigest: undefined }, stale: ['insert-2'] },
  ])('a session write-up after $change', async ({ selected, record, stale }) => {
    engine.tokens = ['One paragraph.'];
    const student = { pronouns: 'he/him' };
    const result = await drafting.draftSessionWriteUp({ session: abcSession(), student, llmService });
    const insert = drafting.sessionInsert(result, { sessionId: 'session-1', heading: 'Session' }, 'insert-2');
    const records = { 'insert-2': { ...insert.record, ...record } };
    expect(drafting.staleSessionInserts({ records, selectedSessions: selected(), student, review: true })).toEqual(stale);
    expect(drafting.staleSessionInserts({ records, selectedSessions: [], student, review: false })).toEqual([]);
  });
});
