// A session's write-up as the results show it beside its summary: one line
// per block, headings marked, a table only named (the write-up shows it).
import type { Row } from '../../data/runtime';
import { storedWriteUp } from './writeUpDocument';
import { hasWriteUp } from './writeUpText';

export interface WriteUpPreviewBlock {
  kind: 'heading' | 'paragraph' | 'table';
  text: string;
}

export const TABLE_IN_WRITE_UP = 'Table shown in the write-up.';

const textOf = (node: unknown): string => {
  if (typeof node !== 'object' || node === null) return '';
  const { text, content } = node as { text?: unknown; content?: unknown };
  if (typeof text === 'string') return text;
  return Array.isArray(content) ? content.map(textOf).join('') : '';
};

/** The write-up's blocks, or null when the session has no write-up with text in it. */
export function writeUpPreviewOf(session: Row): WriteUpPreviewBlock[] | null {
  if (!hasWriteUp(session)) return null;
  const doc = storedWriteUp(session.writeUpDraft, session.writeUpPlainText) as { content: unknown[] };
  const blocks = doc.content.flatMap((block): WriteUpPreviewBlock[] => {
    const type = typeof block === 'object' && block !== null ? (block as { type?: unknown }).type : null;
    if (type === 'table') return [{ kind: 'table', text: TABLE_IN_WRITE_UP }];
    const text = textOf(block).trim();
    if (text === '') return [];
    return [{ kind: type === 'heading' ? 'heading' : 'paragraph', text }];
  });
  return blocks.length > 0 ? blocks : null;
}
