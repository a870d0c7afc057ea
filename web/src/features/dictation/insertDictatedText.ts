// Puts dictated text where the caret was at the key press: into a text field
// through the browser's text-insertion command (so undo takes it back in one
// step), or into an editor as paragraphs joined to the ones around them.
import { closeHistory } from '@tiptap/pm/history';
import { Fragment, Slice, type Node as PmNode } from '@tiptap/pm/model';
import { PIN_CONTEXT_CHARS, type DictationPin, type EditorPin, type FieldPin } from './dictationTarget';

export type InsertOutcome = 'inserted' | 'inserted_raw_only' | 'could_not_place';

const OPENERS = new Set(['(', '[', '{', '"', "'", '“', '‘']);
const CLOSERS = new Set(['.', ',', ';', ':', '!', '?', ')', ']', '}', '”', '’']);

/** The text with the spaces it needs between what stands before and after it. */
export function spacedText(before: string, text: string, after: string): string {
  const last = before.slice(-1);
  const lead = before !== '' && !/\s$/u.test(before) && !OPENERS.has(last) && !CLOSERS.has(text.charAt(0)) ? ' ' : '';
  const trail = /^[\p{L}\p{N}]/u.test(after) ? ' ' : '';
  return `${lead}${text}${trail}`;
}

/** A single-line input takes one line: every line break with the white space around it becomes a space. */
export const oneLine = (text: string) => text.replace(/\s*\n[\s\n]*/g, ' ');

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function isEditable(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image', 'hidden'].includes(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

function replaceInField(field: FieldPin['element'], start: number, end: number, text: string): boolean {
  field.setSelectionRange(start, end);
  try {
    // The editing command keeps the change on the field's own undo stack.
    return document.execCommand('insertText', false, text);
  } catch {
    return false;
  }
}

async function insertIntoField(pin: FieldPin, raw: string, cleaned: string | null, stillCurrent: () => boolean): Promise<InsertOutcome> {
  const field = pin.element;
  if (!field.isConnected || field.disabled || field.readOnly) return 'could_not_place';
  if (document.activeElement !== field) {
    if (isEditable(document.activeElement)) return 'could_not_place';
    field.focus();
    await nextFrame();
    if (!stillCurrent()) return 'could_not_place';
  }
  if (document.activeElement !== field) return 'could_not_place';
  const value = field.value;
  const before = value.slice(Math.max(0, pin.start - PIN_CONTEXT_CHARS), pin.start);
  if (before !== pin.before || value.slice(pin.start, pin.end) !== pin.selected || value.slice(pin.end, pin.end + PIN_CONTEXT_CHARS) !== pin.after) {
    return 'could_not_place';
  }
  const single = field instanceof HTMLInputElement;
  const shaped = (text: string) => spacedText(value.slice(0, pin.start), single ? oneLine(text) : text, value.slice(pin.end));
  const rawText = shaped(raw);
  if (!replaceInField(field, pin.start, pin.end, rawText)) return 'could_not_place';
  if (cleaned === null) return 'inserted';
  if (field.value.slice(pin.start, pin.start + rawText.length) !== rawText) return 'inserted_raw_only';
  const cleanText = shaped(cleaned);
  if (field.maxLength >= 0 && field.value.length - rawText.length + cleanText.length > field.maxLength) return 'inserted_raw_only';
  return replaceInField(field, pin.start, pin.start + rawText.length, cleanText) ? 'inserted' : 'inserted_raw_only';
}

/** The paragraphs of a text: split at blank lines, each remaining line break a space, empty ones dropped. */
export function textParagraphs(text: string): string[] {
  return text
    .split(/\n\s*\n/)
    .map((paragraph) => paragraph.replace(/\s*\n\s*/g, ' '))
    .filter((paragraph) => paragraph.trim() !== '');
}

function replaceWithParagraphs(pin: EditorPin, from: number, to: number, text: string): number {
  const { editor } = pin;
  const doc = editor.state.doc;
  const before = doc.textBetween(Math.max(0, from - 1), from, '\n', '\n');
  const after = doc.textBetween(to, Math.min(doc.content.size, to + 1), '\n', '\n');
  const paragraphs = textParagraphs(text);
  if (paragraphs.length === 0) return from;
  paragraphs[0] = spacedText(before, paragraphs[0], '');
  const lastIndex = paragraphs.length - 1;
  paragraphs[lastIndex] = spacedText('', paragraphs[lastIndex], after);
  const schema = editor.schema;
  const nodes: PmNode[] = paragraphs.map((paragraph) => schema.nodes.paragraph.create(null, schema.text(paragraph)));
  const tr = editor.state.tr.replace(from, to, new Slice(Fragment.from(nodes), 1, 1));
  // Each change closes the undo group, so the dictated text is undone as a step of its own.
  closeHistory(tr);
  const end = tr.mapping.map(to, 1);
  editor.view.dispatch(tr.scrollIntoView());
  return end;
}

function closeUndoGroup(pin: EditorPin): void {
  pin.editor.view.dispatch(closeHistory(pin.editor.state.tr));
}

function insertIntoEditor(pin: EditorPin, raw: string, cleaned: string | null): InsertOutcome {
  pin.release();
  const { editor, element } = pin;
  if (editor.isDestroyed || !editor.isEditable || pin.invalid || !element.isConnected) return 'could_not_place';
  const record = element.closest('[data-dictation-record]')?.getAttribute('data-dictation-record') ?? null;
  if (record !== pin.record) return 'could_not_place';
  const from = pin.from;
  const to = Math.min(pin.to, editor.state.doc.content.size);
  try {
    const end = replaceWithParagraphs(pin, from, to, raw);
    if (cleaned !== null) replaceWithParagraphs(pin, from, end, cleaned);
    closeUndoGroup(pin);
  } catch {
    return 'could_not_place';
  }
  return 'inserted';
}

export async function insertDictatedText(pin: DictationPin, raw: string, cleaned: string | null, stillCurrent: () => boolean): Promise<InsertOutcome> {
  return pin.kind === 'field' ? insertIntoField(pin, raw, cleaned, stillCurrent) : insertIntoEditor(pin, raw, cleaned);
}

/** The sentence that the dictated text continues: what follows the last sentence end or line break before the caret. */
export function insertionContext(pin: DictationPin): string | null {
  let before: string;
  if (pin.kind === 'field') before = pin.element.value.slice(0, pin.start);
  else {
    if (pin.invalid) return null;
    const from = Math.min(pin.from, pin.editor.state.doc.content.size);
    before = pin.editor.state.doc.textBetween(Math.max(0, from - 300), from, '\n', '\n');
  }
  const tail = before.slice(-300);
  const ends = ['. ', '? ', '! ', '\n'].map((mark) => {
    const at = tail.lastIndexOf(mark);
    return at < 0 ? -1 : at + mark.length;
  });
  return tail.slice(Math.max(0, ...ends));
}
