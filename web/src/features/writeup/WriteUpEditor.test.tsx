// The write-up editor: the introduction goes in at the cursor as paragraphs,
// the stored document and its plain text follow, citations survive a round
// trip, and a complete write-up takes no insertion.
import type { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import WriteUpEditor, { INSERT_INTRODUCTION_LABEL } from './WriteUpEditor';
import { hasUnsupportedContent, paragraph, paragraphsOf, plainTextOf, storedWriteUp, type WriteUpDoc } from './writeUpDocument';

afterEach(cleanup);

const INTRO = 'On 10/15/2025, Maya was observed in Room 12.\n\nData were collected on off-task behavior.\nEach interval was scored.';

async function mount(initialDoc: WriteUpDoc, readOnly = false) {
  let editor: Editor | null = null;
  const onChange = vi.fn();
  render(<WriteUpEditor initialDoc={initialDoc} readOnly={readOnly} introduction={() => INTRO} onChange={onChange} onReady={(e) => (editor = e)} />);
  await waitFor(() => expect(editor).not.toBeNull());
  return { editor: editor as unknown as Editor, onChange };
}

const texts = (doc: unknown) => ((doc as WriteUpDoc).content ?? []).map((b) => [b.type, (b.content ?? []).map((t) => t.text).join('')]);

describe('inserting the observation introduction', () => {
  test('at the cursor inside a paragraph: the paragraph splits around the introduction', async () => {
    const { editor, onChange } = await mount({ type: 'doc', content: [paragraph('Before after.'), paragraph('Last.')] });
    // Position 1 is the start of the first paragraph's text; put the cursor after "Before ".
    act(() => void editor.commands.setTextSelection(1 + 'Before '.length));
    fireEvent.click(screen.getByRole('button', { name: INSERT_INTRODUCTION_LABEL }));
    const doc = editor.getJSON();
    expect(texts(doc)).toEqual([
      ['paragraph', 'Before '],
      ['paragraph', 'On 10/15/2025, Maya was observed in Room 12.'],
      ['paragraph', 'Data were collected on off-task behavior. Each interval was scored.'],
      ['paragraph', 'after.'],
      ['paragraph', 'Last.'],
    ]);
    expect(plainTextOf(doc)).toBe(
      'Before \n\nOn 10/15/2025, Maya was observed in Room 12.\n\nData were collected on off-task behavior. Each interval was scored.\n\nafter.\n\nLast.',
    );
    expect(onChange).toHaveBeenLastCalledWith(doc);
  });

  test('into an empty write-up: the introduction is the whole document', async () => {
    const { editor } = await mount(storedWriteUp(null, null));
    fireEvent.click(screen.getByRole('button', { name: INSERT_INTRODUCTION_LABEL }));
    expect(texts(editor.getJSON())).toEqual([
      ['paragraph', 'On 10/15/2025, Maya was observed in Room 12.'],
      ['paragraph', 'Data were collected on off-task behavior. Each interval was scored.'],
    ]);
  });

  test('the button names itself the same for the ear and the tooltip, and is off for a complete write-up', async () => {
    const { editor } = await mount({ type: 'doc', content: [paragraph('Done.')] }, true);
    const button = screen.getByRole('button', { name: INSERT_INTRODUCTION_LABEL });
    expect(button.getAttribute('title')).toBe(INSERT_INTRODUCTION_LABEL);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(editor.isEditable).toBe(false);
  });
});

describe('the stored document', () => {
  test('headings, marks and citations with all their attributes come back as stored', async () => {
    const citation = {
      type: 'citation' as const,
      attrs: { key: 'k1', anchorSourceId: 'e7', anchorSourceType: 'abc-entry', anchorTimestamp: '2025-10-15T09:07:00Z', anchorSessionId: 's1', anchorLabel: '9:07 AM' },
    };
    const doc: WriteUpDoc = {
      type: 'doc',
      content: [
        { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'Observation' }] },
        {
          type: 'paragraph',
          content: [
            { type: 'text', text: 'Maya ', marks: [{ type: 'bold' }] },
            { type: 'text', text: 'left her seat', marks: [{ type: 'italic' }, citation] },
            { type: 'text', text: '.' },
          ],
        },
      ],
    };
    const { editor } = await mount(storedWriteUp(JSON.stringify(doc), 'ignored'));
    expect(editor.getJSON()).toEqual(doc);
    expect(plainTextOf(editor.getJSON())).toBe('Observation\n\nMaya left her seat.');
  });

  test.each([
    ['one block', 'One line.', ['One line.']],
    ['blank lines with spaces and Windows line ends', 'A\r\n  \r\nB\n\n\n\nC', ['A', 'B', 'C']],
    ['single line breaks read as blanks', 'A\nB', ['A B']],
    ['nothing but space', ' \n\n ', []],
  ])('a text as paragraphs: %s', (_name, text, expected) => {
    expect(paragraphsOf(text).map((b) => b.content?.[0]?.text)).toEqual(expected);
  });

  test('a stored write-up without a document is read from its plain text; an unreadable draft falls back the same way', () => {
    expect(texts(storedWriteUp(null, 'First.\n\nSecond.'))).toEqual([
      ['paragraph', 'First.'],
      ['paragraph', 'Second.'],
    ]);
    expect(texts(storedWriteUp('{"type":"doc","content":[', 'Kept.'))).toEqual([['paragraph', 'Kept.']]);
    expect(texts(storedWriteUp('', ''))).toEqual([['paragraph', '']]);
  });

  test.each<[string, unknown[], boolean]>([
    ['headings, paragraphs and the three marks', [{ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'H', marks: [{ type: 'bold' }, { type: 'italic' }, { type: 'citation', attrs: {} }] }] }, { type: 'paragraph' }], false],
    ['a table', [{ type: 'paragraph' }, { type: 'table', content: [] }], true],
    ['a hard break inside a paragraph', [{ type: 'paragraph', content: [{ type: 'text', text: 'a' }, { type: 'hardBreak' }] }], true],
    ['a drafted-passage mark', [{ type: 'paragraph', content: [{ type: 'text', text: 'a', marks: [{ type: 'trackedInsertMark', attrs: { insertId: 'i1' } }] }] }], false],
    ['a mark of another kind', [{ type: 'paragraph', content: [{ type: 'text', text: 'a', marks: [{ type: 'trackedInsert' }] }] }], true],
    ['a block that is not an object', [null], true],
  ])('content outside the format: %s', (_name, content, expected) => {
    expect(hasUnsupportedContent({ type: 'doc', content } as WriteUpDoc)).toBe(expected);
  });
});
