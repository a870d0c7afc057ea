// Where a drafted passage goes in the editor: in place of the passage it
// redrafts, at the end of the write-up as a paragraph of its own, inline after
// the last passage put there, or as blocks at the cursor. Drafted text goes in
// as editor nodes built from JSON, never parsed as HTML.
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { TRACKED_INSERT_MARK } from './writeUpDocument';
import type { TrackedBlock, TrackedText } from './writeUpDrafting';

interface Range {
  from: number;
  to: number;
}

const carries = (node: PmNode, insertId: string) =>
  node.isText && node.marks.some((mark) => mark.type.name === TRACKED_INSERT_MARK && mark.attrs.insertId === insertId);

/** The text an insert marks, from its first character to its last; null when it is no longer there. */
export function insertTextRange(doc: PmNode, insertId: string): Range | null {
  let range: Range | null = null;
  doc.descendants((node, pos) => {
    if (!carries(node, insertId)) return;
    range = { from: range?.from ?? pos, to: pos + node.nodeSize };
  });
  return range;
}

/** The top-level blocks that hold an insert's text, whole. */
export function insertBlockRange(doc: PmNode, insertId: string): Range | null {
  let range: Range | null = null;
  doc.forEach((block, offset) => {
    let holds = false;
    block.descendants((node) => {
      if (carries(node, insertId)) holds = true;
      return !holds;
    });
    if (holds) range = { from: range?.from ?? offset, to: offset + block.nodeSize };
  });
  return range;
}

/** Whether a document holds no text at all (a fresh write-up is one empty paragraph). */
const holdsNoText = (doc: PmNode) => doc.textContent.trim() === '';

export type EventLanding = { replace: string } | { after: string } | { end: true };

/**
 * Puts an event's drafted text where its landing point says; answers where
 * the text ends, or null when the passage to replace is gone. A landing after
 * a passage that is gone falls back to the end of the write-up.
 */
export function placeEventText(editor: Editor, node: TrackedText, landing: EventLanding, moveCursor: boolean): number | null {
  const options = { updateSelection: moveCursor };
  const doc = editor.state.doc;
  const insertId = node.marks[0].attrs.insertId;
  if ('replace' in landing) {
    const range = insertTextRange(doc, landing.replace);
    if (!range) return null;
    editor.chain().insertContentAt(range, node, options).run();
  } else {
    const anchor = 'after' in landing ? insertTextRange(doc, landing.after) : null;
    if (anchor) editor.chain().insertContentAt(anchor.to, [{ type: 'text', text: ' ' }, node], options).run();
    else {
      const paragraph = { type: 'paragraph', content: [node] };
      const whole = { from: 0, to: doc.content.size };
      editor.chain().insertContentAt(holdsNoText(doc) ? whole : doc.content.size, paragraph, options).run();
    }
  }
  return insertTextRange(editor.state.doc, insertId)?.to ?? null;
}

/** The position after the top-level block that holds the cursor; a write-up holding no text is replaced. */
export function blockPositionAtCursor(editor: Editor): Range | number {
  const doc = editor.state.doc;
  if (holdsNoText(doc)) return { from: 0, to: doc.content.size };
  const { $head } = editor.state.selection;
  return $head.depth === 0 ? $head.pos : $head.after(1);
}

/**
 * Puts a session's heading and paragraphs in place of the insert they
 * redraft, or at a position; answers the position after them.
 */
export function placeSessionBlocks(editor: Editor, blocks: TrackedBlock[], at: { replace: string } | { at: Range | number }): number | null {
  let target: Range | number;
  if ('replace' in at) {
    const range = insertBlockRange(editor.state.doc, at.replace);
    if (!range) return null;
    target = range;
  } else {
    target = at.at;
  }
  const insertId = blocks[0]?.content[0]?.marks[0].attrs.insertId;
  editor.chain().insertContentAt(target, blocks, { updateSelection: false }).run();
  return insertId ? (insertBlockRange(editor.state.doc, insertId)?.to ?? null) : null;
}
