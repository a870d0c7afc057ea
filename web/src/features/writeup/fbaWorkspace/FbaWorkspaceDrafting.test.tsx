// The FBA write-up workspace's AI actions against a scripted native side, a
// real editor and the in-memory backend: a statement regenerated in place
// replaces only its own insertion, a rewrite that does not come through
// leaves the write-up as it was, the pronoun request answers the recorded
// pronouns or asks once (Cancel stops), the condition chosen per behaviour
// reaches the prompt, and an entry's write-up lands with its provenance.
import type { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastHost } from '../../../shared/toasts';
import type { Storage } from '../../../data/storage';
import { memoryStorage } from '../../../data/testing/memoryStorage';
import { removeFakeShell } from '../../../ipc/testing/fakeShell';
import { AiRunManager } from '../../llm/aiRunManager';
import { installScriptedEngine, type ScriptedEngine } from '../../llm/testing/scriptedEngine';
import { serveHypothesisPack } from '../testing/hypothesisPack';
import { buildEventAtomInputs } from '../writeUpInputs';
import { FbaWriteUpWorkspace } from './FbaWriteUpWorkspace';
import { readFbaWriteUp } from './fbaWriteUpRecord';
import { INSERTED_AT_CURSOR, REWRITE_UNCHANGED } from './hypothesisDrafting';
import { PRONOUN_TITLE } from './PronounRequest';
import { REGENERATE_STATEMENT, REWRITE_STATEMENT } from './StatementActions';
import { fbaSessions, TARGETS } from './testing/fbaSessions';

type Row = Record<string, unknown>;

