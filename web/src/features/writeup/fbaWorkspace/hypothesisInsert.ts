// Drafted hypothesis statements as write-up paragraphs: one per behaviour, the
// statement's payoff phrase under a citation that carries the insertion's id,
// and the record of what each insertion was based on. Model text only ever
// becomes text nodes.
import { FUNCTIONS } from '../fbaHypothesisFacts';
import { rankFunctionClaims } from '../fbaHypothesisTemplate';
import type { CitationAttrs, WriteUpBlock, WriteUpText } from '../writeUpDocument';
import type { FbaCase } from './fbaCase';
import type { InsertSnapshot } from './fbaWriteUpRecord';
import type { HypothesisStatement } from './hypothesisDrafting';

export const HYPOTHESIS_SOURCE_TYPE = 'fba-hypothesis';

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
  const [start, end] = anchorRange && anchorRange[0] < anchorRange[1] && anchorRange[1] <= text.length ? anchorRange : [0, text.length];
  const nodes: WriteUpText[] = [
    { type: 'text', text: text.slice(0, start) },
    { type: 'text', text: text.slice(start, end), marks: [{ type: 'citation', attrs: citation }] },
    { type: 'text', text: text.slice(end) },
  ];
  return { type: 'paragraph', content: nodes.filter((node) => node.text !== '') };
}

/** A short stable digest of a text, enough to tell whether a basis changed. */
function digestOf(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

/** What the statement was drafted from: the behaviour, its function claim, its evidence and event total, and the sessions. */
export function insertSnapshotOf(statement: HypothesisStatement, chosen: string | null, fbaCase: FbaCase, now: Date): InsertSnapshot {
  const { card } = statement;
  const claim = chosen ?? rankFunctionClaims(card.functionEvidence, card.eventCount)[0]?.func ?? null;
  const votes = FUNCTIONS.map((fn) => `${fn}:${card.functionEvidence[fn]?.count ?? 0}/${card.functionEvidence[fn]?.total ?? card.eventCount}`).join(',');
  return {
    sourceBlock: 'hypothesis',
    behaviors: { [statement.behavior]: { effective: claim, voteHash: digestOf(`${votes};events:${card.eventCount}`) } },
    sessionBasis: fbaCase.sessionIds.join(','),
    insertedAt: now.toISOString(),
  };
}
