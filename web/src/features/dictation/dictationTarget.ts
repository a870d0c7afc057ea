// Where dictated text goes: the focused text field or editor, and the pin
// that remembers the caret at the key press.
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';

const FIELD_TYPES = new Set(['text', 'search', 'url', 'tel']);
export const PIN_CONTEXT_CHARS = 40;

export type TextField = HTMLInputElement | HTMLTextAreaElement;

export type DictationTarget = { kind: 'field'; element: TextField } | { kind: 'editor'; editor: Editor; element: HTMLElement };

export interface FieldPin {
  kind: 'field';
  element: TextField;
  start: number;
  end: number;
  selected: string;
  before: string;
  after: string;
}

export interface EditorPin {
  kind: 'editor';
  editor: Editor;
  element: HTMLElement;
  record: string | null;
  from: number;
  to: number;
  invalid: boolean;
  /** Stops following the editor's changes. */
  release: () => void;
}

export type DictationPin = FieldPin | EditorPin;

export function isTextField(element: Element | null): element is TextField {
  if (element instanceof HTMLTextAreaElement) return true;
  return element instanceof HTMLInputElement && FIELD_TYPES.has(element.type);
}

function editorOf(element: Element): { editor: Editor; element: HTMLElement } | null {
  const dom = element.closest('.ProseMirror') as (HTMLElement & { editor?: Editor }) | null;
  const editor = dom?.editor;
  if (!dom || !editor || editor.isDestroyed || !editor.isEditable) return null;
  return { editor, element: dom };
}

export function findDictationTarget(focused: Element | null = document.activeElement): DictationTarget | null {
  if (!focused || focused.closest('[data-no-dictation]')) return null;
  if (isTextField(focused)) return focused.disabled || focused.readOnly ? null : { kind: 'field', element: focused };
  const editor = editorOf(focused);
  return editor ? { kind: 'editor', ...editor } : null;
}

export function fieldPin(element: TextField): FieldPin {
  const value = element.value;
  const start = element.selectionStart ?? value.length;
  const end = element.selectionEnd ?? value.length;
  return {
    kind: 'field',
    element,
    start,
    end,
    selected: value.slice(start, end),
    before: value.slice(Math.max(0, start - PIN_CONTEXT_CHARS), start),
    after: value.slice(end, end + PIN_CONTEXT_CHARS),
  };
}

function editorPin(editor: Editor, element: HTMLElement): EditorPin {
  const { from, to } = editor.state.selection;
  const pin: EditorPin = {
    kind: 'editor',
    editor,
    element,
    record: element.closest('[data-dictation-record]')?.getAttribute('data-dictation-record') ?? null,
    from,
    to,
    invalid: false,
    release: () => {},
  };
  const follow = ({ transaction }: { transaction: Transaction }) => {
    if (!transaction.docChanged) return;
    const mapping = transaction.mapping;
    const start = mapping.mapResult(pin.from, 1);
    const end = mapping.mapResult(pin.to, -1);
    // A change inside the pinned range, or one that deletes across a pinned
    // position, leaves nowhere sensible to put the text.
    let touched = false;
    transaction.steps.forEach((step, index) => {
      step.getMap().forEach((oldStart, oldEnd) => {
        const map = mapping.slice(0, index);
        const from = map.map(pin.from, 1);
        const to = map.map(pin.to, -1);
        if (pin.from === pin.to ? oldStart < from && oldEnd > from : oldStart < to && oldEnd > from) touched = true;
      });
    });
    pin.from = start.pos;
    pin.to = Math.max(start.pos, end.pos);
    if (touched || start.deleted || end.deleted) pin.invalid = true;
  };
  editor.on('transaction', follow);
  pin.release = () => editor.off('transaction', follow);
  return pin;
}

export function capturePin(target: DictationTarget): DictationPin {
  return target.kind === 'field' ? fieldPin(target.element) : editorPin(target.editor, target.element);
}
