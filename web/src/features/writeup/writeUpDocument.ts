// A session's write-up as the editor stores it: a document of level-2 and
// level-3 headings and paragraphs of text with bold, italic, citation and
// drafted-passage marks, kept on the session as JSON text together with its
// plain text. Pure functions, no editor, so the stored form can be read and
// checked anywhere.

export interface CitationAttrs {
  key: string | null;
  anchorSourceId: string | null;
  anchorSourceType: string | null;
  anchorTimestamp: string | null;
  anchorSessionId: string | null;
  anchorLabel: string | null;
}

/** The mark of a passage the local model drafted: which insert it is and what it was drafted from. */
export const TRACKED_INSERT_MARK = 'trackedInsertMark';
export const TRACKED_INSERT_ATTRS = ['insertId', 'sourceBlock', 'sourceSessionId', 'sourceEntryId', 'sourceDigest'] as const;

export type WriteUpMark =
  | { type: 'bold' }
  | { type: 'italic' }
  | { type: 'citation'; attrs: CitationAttrs }
  | { type: typeof TRACKED_INSERT_MARK; attrs: Partial<Record<(typeof TRACKED_INSERT_ATTRS)[number], string | null>> };

export interface WriteUpText {
  type: 'text';
  text: string;
  marks?: WriteUpMark[];
}

export interface WriteUpBlock {
  type: 'heading' | 'paragraph';
  attrs?: { level: 2 | 3 };
  content?: WriteUpText[];
}

export interface WriteUpDoc {
  type: 'doc';
  content: WriteUpBlock[];
}

export const CITATION_ATTRS: readonly (keyof CitationAttrs)[] = ['key', 'anchorSourceId', 'anchorSourceType', 'anchorTimestamp', 'anchorSessionId', 'anchorLabel'];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export const emptyWriteUp = (): WriteUpDoc => ({ type: 'doc', content: [{ type: 'paragraph' }] });

/** A paragraph holding one text; an empty text gives an empty paragraph. */
export const paragraph = (text: string): WriteUpBlock => (text === '' ? { type: 'paragraph' } : { type: 'paragraph', content: [{ type: 'text', text }] });

/** Each block's text nodes joined, blocks separated by a blank line. */
export function plainTextOf(doc: unknown): string {
  if (!isObject(doc) || !Array.isArray(doc.content)) return '';
  return doc.content
    .filter(isObject)
    .map((block) => (Array.isArray(block.content) ? block.content.filter(isObject).map((node) => (typeof node.text === 'string' ? node.text : '')).join('') : ''))
    .join('\n\n');
}

/**
 * A text as the paragraphs an insertion makes: one per block separated by a
 * blank line. A single line break inside a block has no node of its own in
 * the write-up, so it reads as a blank.
 */
export function paragraphsOf(text: string): WriteUpBlock[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n[^\S\n]*\n\s*/)
    .map((block) => block.replace(/\s*\n\s*/g, ' ').trim())
    .filter((block) => block !== '')
    .map(paragraph);
}

/** The document with a text put after what it holds; a document holding no text is replaced by it. */
export function withTextAppended(doc: WriteUpDoc, text: string): WriteUpDoc {
  const blocks = paragraphsOf(text);
  if (blocks.length === 0) return doc;
  return { ...doc, content: [...(plainTextOf(doc).trim() === '' ? [] : doc.content), ...blocks] };
}

/**
 * The stored write-up as a document: the draft's JSON text when it holds a
 * document, else the stored plain text as paragraphs, else an empty write-up.
 */
export function storedWriteUp(draft: unknown, plainText: unknown): WriteUpDoc {
  let parsed: unknown = draft;
  if (typeof draft === 'string') {
    try {
      parsed = JSON.parse(draft);
    } catch {
      parsed = null;
    }
  }
  if (isObject(parsed) && parsed.type === 'doc' && Array.isArray(parsed.content)) {
    const doc = parsed as unknown as WriteUpDoc;
    return doc.content.length > 0 ? doc : emptyWriteUp();
  }
  if (typeof plainText === 'string' && plainText.trim() !== '') {
    const blocks = paragraphsOf(plainText);
    if (blocks.length > 0) return { type: 'doc', content: blocks };
  }
  return emptyWriteUp();
}

const BLOCK_TYPES = new Set(['heading', 'paragraph']);
const MARK_TYPES = new Set(['bold', 'italic', 'citation', TRACKED_INSERT_MARK]);

/**
 * Whether a stored document holds anything outside the write-up format (a
 * node or mark of another kind). Such a document cannot be edited here
 * without dropping what the editor does not know.
 */
export function hasUnsupportedContent(doc: WriteUpDoc): boolean {
  return doc.content.some((block) => {
    if (!isObject(block) || !BLOCK_TYPES.has(block.type)) return true;
    if (block.content === undefined) return false;
    if (!Array.isArray(block.content)) return true;
    return block.content.some(
      (node) =>
        !isObject(node) ||
        node.type !== 'text' ||
        (node.marks !== undefined && (!Array.isArray(node.marks) || node.marks.some((mark) => !isObject(mark) || !MARK_TYPES.has(mark.type)))),
    );
  });
}

/** The session members a change of the write-up writes. */
export function writeUpChanges(doc: WriteUpDoc, now: Date = new Date()): { writeUpDraft: string; writeUpPlainText: string; writeUpUpdatedAt: string } {
  return { writeUpDraft: JSON.stringify(doc), writeUpPlainText: plainTextOf(doc), writeUpUpdatedAt: now.toISOString() };
}
