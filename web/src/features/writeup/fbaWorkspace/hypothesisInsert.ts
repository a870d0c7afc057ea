// Drafted hypothesis statements as write-up paragraphs: one per behaviour, the
// statement's payoff phrase under a citation, every node marked with the
// insertion it belongs to (one insertion per draft), and the record of what
// each insertion was based on. Model text only ever becomes text nodes.
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { blockPositionAtCursor, insertBlockRange } from '../draftPlacement';
import { FUNCTIONS } from '../fbaHypothesisFacts';
import { rankFunctionClaims } from '../fbaHypothesisTemplate';
import { TRACKED_INSERT_MARK, type CitationAttrs, type WriteUpBlock, type WriteUpMark, type WriteUpText } from '../writeUpDocument';
import type { FbaCase } from './fbaCase';
import type { InsertSnapshot } from './fbaWriteUpRecord';
import type { HypothesisStatement } from './hypothesisDrafting';

export const HYPOTHESIS_SOURCE_TYPE = 'fba-hypothesis';
export const HYPOTHESIS_BLOCK = 'hypothesis';

export function statementParagraph(statement: HypothesisStatement, insertionId: string, sessionId: string | null): WriteUpBlock {
  const { text, anchorRange } = statement;
  const label = text.slice(0, 40);
  const citation: CitationAttrs = {
    key: label,
    anchorSourceId: insertionId,
    anchorSourceType: HYPOTHESIS_SOURCE_TYPE,
    anchorTimestamp: null,
    anchorSessionId: sessionId,
    anchorLabel: label,
  };
  const tracked: WriteUpMark = { type: TRACKED_INSERT_MARK, attrs: { insertId: insertionId, sourceBlock: HYPOTHESIS_BLOCK } };
  const [start, end] = anchorRange && anchorRange[0] < anchorRange[1] && anchorRange[1] <= text.length ? anchorRange : [0, text.length];
  const nodes: WriteUpText[] = [
    { type: 'text', text: text.slice(0, start), marks: [tracked] },
    { type: 'text', text: text.slice(start, end), marks: [{ type: 'citation', attrs: citation }, tracked] },
    { type: 'text', text: text.slice(end), marks: [tracked] },
  ];
  return { type: 'paragraph', content: nodes.filter((node) => node.text !== '') };
}

/** A short stable digest of a text, enough to tell whether a basis changed. */
function digestOf(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

/** What an insertion was drafted from: per behaviour its function claim and a digest of its evidence and event total, and the sessions. */
export function insertSnapshotOf(
  statements: readonly HypothesisStatement[],
  claims: Readonly<Record<string, string>>,
  fbaCase: FbaCase,
  now: Date,
): InsertSnapshot {
  const behaviors: InsertSnapshot['behaviors'] = {};
  for (const { behavior, card } of statements) {
    const effective = claims[behavior] ?? rankFunctionClaims(card.functionEvidence, card.eventCount)[0]?.func ?? null;
    const votes = FUNCTIONS.map((fn) => `${fn}:${card.functionEvidence[fn]?.count ?? 0}/${card.functionEvidence[fn]?.total ?? card.eventCount}`).join(',');
    behaviors[behavior] = { effective, voteHash: digestOf(`${votes};events:${card.eventCount}`) };
  }
  return { sourceBlock: 'hypothesis', behaviors, sessionBasis: fbaCase.sessionIds.join(','), insertedAt: now.toISOString() };
}

/** The hypothesis insertion whose statement holds the cursor's block, or null. */
export function statementInsertionAt(doc: PmNode, position: number): string | null {
  const $pos = doc.resolve(Math.min(Math.max(position, 0), doc.content.size));
  if ($pos.depth === 0) return null;
  let found: string | null = null;
  $pos.node(1).descendants((node) => {
    const mark = node.marks.find((m) => m.type.name === TRACKED_INSERT_MARK && m.attrs.sourceBlock === HYPOTHESIS_BLOCK);
    if (mark && typeof mark.attrs.insertId === 'string') found = mark.attrs.insertId;
    return found === null;
  });
  return found;
}

/**
 * Puts the statements in place of the insertion they replace, or at the
 * cursor when there is none to replace or it is no longer there: before or
 * after the paragraph that holds the cursor, which is never split (the cursor may
 * stand in a statement that stays). Answers whether they replaced it.
 */
export function placeStatements(editor: Editor, blocks: WriteUpBlock[], replaceId: string | null): boolean {
  const range = replaceId ? insertBlockRange(editor.state.doc, replaceId) : null;
  editor.chain().insertContentAt(range ?? statementPositionAtCursor(editor), blocks).run();
  return range !== null;
}

/** Before the top-level block when the cursor stands at its very start (a fresh workspace's cursor), else after it. */
function statementPositionAtCursor(editor: Editor) {
  const { $head } = editor.state.selection;
  const atBlockStart = $head.depth > 0 && $head.pos === $head.start(1) + $head.depth - 1;
  return atBlockStart && $head.parent.textContent !== '' ? $head.before(1) : blockPositionAtCursor(editor);
}
