import { Editor } from '@tiptap/core';
import Document from '@tiptap/extension-document';
import Paragraph from '@tiptap/extension-paragraph';
import Text from '@tiptap/extension-text';
import { UndoRedo } from '@tiptap/extensions';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { capturePin, findDictationTarget, type EditorPin, type FieldPin } from './dictationTarget';
import { insertDictatedText, insertionContext, spacedText } from './insertDictatedText';

// jsdom has no editing commands; this one does what the browser's
// "insertText" does to a text field's value and caret.
function installInsertText() {
  const original = document.execCommand;
  document.execCommand = ((command: string, _ui?: boolean, value?: string) => {
    const field = document.activeElement;
    if (command !== 'insertText' || !(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return false;
    field.setRangeText(value ?? '', field.selectionStart ?? 0, field.selectionEnd ?? 0, 'end');
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value ?? '' }));
    return true;
  }) as typeof document.execCommand;
  return () => {
    document.execCommand = original;
  };
}

let restore = () => {};
beforeEach(() => {
  restore = installInsertText();
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => setTimeout(() => run(0), 0));
});
afterEach(() => {
  restore();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

function field(tag: 'input' | 'textarea', value: string, caret: number, end = caret): HTMLInputElement | HTMLTextAreaElement {
  const element = document.createElement(tag);
  document.body.appendChild(element);
  element.value = value;
  element.focus();
  element.setSelectionRange(caret, end);
  return element;
}

const always = () => true;

describe('spacing around dictated text', () => {
  test.each([
    ['after a comma', 'Hello,', 'there', '', ' there'],
    ['into an empty field', '', 'there', '', 'there'],
    ['directly before a word', '', 'there', 'friend', 'there '],
    ['after an opening bracket', 'see (', 'there', ')', 'there'],
    ['a text beginning with a full stop', 'the end', '. Next', '', '. Next'],
    ['after white space', 'one ', 'two', '', 'two'],
  ])('%s', (_name, before, text, after, spaced) => expect(spacedText(before, text, after)).toBe(spaced));
});

describe('dictation into a text field', () => {
  test.each([
    ['input', 'Notes, ', 'the boy sat down\n\nand read', 'Notes, the boy sat down and read'],
    ['textarea', 'Notes, ', 'the boy sat down\n\nand read', 'Notes, the boy sat down\n\nand read'],
  ] as const)('an %s at its end', async (tag, value, text, result) => {
    const element = field(tag, value, value.length);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    expect(await insertDictatedText(pin, text, null, always)).toBe('inserted');
    expect(element.value).toBe(result);
  });

  test('the selection is replaced and a word after it gets a space', async () => {
    const element = field('input', 'He said hello friend', 8, 13);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    expect(await insertDictatedText(pin, 'goodbye to his', null, always)).toBe('inserted');
    expect(element.value).toBe('He said goodbye to his friend');
  });

  test('the cleaned text replaces the raw text', async () => {
    const element = field('textarea', 'Start. ', 7);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    expect(await insertDictatedText(pin, 'um the boy um left', 'The boy left.', always)).toBe('inserted');
    expect(element.value).toBe('Start. The boy left.');
  });

  test('a cleaned text beyond the maximum length keeps the raw text', async () => {
    const element = field('input', '', 0) as HTMLInputElement;
    element.maxLength = 12;
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    expect(await insertDictatedText(pin, 'boy left', 'The boy has left.', always)).toBe('inserted_raw_only');
    expect(element.value).toBe('boy left');
  });

  test('typing around the caret meanwhile leaves the text for copying', async () => {
    const element = field('input', 'The student', 11);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    element.value = 'The student was';
    expect(await insertDictatedText(pin, 'sat down', null, always)).toBe('could_not_place');
    expect(element.value).toBe('The student was');
  });

  test('with the focus moved to another field nothing is inserted', async () => {
    const element = field('input', 'abc', 3);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    field('input', '', 0);
    expect(await insertDictatedText(pin, 'words', null, always)).toBe('could_not_place');
    expect(element.value).toBe('abc');
  });

  test('with the focus on a button the field takes it back', async () => {
    const element = field('input', 'abc', 3);
    const pin = capturePin(findDictationTarget()!) as FieldPin;
    const button = document.createElement('button');
    document.body.appendChild(button);
    button.focus();
    expect(await insertDictatedText(pin, 'words', null, always)).toBe('inserted');
    expect(element.value).toBe('abc words');
  });

  test.each([
    ['a password field', () => Object.assign(document.createElement('input'), { type: 'password' })],
    ['a read-only field', () => Object.assign(document.createElement('input'), { readOnly: true })],
    ['a field inside data-no-dictation', () => {
      const box = document.createElement('div');
      box.setAttribute('data-no-dictation', '');
      document.body.appendChild(box);
      const input = document.createElement('input');
      box.appendChild(input);
      return input;
    }],
  ])('%s is no target', (_name, make) => {
    const element = make();
    if (!element.isConnected) document.body.appendChild(element);
    element.focus();
    expect(findDictationTarget()).toBeNull();
  });
});

describe('dictation into the editor', () => {
  function editor(paragraphs: string[], record = 'w-1'): Editor {
    const host = document.createElement('div');
    host.setAttribute('data-dictation-record', record);
    document.body.appendChild(host);
    const made = new Editor({
      element: host,
      extensions: [Document, Paragraph, Text, UndoRedo],
      content: { type: 'doc', content: paragraphs.map((text) => ({ type: 'paragraph', content: text ? [{ type: 'text', text }] : [] })) },
    });
    made.view.dom.focus();
    return made;
  }
  const texts = (e: Editor) => e.getJSON().content!.map((p) => (p.content ?? []).map((t) => (t as { text?: string }).text ?? '').join(''));

  test('blank lines become paragraphs joined to the ones around the caret', () => {
    const e = editor(['He said, and left.']);
    e.commands.setTextSelection(10);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    return insertDictatedText(pin, 'hello there\n\nthen he', null, always).then((outcome) => {
      expect(outcome).toBe('inserted');
      expect(texts(e)).toEqual(['He said, hello there', 'then he and left.']);
      e.destroy();
    });
  });

  test('the cleaned text replaces the raw one, each an undo step of its own', async () => {
    const e = editor(['Notes: ']);
    e.commands.setTextSelection(8);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    expect(await insertDictatedText(pin, 'um the boy left', 'The boy left.', always)).toBe('inserted');
    expect(texts(e)).toEqual(['Notes: The boy left.']);
    e.commands.undo();
    expect(texts(e)).toEqual(['Notes: um the boy left']);
    e.commands.undo();
    expect(texts(e)).toEqual(['Notes: ']);
    e.destroy();
  });

  test('text typed before the caret moves the pin with it', async () => {
    const e = editor(['ab']);
    e.commands.setTextSelection(3);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    e.commands.insertContentAt(1, 'Z');
    expect(await insertDictatedText(pin, 'cd', null, always)).toBe('inserted');
    expect(texts(e)).toEqual(['Zab cd']);
    e.destroy();
  });

  test('a change across the caret leaves nowhere to insert', async () => {
    const e = editor(['one two three']);
    e.commands.setTextSelection(5);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    e.commands.deleteRange({ from: 3, to: 8 });
    expect(await insertDictatedText(pin, 'four', null, always)).toBe('could_not_place');
    e.destroy();
  });

  test('an editor now showing another record takes nothing', async () => {
    const e = editor(['text']);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    e.view.dom.parentElement!.setAttribute('data-dictation-record', 'w-2');
    expect(await insertDictatedText(pin, 'more', null, always)).toBe('could_not_place');
    e.destroy();
  });

  test('the context is the sentence before the caret', () => {
    const e = editor(['First one. Second, with', 'Third part']);
    e.commands.setTextSelection(e.state.doc.content.size - 1);
    const pin = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    expect(insertionContext(pin)).toBe('Third part');
    e.commands.setTextSelection(24);
    const earlier = capturePin(findDictationTarget(e.view.dom)!) as EditorPin;
    expect(insertionContext(earlier)).toBe('Second, with');
    pin.release();
    earlier.release();
    e.destroy();
  });
});
