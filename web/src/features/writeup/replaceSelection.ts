// Puts accepted paragraphs in place of a stretch of the write-up. The first
// and last paragraph are open, so they join the paragraphs the stretch began
// and ended in: a one-paragraph answer to a selection inside a paragraph
// replaces exactly the selected words.
import type { Editor } from '@tiptap/core';
import { Fragment, Slice } from '@tiptap/pm/model';
import type { SelectionRange } from './editorAiActions';
import type { WriteUpBlock } from './writeUpDocument';

/** Whether the stretch was replaced; a replacement the document cannot take changes nothing. */
export function replaceRangeWithBlocks(editor: Editor, range: SelectionRange, blocks: readonly WriteUpBlock[]): boolean {
  if (blocks.length === 0) return false;
  try {
    const nodes = blocks.map((block) => editor.schema.nodeFromJSON(block));
    const tr = editor.state.tr.replace(range.from, range.to, new Slice(Fragment.from(nodes), 1, 1));
    editor.view.dispatch(tr.scrollIntoView());
    return true;
  } catch (error) {
    console.error('useEditorAiActions: the accepted text could not replace the selection:', error);
    return false;
  }
}
