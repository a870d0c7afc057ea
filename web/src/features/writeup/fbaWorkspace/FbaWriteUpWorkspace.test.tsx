// The FBA write-up workspace over the in-memory backend: the function choice
// per behaviour with "Use majority" and its undo, and the write-up stored with
// the student, read back whole and never losing what was typed.
import type { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../../shared/toasts';
import type { Storage } from '../../../data/storage';
import { memoryStorage, refusingRuntime } from '../../../data/testing/memoryStorage';
import { createStorage } from '../../../data/storage';
import { AiRunManager } from '../../llm/aiRunManager';
import { FbaWriteUpWorkspace } from './FbaWriteUpWorkspace';
import { readFbaWriteUp } from './fbaWriteUpRecord';
import { FBA_WRITE_UP_SAVE_DELAY_MS } from './fbaWriteUpSaver';
import { fbaSessions, TARGETS } from './testing/fbaSessions';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const SESSIONS = fbaSessions();

function mount(storage: Storage) {
  const view = render(
    <ToastHost>
      <FbaWriteUpWorkspace studentId="s1" studentName="Sam Rivera" sessions={SESSIONS} targets={TARGETS} storage={storage} manager={new AiRunManager()} />
    </ToastHost>,
  );
  return view;
}

async function editorOf(): Promise<Editor> {
  const element = await screen.findByRole('textbox', { name: 'Write-up' });
  // TipTap keeps its editor on the document element.
  return (element as unknown as { editor: Editor }).editor;
}

const claimCard = (behavior: string) => document.querySelector<HTMLElement>(`.cv-fba-claim[data-behavior="${behavior}"]`)!;
const stored = async (storage: Storage) => readFbaWriteUp((await storage.students.get('s1'))?.fbaWriteUp);

/** Opens the workspace and types a text into its write-up. */
async function typeInto(storage: Storage, text: string) {
  const first = mount(storage);
  const editor = await editorOf();
  act(() => void editor.chain().focus().insertContent(text).run());
  return { first, editor };
}

async function student() {
  const { storage, runtime } = memoryStorage();
  await storage.students.save({ id: 's1', name: 'Sam Rivera' });
  return { storage, runtime };
}

describe('the function choice per behaviour', () => {
  test('shows the evidence and the majority, stores another choice, and "Use majority" clears it with an undo', async () => {
    const { storage } = await student();
    mount(storage);
    const card = claimCard('Out of seat');
    expect(card.textContent).toContain('8 events in 2 sessions');
    expect(card.textContent).toContain('Escape 6 of 8 · Attention 2 of 8');
    expect(card.textContent).toContain('Data majority: Escape');
    const select = within(card).getByLabelText('Function') as HTMLSelectElement;
    expect(select.value).toBe('escape');
    expect(within(card).queryByRole('button', { name: /Use majority/ })).toBeNull();

    fireEvent.change(select, { target: { value: 'attention' } });
    await waitFor(async () => expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ 'Out of seat': 'attention' }));
    expect(select.value).toBe('attention');

    fireEvent.click(within(card).getByRole('button', { name: 'Use majority for Out of seat' }));
    await waitFor(async () => expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({}));
    expect(select.value).toBe('escape');
    fireEvent.click(await screen.findByRole('button', { name: 'Undo' }));
    await waitFor(async () => expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ 'Out of seat': 'attention' }));
    expect(select.value).toBe('attention');
  });

  test("choosing the data's own majority again removes the stored choice without an undo", async () => {
    const { storage } = await student();
    await storage.studentData.setStudentFbaClaim('s1', 'Calling out', 'escape');
    mount(storage);
    const select = within(claimCard('Calling out')).getByLabelText('Function') as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe('escape'));
    fireEvent.change(select, { target: { value: 'attention' } });
    await waitFor(async () => expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({}));
    expect(screen.queryByText('Choice cleared')).toBeNull();
  });
});

describe('the write-up stored with the student', () => {
  test('what is typed is stored as the document with its plain text and sessions, and opens again as it was', async () => {
    const { storage } = await student();
    const { first, editor } = await typeInto(storage, 'Sam was observed in math.');
    await waitFor(async () => expect((await stored(storage)).writeUpPlainText).toBe('Sam was observed in math.'), { timeout: FBA_WRITE_UP_SAVE_DELAY_MS + 3000 });
    const value = await stored(storage);
    expect(value.sessionIds).toEqual(['abc-1', 'abc-2']);
    expect(value.entryCount).toBe(14);
    expect(value.writeUpDraft).toEqual(editor.getJSON());
    expect(screen.getByText('Saved')).toBeTruthy();
    first.unmount();

    mount(storage);
    const again = await editorOf();
    expect(again.getText()).toBe('Sam was observed in math.');
  });

  test('typing right before the workspace closes is written on the way out and read back on reopening', async () => {
    const { storage } = await student();
    const { first } = await typeInto(storage, 'Typed just before leaving.');
    first.unmount();
    mount(storage);
    const again = await editorOf();
    expect(again.getText()).toBe('Typed just before leaving.');
  });

  test('a failed write keeps the text, says so, and the next change writes it all', async () => {
    const { runtime } = await student();
    let refuse = true;
    const storage = createStorage(refusingRuntime(runtime, (command) => refuse && command === 'update_student'));
    const { editor } = await typeInto(storage, 'First part.');
    await screen.findByText('Save failed', {}, { timeout: FBA_WRITE_UP_SAVE_DELAY_MS + 3000 });
    refuse = false;
    act(() => void editor.chain().focus().insertContent(' Second part.').run());
    await waitFor(async () => expect((await stored(storage)).writeUpPlainText).toBe('First part. Second part.'), { timeout: FBA_WRITE_UP_SAVE_DELAY_MS + 3000 });
    await screen.findByText('Saved');
  });
});
