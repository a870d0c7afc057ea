// The write-up editor's "Rewrite" and "Tighten" on a real editor, the model
// answering through the local-model provider from a scripted native side: the
// answer waits for review, Accept (or Enter) replaces exactly the selection and
// writes the refine audit entry, Reject (or Escape) leaves the text and selects
// the passage again, a run already going refuses the action, and a stop leaves
// the text as it was.
import type { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { aiRunManager } from '../llm';
import { DownloadProvider } from '../models';
import { deferred, installScriptedEngine, type ScriptedEngine } from '../llm/testing/scriptedEngine';
import WriteUpEditor from './WriteUpEditor';
import { SET_UP_AI_LABEL, WriteUpEditorAi } from './WriteUpEditorAi';
import { paragraph, type WriteUpDoc } from './writeUpDocument';

const SESSION = { id: 'session-7', studentId: 'student-3', studentName: 'Maya Ortiz' };
const SENTENCE = 'Maya hit the desk 3 times during math.';
const SELECTED = 'hit the desk 3 times';
const DOC: WriteUpDoc = { type: 'doc', content: [paragraph('Morning block notes.'), paragraph(SENTENCE)] };

let engine: ScriptedEngine;
let settingsRows: Map<string, unknown>;

// The page decides once how it calls the native side, so one scripted side serves every test, set back before each.
beforeAll(() => {
  engine = installScriptedEngine();
});
afterAll(() => removeFakeShell());

beforeEach(() => {
  engine.shell.calls.length = 0;
  engine.generations.length = 0;
  engine.tokens = [];
  engine.outcome = 'reply';
  engine.beginFailure = undefined;
  settingsRows = new Map<string, unknown>([['prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' }]]);
  engine.handlers.get_setting = ({ key }) => settingsRows.get(String(key)) ?? null;
  engine.handlers.set_setting = ({ key, value }) => void settingsRows.set(String(key), value);
  engine.handlers.get_ai_generation_status = () => ({ state: 'stopped' });
  engine.webText = () => ({
    'web.editor.rewrite_system': 'You edit observation notes.',
    'web.editor.improve_instruction': 'Improve the passage.',
    'web.editor.shorten_instruction': 'Shorten the passage.',
    'web.editor.rewrite_guardrail': 'Keep every observed fact.',
    'web.editor.prior_context_label': 'Earlier text:',
  });
});

afterEach(async () => {
  cleanup();
  aiRunManager.stop();
  await waitFor(() => expect(aiRunManager.isRunning()).toBe(false));
});

function Harness({ readOnly = false }: { readOnly?: boolean }) {
  const [editor, setEditor] = useState<Editor | null>(null);
  return (
    <DownloadProvider>
      <WriteUpEditor initialDoc={DOC} readOnly={readOnly} introduction={() => ''} onChange={() => undefined} onReady={setEditor} />
      <WriteUpEditorAi editor={editor} session={SESSION} surface="writeup-observation" readOnly={readOnly} />
      <EditorHandle editor={editor} />
    </DownloadProvider>
  );
}

let current: Editor | null = null;
function EditorHandle({ editor }: { editor: Editor | null }) {
  current = editor;
  return null;
}

/** Mounts the editor and selects `text` inside the second paragraph. */
async function mountAndSelect(text = SELECTED) {
  render(<Harness />);
  await waitFor(() => expect(current).not.toBeNull());
  const editor = current as Editor;
  // The second paragraph's text starts after the first paragraph (its size plus two for its ends) and its own opening.
  const start = 'Morning block notes.'.length + 2 + 1 + SENTENCE.indexOf(text);
  act(() => void editor.commands.setTextSelection({ from: start, to: start + text.length }));
  const rewrite = await screen.findByRole('button', { name: 'Rewrite' });
  await waitFor(() => expect((rewrite as HTMLButtonElement).disabled).toBe(false));
  return { editor, from: start, to: start + text.length };
}

const paragraphs = (editor: Editor) => (editor.getJSON().content ?? []).map((block) => (block.content ?? []).map((t) => (t as { text?: string }).text ?? '').join(''));
const auditEntries = () => [...settingsRows.entries()].filter(([key]) => key.startsWith('refine-audit-log:')).map(([, value]) => value as Record<string, unknown>);