// Sessions as the hub hands them over: each carries the student's name.
const SESSIONS: Row[] = fbaSessions().map((session) => ({ ...session, studentName: 'Sam Rivera' }));
const AI_ON = { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' };

const OUT_OF_SEAT =
  "During math, when a demand is placed, Sam leaves the seat. The task ends. It is hypothesized that Sam's out of seat is maintained by escape from tasks.";
const OUT_OF_SEAT_AGAIN =
  "During math, when a demand is placed, Sam walks away from the desk. The task ends. It is hypothesized that Sam's out of seat is maintained by escape from tasks.";
const CALLING_OUT =
  "During math, when a demand is placed, Sam calls out. Peers react. It is hypothesized that Sam's calling out is maintained by peer attention.";
const WITHOUT_CONDITION = "When a demand is placed, Sam leaves the seat. The task ends. It is hypothesized that Sam's out of seat is maintained by escape from tasks.";

let engine: ScriptedEngine;
let manager: AiRunManager;
let storage: Storage;

// One scripted native side for the file: the provider keeps the shell it first met.
beforeAll(() => {
  engine = installScriptedEngine();
  serveHypothesisPack(engine);
  const served = engine.answers.get_web_prompt_text!;
  engine.answers.get_web_prompt_text = (args) => ({ ...(served(args) as object), 'web.writeup_v7.event_atom_system': 'Write one event.' });
  // The settings: the local AI on, with a model, and drafted passages that go out of date marked.
  const settings: Record<string, unknown> = { 'prefs:llm': AI_ON, 'settings:writeup_flag_for_review': true };
  engine.answers.get_setting = (args) => settings[String(args.key)] ?? null;
});
afterAll(removeFakeShell);

beforeEach(async () => {
  Object.assign(engine, { tokens: [], script: [], outcome: 'reply' });
  engine.generations.length = 0;
  engine.shell.calls.length = 0;
  manager = new AiRunManager();
  localStorage.clear();
  ({ storage } = memoryStorage());
  await storage.students.save({ id: 's1', name: 'Sam Rivera' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function workspace(targets: readonly string[], pronouns: string | null, sessions: Row[] = SESSIONS) {
  return (
    <ToastHost>
      <FbaWriteUpWorkspace studentId="s1" studentName="Sam Rivera" studentPronouns={pronouns} sessions={sessions} targets={targets} storage={storage} manager={manager} />
    </ToastHost>
  );
}

async function mount(targets: readonly string[] = TARGETS, pronouns: string | null = 'he/him/his') {
  const view = render(workspace(targets, pronouns));
  const element = await screen.findByRole('textbox', { name: 'Write-up' });
  // TipTap keeps its editor on the document element.
  const editor = (element as unknown as { editor: Editor }).editor;
  return { editor, rerender: (next: readonly string[], sessions?: Row[]) => view.rerender(workspace(next, pronouns, sessions)) };
}

interface Node {
  type: string;
  text?: string;
  content?: Node[];
  marks?: { type: string; attrs: Record<string, string | null> }[];
}

/** The write-up's non-empty blocks: text and the insertions their text belongs to. */
function blocks(editor: Editor) {
  return ((editor.getJSON() as Node).content ?? [])
    .map((block) => ({
      text: (block.content ?? []).map((n) => n.text ?? '').join(''),
      inserts: [...new Set((block.content ?? []).flatMap((n) => (n.marks ?? []).filter((m) => m.type === 'trackedInsertMark').map((m) => JSON.stringify(m.attrs))))].map(
        (attrs) => JSON.parse(attrs) as Record<string, string | null>,
      ),
    }))
    .filter((b) => b.text !== '');
}
const insertIdsOf = (block: { inserts: Record<string, string | null>[] }) => [...new Set(block.inserts.map((a) => String(a.insertId)))];

/** Puts the cursor inside the n-th non-empty block. */
function cursorIn(editor: Editor, n: number) {
  const positions: number[] = [];
  editor.state.doc.forEach((block, offset) => void (block.textContent !== '' && positions.push(offset + 2)));
  act(() => void editor.chain().focus().setTextSelection(positions[n]).run());
}
const cursorAtEnd = (editor: Editor) => act(() => void editor.chain().focus('end').run());

const stored = async () => readFbaWriteUp((await storage.students.get('s1'))?.fbaWriteUp);
const promptInputs = () => engine.argsOf('build_fba_hypothesis_prompt').map((args) => args.input as Record<string, unknown>);
const draftButton = () => screen.getByRole('button', { name: 'Draft hypothesis' });

async function draftWith(editor: Editor, answers: string[], paragraphs: number) {
  engine.script = answers.map((a) => [a]);
  cursorAtEnd(editor);
  fireEvent.click(draftButton());
  await waitFor(() => expect(blocks(editor)).toHaveLength(paragraphs));
  await waitFor(() => expect(manager.isRunning()).toBe(false));
}

describe('a drafted statement drafted again from the write-up', () => {
  it('regenerating replaces only that insertion, in place, and its basis goes with it', async () => {
    const { editor, rerender } = await mount(['Out of seat']);
    act(() => void editor.chain().focus().insertContent('Typed first.').run());
    await draftWith(editor, [OUT_OF_SEAT], 2);
    rerender(TARGETS);
    await draftWith(editor, [CALLING_OUT], 3);
    const before = blocks(editor);
    const [first] = insertIdsOf(before[1]);
    expect(insertIdsOf(before[2])).toHaveLength(1);
    expect(insertIdsOf(before[2])[0]).not.toBe(first);
    // The recorded pronouns answer the request: no question is asked.
    expect(screen.queryByText(PRONOUN_TITLE)).toBeNull();
    expect(promptInputs().map((input) => input.studentPronouns)).toEqual(['he/him/his', 'he/him/his']);

    // Nothing is offered while the cursor is in typed text.
    cursorIn(editor, 0);
    expect(screen.queryByRole('button', { name: REGENERATE_STATEMENT })).toBeNull();
    cursorIn(editor, 1);
    engine.script = [[OUT_OF_SEAT_AGAIN]];
    fireEvent.click(await screen.findByRole('button', { name: REGENERATE_STATEMENT }));
    await waitFor(() => expect(blocks(editor)[1].text).toContain('walks away from the desk'));

    const after = blocks(editor);
    expect(after).toHaveLength(3);
    expect(after[0]).toEqual(before[0]);
    expect(after[1].text).toBe(OUT_OF_SEAT_AGAIN.replace('escape from tasks', 'escape from tasks (6/8 events, 75%)'));
    const [replacement] = insertIdsOf(after[1]);
    expect(replacement).not.toBe(first);
    expect(after[1].inserts).toEqual([{ insertId: replacement, sourceBlock: 'hypothesis', sourceSessionId: null, sourceEntryId: null, sourceDigest: null }]);
    expect(after[2]).toEqual(before[2]);
    expect(manager.runOf('fba-writeup:s1')).toMatchObject({ kind: 'fba_hypothesis', rewrite: true, status: 'ready' });
    await waitFor(async () => {
      const snapshots = (await stored()).insertSnapshots ?? {};
      expect(Object.keys(snapshots).sort()).toEqual([replacement, insertIdsOf(before[2])[0]].sort());
      expect(Object.keys(snapshots[replacement].behaviors)).toEqual(['Out of seat']);
    });
  });

  it('when one of its behaviours no longer qualifies, the new statement goes to the cursor and the original stays, with a word why', async () => {
    const { editor, rerender } = await mount();
    act(() => void editor.chain().focus().insertContent('Typed first.').run());
    await draftWith(editor, [OUT_OF_SEAT, CALLING_OUT], 3);
    const before = blocks(editor);
    expect(insertIdsOf(before[1])).toEqual(insertIdsOf(before[2]));
    // Calling out's consequences recoded as none observed: no function stands out for it any more.
    const recoded = SESSIONS.map((session) => ({
      ...session,
      abcEntries: ((session.abcEntries as Row[] | undefined) ?? []).map((entry) =>
        (entry.behaviors as string[]).includes('Calling out') ? { ...entry, consequence: { tags: ['No consequence observed'], tagIds: [], text: '' } } : entry,
      ),
    }));
    rerender(TARGETS, recoded);
    cursorIn(editor, 1);
    engine.script = [[OUT_OF_SEAT_AGAIN]];
    fireEvent.click(await screen.findByRole('button', { name: REGENERATE_STATEMENT }));
    await screen.findByText(INSERTED_AT_CURSOR);
    // The new statement follows the paragraph the cursor was in, which stays whole, as does the rest of the original.
    const after = blocks(editor);
    expect(after.map((b) => b.text)).toEqual([before[0].text, before[1].text, OUT_OF_SEAT_AGAIN.replace('escape from tasks', 'escape from tasks (6/8 events, 75%)'), before[2].text]);
    expect(insertIdsOf(after[1])).toEqual(insertIdsOf(before[1]));
    expect(insertIdsOf(after[2])).not.toEqual(insertIdsOf(before[1]));
    expect(promptInputs().at(-1)?.behavior).toBe('Out of seat');
  });

  it.each([
    ['an answer that names a count', [OUT_OF_SEAT.replace('The task ends.', 'The task ends in 6/8 events.')]],
    ['an answer too short to be a statement', ['Sam leaves.']],
  ])('a rewrite given %s leaves the write-up unchanged and says so', async (_case, answer) => {
    const { editor } = await mount(['Out of seat']);
    await draftWith(editor, [OUT_OF_SEAT], 1);
    const before = editor.getJSON();
    cursorIn(editor, 0);
    engine.script = [answer];
    fireEvent.click(await screen.findByRole('button', { name: REWRITE_STATEMENT }));
    await screen.findByText(REWRITE_UNCHANGED);
    expect(editor.getJSON()).toEqual(before);
    expect(engine.generations).toHaveLength(2);
  });

  it('a rewrite whose model run fails leaves the write-up unchanged and says so', async () => {
    const { editor } = await mount(['Out of seat']);
    await draftWith(editor, [OUT_OF_SEAT], 1);
    const before = editor.getJSON();
    cursorIn(editor, 0);
    engine.script = [{ fail: 'the engine stopped answering' }];
    fireEvent.click(await screen.findByRole('button', { name: REWRITE_STATEMENT }));
    await screen.findByText(REWRITE_UNCHANGED);
    expect(editor.getJSON()).toEqual(before);
  });
});

describe('the pronoun request and the entries of the case', () => {
  it('asks once when none are recorded: Cancel stops, the answer serves the hypothesis and the event write-up', async () => {
    const { editor } = await mount(TARGETS, null);
    fireEvent.click(draftButton());
    const dialog = await screen.findByRole('dialog', { name: PRONOUN_TITLE });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(engine.commands()).not.toContain('build_fba_hypothesis_prompt');
    expect(blocks(editor)).toEqual([]);

    engine.script = [[OUT_OF_SEAT], [CALLING_OUT]];
    fireEvent.click(draftButton());
    fireEvent.click(within(await screen.findByRole('dialog', { name: PRONOUN_TITLE })).getByRole('button', { name: 'they/them' }));
    await waitFor(() => expect(blocks(editor)).toHaveLength(2));
    expect(promptInputs().map((input) => input.studentPronouns)).toEqual(['they/them/their', 'they/them/their']);
    await waitFor(() => expect(manager.isRunning()).toBe(false));

    // The entry's write-up: no second question, and the text lands marked with its entry.
    engine.script = [['Sam walked to the window\n', 'after the worksheet was handed out.']];
    fireEvent.click(screen.getByText(/^ABC entries of these sessions/));
    const write = await screen.findAllByRole('button', { name: 'Write this entry with AI' });
    fireEvent.click(write[0]);
    await waitFor(() => expect(blocks(editor)).toHaveLength(3));
    expect(screen.queryByRole('dialog')).toBeNull();
    const written = blocks(editor)[2];
    expect(written.text).toBe('Sam walked to the window after the worksheet was handed out.');
    const digest = buildEventAtomInputs(SESSIONS[0], 'they/them/their').get('Out of seat-0')!.digest;
    expect(written.inserts).toEqual([
      { insertId: expect.stringMatching(/^[0-9a-f-]{36}$/), sourceBlock: 'event', sourceSessionId: 'abc-1', sourceEntryId: 'Out of seat-0', sourceDigest: digest },
    ]);
    expect(engine.argsOf('begin_serving_request').at(-1)).toEqual({ task: 'event_atom', model: 'qwen3.5:4b' });
    expect(JSON.stringify(engine.generations.at(-1)!.args)).toContain('STUDENT FIRST NAME: Sam (they/them/their)');
    // Told against the pronouns it was written with, the passage is current.
    await waitFor(() => expect(screen.getByRole('button', { name: 'Written with AI' })).toBeTruthy());
    // The write-up as stored carries the passage with its provenance.
    await waitFor(async () => expect(JSON.stringify((await stored()).writeUpDraft)).toContain(digest));
  });
});

describe('an entry written up while its session leaves the case', () => {
  it('lands nothing once the session is no longer among those the write-up is written over', async () => {
    const { editor, rerender } = await mount();
    engine.outcome = 'hold';
    fireEvent.click(screen.getByText(/^ABC entries of these sessions/));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Write this entry with AI' }))[0]);
    await waitFor(() => expect(engine.generations).toHaveLength(1));
    rerender(TARGETS, SESSIONS.filter((session) => session.id !== 'abc-1'));
    engine.generations[0].answer.resolve({ text: 'Sam walked to the window.', provenance: engine.provenance });
    await waitFor(() => expect(manager.isRunning()).toBe(false));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Writing this entry with AI' })).toBeNull());
    expect(blocks(editor)).toEqual([]);
  });
});

describe('the condition each statement names', () => {
  it('a behaviour set to no condition is drafted without a clause, the other keeps its setting, and the choice is stored', async () => {
    const { editor } = await mount();
    const card = document.querySelector<HTMLElement>('.cv-fba-claim[data-behavior="Out of seat"]')!;
    const select = within(card).getByLabelText('Condition') as HTMLSelectElement;
    expect(select.value).toBe('setting');
    // No entry records an activity, so the activity cannot be chosen.
    expect((within(card).getByRole('option', { name: 'Activity (none recorded)' }) as HTMLOptionElement).disabled).toBe(true);
    fireEvent.change(select, { target: { value: 'none' } });
    await waitFor(async () => expect((await stored()).conditionSource).toEqual({ 'Out of seat': 'none' }));

    await draftWith(editor, [WITHOUT_CONDITION, CALLING_OUT], 2);
    expect(promptInputs().map((input) => [input.behavior, input.conditionClause])).toEqual([
      ['Out of seat', null],
      ['Calling out', 'During math'],
    ]);
    expect(blocks(editor).map((b) => b.text.slice(0, 25))).toEqual(['When a demand is placed, ', 'During math, when a deman']);
  });
});

describe('where drafted statements land', () => {
  it('with the cursor at the very start of a paragraph they go before it, and the paragraph stays whole', async () => {
    const { editor } = await mount(['Out of seat']);
    act(() => void editor.chain().focus().insertContent('Typed first.').run());
    act(() => void editor.chain().focus('start').run());
    engine.script = [[OUT_OF_SEAT]];
    fireEvent.click(draftButton());
    await waitFor(() => expect(blocks(editor)).toHaveLength(2));
    await waitFor(() => expect(manager.isRunning()).toBe(false));
    const [statement, typed] = blocks(editor);
    expect(insertIdsOf(statement)).toHaveLength(1);
    expect(typed).toEqual({ text: 'Typed first.', inserts: [] });
  });
});
