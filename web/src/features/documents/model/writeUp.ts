// A write-up as document text, and the plain-style document of a write-up
// (an FBA or a session write-up) with its frame and exhibits.
import type { Row } from '../../../data/runtime';
import type { BodyBlock, BodyRun, IdentityRow, PlainDocumentModel } from '../documentModel';
import { blockHasVisibleText, docToBody } from './docToBody';
import { buildExhibits, numberExhibits, offeredExhibits } from './exhibits';
import { buildDocumentFrame, type FrameContext } from './frame';

const isObject = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);

function parsedDraft(draft: unknown): Row | null {
  if (typeof draft !== 'string') return isObject(draft) ? draft : null;
  try {
    const parsed: unknown = JSON.parse(draft);
    return isObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** Plain text as paragraphs at blank lines, single line breaks kept as breaks. */
export function plainTextBody(text: string): BodyBlock[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n[^\S\n]*\n\s*/)
    .map((paragraph) => paragraph.trim())
    .filter((paragraph) => paragraph !== '')
    .map((paragraph) => {
      const runs: BodyRun[] = [];
      paragraph.split('\n').forEach((line, i) => {
        if (i > 0) runs.push({ kind: 'break' });
        if (line !== '') runs.push({ kind: 'text', text: line });
      });
      return { kind: 'paragraph', runs };
    });
}

/**
 * The write-up of a session or interview as body blocks: its editor draft
 * when that holds a document, else its plain text; null when nothing with
 * visible text remains.
 */
export function writeUpBodyOf(record: unknown): BodyBlock[] | null {
  if (!isObject(record)) return null;
  const source = isObject(record.writeUp) ? record.writeUp : record;
  const draft = parsedDraft(source.writeUpDraft);
  let blocks: BodyBlock[];
  if (draft) blocks = docToBody(draft).filter(blockHasVisibleText);
  else blocks = typeof source.writeUpPlainText === 'string' ? plainTextBody(source.writeUpPlainText) : [];
  return blocks.length > 0 ? blocks : null;
}

export interface WriteUpDocumentInput extends FrameContext {
  title: string;
  right?: readonly IdentityRow[];
  observerLabel?: string | null;
  /** The editor document. */
  doc: unknown;
  /** The session, or session-like record, the exhibits are drawn from. */
  figureInput?: Row | null;
  /** Chosen exhibit ids; the write-up's defaults when not given. */
  figures?: readonly string[] | null;
}

export function composeWriteUpDocument(input: WriteUpDocumentInput): PlainDocumentModel {
  const { figureInput } = input;
  let exhibits: PlainDocumentModel['exhibits'] = [];
  if (figureInput) {
    const figures = input.figures ?? offeredExhibits(figureInput, 'writeup').filter((o) => o.defaultSelected).map((o) => o.id);
    exhibits = buildExhibits(figureInput, { figures }, 'writeup');
  }
  return {
    frame: buildDocumentFrame({ title: input.title, right: input.right, observerLabel: input.observerLabel }, input),
    body: docToBody(input.doc),
    exhibits: numberExhibits(exhibits),
    appendix: [],
  };
}