describe('a suggestion under review', () => {
  test.each([
    {
      how: 'the Accept button',
      // "3" written as a word: the numbers changed, and the keyboard starts on the warnings.
      tokens: ['struck ', 'the desk ', 'three times'],
      marked: { del: ['hit', '3'], ins: ['struck', 'three'] },
      warnings: 'Numbers removed from the selected text: 3',
      focused: (dialog: HTMLElement) => within(dialog).getByRole('list', { name: 'Refinement warnings' }),
      accept: (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: 'Accept' })),
    },
    {
      how: 'Enter outside a field',
      tokens: ['struck ', 'the desk ', '3 times'],
      marked: { del: ['hit'], ins: ['struck'] },
      warnings: null,
      focused: (dialog: HTMLElement) => within(dialog).getByRole('button', { name: 'Accept' }),
      accept: () => fireEvent.keyDown(document.body, { key: 'Enter' }),
    },
  ])('accepted with $how replaces exactly the selection and is written to the audit log', async ({ tokens, marked, warnings, focused, accept }) => {
    const { editor } = await mountAndSelect();
    engine.tokens = tokens;
    const refined = tokens.join('');
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));

    const dialog = await screen.findByRole('dialog', { name: 'Review AI refinement' });
    expect(within(dialog).getByText('Review refinement')).toBeTruthy();
    expect(within(dialog).getByRole('region', { name: 'Original' }).textContent).toBe('Originalhit the desk 3 times');
    expect(within(dialog).getByRole('region', { name: 'Refined' }).textContent).toBe(`Refined${refined}`);
    expect([...dialog.querySelectorAll('del')].map((d) => d.textContent)).toEqual(marked.del);
    expect([...dialog.querySelectorAll('ins')].map((d) => d.textContent)).toEqual(marked.ins);
    expect(within(dialog).queryByRole('list', { name: 'Refinement warnings' })?.textContent ?? null).toBe(warnings);
    expect(document.activeElement).toBe(focused(dialog));
    // The user turn carries the prior text, the instruction, the guardrail and the selection.
    const prompt = String(engine.argsOf('generate')[0].prompt);
    expect(prompt).toContain(`Earlier text:\nMorning block notes.\n\nMaya \nImprove the passage.\nKeep every observed fact.\n\n${SELECTED}`);
    expect(engine.argsOf('begin_serving_request')).toEqual([{ task: 'editor_improve', model: 'qwen3.5:4b' }]);

    accept(dialog);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(paragraphs(editor)).toEqual(['Morning block notes.', `Maya ${refined} during math.`]);
    await waitFor(() => expect(auditEntries()).toHaveLength(1));
    expect(auditEntries()[0]).toMatchObject({
      sessionId: 'session-7',
      studentId: 'student-3',
      userId: null,
      rawText: SELECTED,
      refinedText: refined,
      promptVersion: 'refine-v1',
      modelId: 'qwen3.5:4b',
    });
  });

  test.each([
    { change: 'removes a number', tokens: ['struck the desk three times'], warning: 'Numbers removed from the selected text: 3' },
    { change: 'adds a number', tokens: ['hit the desk 3 times in 2 minutes'], warning: 'Numbers added to the selected text: 2. Check them against the observation data.' },
  ])('a refinement that $change is not taken by Enter until Accept has the focus', async ({ tokens, warning }) => {
    const { editor } = await mountAndSelect();
    engine.tokens = tokens;
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    const dialog = await screen.findByRole('dialog', { name: 'Review AI refinement' });
    const warnings = within(dialog).getByRole('list', { name: 'Refinement warnings' });
    expect(warnings.textContent).toBe(warning);
    expect(document.activeElement).toBe(warnings);

    // Enter where the dialog opened, and anywhere outside a field, leaves the suggestion open and the text alone.
    fireEvent.keyDown(warnings, { key: 'Enter' });
    fireEvent.keyDown(document.body, { key: 'Enter' });
    expect(screen.getByRole('dialog', { name: 'Review AI refinement' })).toBe(dialog);
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
    expect(auditEntries()).toEqual([]);

    // On Accept, Enter (the button's own activation) takes it.
    const accept = within(dialog).getByRole('button', { name: 'Accept' });
    accept.focus();
    fireEvent.keyDown(accept, { key: 'Enter' });
    fireEvent.click(accept);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(paragraphs(editor)).toEqual(['Morning block notes.', `Maya ${tokens.join('')} during math.`]);
    await waitFor(() => expect(auditEntries()).toHaveLength(1));
  });

  test.each([
    { how: 'the Reject button', reject: (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: 'Reject' })) },
    { how: 'Escape', reject: (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: 'Escape' }) },
  ])('rejected with $how leaves the text and selects the passage again', async ({ reject }) => {
    const { editor, from, to } = await mountAndSelect();
    engine.tokens = ['Tightened.'];
    fireEvent.click(screen.getByRole('button', { name: 'Tighten' }));
    const dialog = await screen.findByRole('dialog', { name: 'Review AI refinement' });
    expect(engine.argsOf('begin_serving_request')).toEqual([{ task: 'editor_shorten', model: 'qwen3.5:4b' }]);
    reject(dialog);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
    expect({ from: editor.state.selection.from, to: editor.state.selection.to }).toEqual({ from, to });
    expect(auditEntries()).toEqual([]);
  });

  test('an audit log that cannot be written leaves the text and keeps the suggestion open', async () => {
    const { editor } = await mountAndSelect();
    engine.tokens = ['struck the desk'];
    engine.handlers.set_setting = () => {
      throw 'disk full';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    const dialog = await screen.findByRole('dialog', { name: 'Review AI refinement' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Accept' }));
    await screen.findByText("Corvane couldn't save this change. Nothing was changed. Try again.");
    expect(screen.getByRole('dialog', { name: 'Review AI refinement' })).toBeTruthy();
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
  });
});

describe('what an action does not do', () => {
  test('while another AI run is going the action is refused and nothing reaches the engine', async () => {
    const { editor } = await mountAndSelect();
    const held = deferred<string>();
    const other = aiRunManager.start({ kind: 'session_summary', origin: 'summary:other', plan: [], run: () => held.promise });
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    await screen.findByText('Another AI request is still running. Wait for it to finish.');
    expect(engine.commands()).not.toContain('begin_serving_request');
    held.resolve('done');
    await other;
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
  });

  test('Stop drafting ends the rewrite, says nothing was added and leaves the text', async () => {
    const { editor } = await mountAndSelect();
    engine.outcome = 'hold';
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    expect((await screen.findByRole('button', { name: 'Rewriting' })).getAttribute('aria-busy')).toBe('true');
    await waitFor(() => expect(engine.generations).toHaveLength(1));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop drafting' }));
    await screen.findByText('Drafting stopped. Nothing added.');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
    expect(await screen.findByRole('button', { name: 'Rewrite' })).toBeTruthy();
  });

  test('an answer that only changes spacing is no change', async () => {
    const { editor } = await mountAndSelect();
    engine.tokens = ['  hit the   desk 3 times '];
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    await screen.findByText('AI suggested no changes. The selection was not changed.');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(paragraphs(editor)).toEqual(['Morning block notes.', SENTENCE]);
  });
});

describe('an AI that is off or not ready', () => {
  test('a refusal because the AI is not ready leaves the readiness notice up with its setup', async () => {
    await mountAndSelect();
    engine.beginFailure = { code: 'ai_generation_unavailable', message: 'AI is not ready to generate yet.' };
    fireEvent.click(screen.getByRole('button', { name: 'Rewrite' }));
    await screen.findByText('AI preparation did not finish. Retry the download, then generate again.');
    expect(screen.getByRole('button', { name: 'Retry download' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Set up AI' })).toBeTruthy();
  });

  test('with the local AI off the editor offers the AI setup instead of the actions', async () => {
    settingsRows.set('prefs:llm', { enabled: false, provider: 'llamacpp', model: '', apiKey: '' });
    render(<Harness />);
    fireEvent.click(await screen.findByRole('button', { name: SET_UP_AI_LABEL }));
    expect(screen.queryByRole('button', { name: 'Rewrite' })).toBeNull();
    await screen.findByRole('dialog');
    expect(engine.commands()).toContain('start_sidecar');
  });
});
