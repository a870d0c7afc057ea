// The rich-text editor of a session's write-up: headings and paragraphs with
// bold, italic, citation and drafted-passage marks, and a toolbar whose aids
// insert text drawn from the session at the cursor.
import { Mark, mergeAttributes, type Editor } from '@tiptap/core';
import Bold from '@tiptap/extension-bold';
import Document from '@tiptap/extension-document';
import Heading from '@tiptap/extension-heading';
import Italic from '@tiptap/extension-italic';
import Paragraph from '@tiptap/extension-paragraph';
import Text from '@tiptap/extension-text';
import { UndoRedo } from '@tiptap/extensions';
import { EditorContent, useEditor } from '@tiptap/react';
import { useEffect, useRef } from 'react';
import { CITATION_ATTRS, paragraphsOf, TRACKED_INSERT_ATTRS, TRACKED_INSERT_MARK, type WriteUpDoc } from './writeUpDocument';

export const INSERT_INTRODUCTION_LABEL = 'Insert observation introduction';

/** Attributes kept as they are stored, each written out as a data attribute of the same name. */
const dataAttributes = (names: readonly string[]) =>
  Object.fromEntries(
    names.map((name) => [
      name,
      {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute(`data-${name}`),
        renderHTML: (attrs: Record<string, unknown>) => (attrs[name] == null ? {} : { [`data-${name}`]: String(attrs[name]) }),
      },
    ]),
  );

/** A cited source on a run of text; kept as it is stored so documents round-trip with their citations. */
const Citation = Mark.create({
  name: 'citation',
  inclusive: false,
  addAttributes: () => dataAttributes(CITATION_ATTRS),
  parseHTML: () => [{ tag: 'span[data-citation]' }],
  renderHTML: ({ HTMLAttributes }) => ['span', mergeAttributes({ 'data-citation': '', class: 'cv-writeup-citation' }, HTMLAttributes), 0],
});

/** A passage the local model drafted, marked with its insert and its source so it can later be told out of date. */
const TrackedInsert = Mark.create({
  name: TRACKED_INSERT_MARK,
  inclusive: false,
  addAttributes: () => dataAttributes(TRACKED_INSERT_ATTRS),
  parseHTML: () => [{ tag: 'span[data-tracked-insert]' }],
  renderHTML: ({ HTMLAttributes }) => ['span', mergeAttributes({ 'data-tracked-insert': '', class: 'cv-writeup-drafted' }, HTMLAttributes), 0],
});

export const WRITE_UP_EXTENSIONS = [Document, Paragraph, Text, Heading.configure({ levels: [2, 3] }), Bold, Italic, Citation, TrackedInsert, UndoRedo];

/** Puts a text at the cursor, each block separated by a blank line becoming its own paragraph. */
export function insertTextAtCursor(editor: Editor, text: string): boolean {
  const blocks = paragraphsOf(text);
  if (blocks.length === 0) return false;
  return editor.chain().focus().insertContent(blocks).run();
}

export interface WriteUpEditorProps {
  initialDoc: WriteUpDoc;
  readOnly: boolean;
  /** The session's observation introduction, worked out when the button is pressed; no button without it. */
  introduction?: () => string;
  onChange: (doc: WriteUpDoc) => void;
  /** The editor once it exists, for callers that act on the document (and tests). */
  onReady?: (editor: Editor) => void;
}

export default function WriteUpEditor({ initialDoc, readOnly, introduction, onChange, onReady }: WriteUpEditorProps) {
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    extensions: WRITE_UP_EXTENSIONS,
    content: initialDoc,
    editable: !readOnly,
    editorProps: { attributes: { class: 'cv-writeup-document', 'aria-label': 'Write-up', 'aria-multiline': 'true', role: 'textbox' } },
    onUpdate: ({ editor: e }) => changed.current(e.getJSON() as WriteUpDoc),
  });
  useEffect(() => {
    if (editor) editor.setEditable(!readOnly, false);
  }, [editor, readOnly]);
  useEffect(() => {
    if (editor && onReady) onReady(editor);
  }, [editor, onReady]);

  return (
    <div className="cv-writeup-editor">
      {introduction && (
        <div role="toolbar" aria-label="Write-up tools" className="cv-writeup-toolbar">
          <button
            type="button"
            className="cv-button"
            aria-label={INSERT_INTRODUCTION_LABEL}
            title={INSERT_INTRODUCTION_LABEL}
            disabled={!editor || readOnly}
            // The editor keeps its cursor while the button is pressed.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => editor && insertTextAtCursor(editor, introduction())}
          >
            {INSERT_INTRODUCTION_LABEL}
          </button>
        </div>
      )}
      <EditorContent editor={editor} />
    </div>
  );
}
