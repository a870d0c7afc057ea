// The steps of an editor AI action that do not need the screen: what the
// model is given of the document, how its answer becomes a suggestion or a
// notice, how a failure is told, what an accepted change writes to the refine
// audit log, and the paragraphs that replace the selection with its citations
// carried over.
import type { Node as PmNode } from '@tiptap/pm/model';
import { generateUUID } from '../../data/runtime';
import { classifyAiError, isAbortError, isClassifiedAiError, type LLMSettings } from '../llm';
import { PRIOR_CONTEXT_LIMIT, rewriteKindOf } from './editorAi';
import { diffRefinement, type RefinementDiff } from './refinementDiff';
import type { CitationAttrs, WriteUpBlock, WriteUpText } from './writeUpDocument';

export type EditorSurface = 'writeup-observation' | 'writeup-fba';

export interface SourceAnchor {
  sourceId: string | null;
  sourceType: string | null;
  timestamp: string | null;
  sessionId: string | null;
}

export interface SelectionRange {
  from: number;
  to: number;
}

export interface PendingSuggestion {
  before: string;
  after: string;
  diff: RefinementDiff;
  range: SelectionRange;
  sourceAnchor: SourceAnchor | null;
  action: string;
}

export interface Notice {
  message: string;
  durationMs: number | null;
}

export const BUSY_NOTICE: Notice = { message: 'Another AI request is still running. Wait for it to finish.', durationMs: 3000 };
export const STOPPED_NOTICE: Notice = { message: 'Drafting stopped. Nothing added.', durationMs: 3000 };
export const SELECTION_CHANGED_NOTICE: Notice = {
  message: 'The selected text changed while this suggestion was open. Close it and try again.',
  durationMs: 3500,
};
export const AUDIT_FAILED_NOTICE: Notice = { message: "Corvane couldn't save this change. Nothing was changed. Try again.", durationMs: 5000 };

/** The document's text in the stretch before the selection that the model sees, blocks parted by blank lines. */
export function priorContextOf(doc: PmNode, from: number): string {
  return doc.textBetween(Math.max(0, from - PRIOR_CONTEXT_LIMIT), from, '\n\n');
}

const citationOf = (node: PmNode) => node.marks.find((mark) => mark.type.name === 'citation');

/** The anchor of the first citation inside the selection, or null. */
export function firstCitationAnchor(doc: PmNode, range: SelectionRange): SourceAnchor | null {
  let anchor: SourceAnchor | null = null;
  doc.nodesBetween(range.from, range.to, (node) => {
    if (anchor) return false;
    const mark = node.isText ? citationOf(node) : undefined;
    if (mark) {
      const attrs = mark.attrs as CitationAttrs;
      anchor = { sourceId: attrs.anchorSourceId, sourceType: attrs.anchorSourceType, timestamp: attrs.anchorTimestamp, sessionId: attrs.anchorSessionId };
    }
    return true;
  });
  return anchor;
}

export interface CollectedCitation {
  text: string;
  attrs: CitationAttrs;
}

/** One entry per citation key in the range: the text it covers there, joined, and its attributes. */
export function citationsInRange(doc: PmNode, range: SelectionRange): CollectedCitation[] {
  const byKey = new Map<string, CollectedCitation>();
  doc.nodesBetween(range.from, range.to, (node, pos) => {
    const mark = node.isText ? citationOf(node) : undefined;
    if (!mark || node.text === undefined) return true;
    const attrs = mark.attrs as CitationAttrs;
    const covered = node.text.slice(Math.max(0, range.from - pos), Math.max(0, range.to - pos));
    const key = attrs.key ?? JSON.stringify(attrs);
    const known = byKey.get(key);
    if (known) known.text += covered;
    else byKey.set(key, { text: covered, attrs: { ...attrs } });
    return true;
  });
  return [...byKey.values()].filter((citation) => citation.text !== '');
}

/**
 * The accepted text as paragraphs (split at two or more line breaks), each
 * collected citation marking the first occurrence of its text that is not yet
 * marked, longest text first.
 */
export function acceptedBlocks(text: string, citations: readonly CollectedCitation[]): WriteUpBlock[] {
  const longestFirst = [...citations].sort((a, b) => b.text.length - a.text.length);
  return text
    .split(/\n{2,}/)
    .map((block) => block.trim())
    .filter((block) => block !== '')
    .map((paragraphText) => {
      let nodes: WriteUpText[] = [{ type: 'text', text: paragraphText }];
      for (const citation of longestFirst) {
        const at = nodes.findIndex((node) => !node.marks && node.text.includes(citation.text));
        if (at < 0) continue;
        const node = nodes[at];
        const start = node.text.indexOf(citation.text);
        const split: WriteUpText[] = [
          { type: 'text', text: node.text.slice(0, start) },
          { type: 'text', text: citation.text, marks: [{ type: 'citation', attrs: { ...citation.attrs } }] },
          { type: 'text', text: node.text.slice(start + citation.text.length) },
        ];
        nodes = [...nodes.slice(0, at), ...split.filter((p) => p.text !== ''), ...nodes.slice(at + 1)];
      }
      return { type: 'paragraph', content: nodes };
    });
}

/** Whether a suggestion's range still lies inside a document of this size. */
export const rangeFits = ({ from, to }: SelectionRange, size: number) => from >= 0 && to <= size && from <= to;

const collapsed = (text: string) => text.trim().replace(/\s+/g, ' ');

export type RewriteOutcome =
  | { kind: 'empty'; notice: Notice }
  | { kind: 'unchanged'; notice: Notice }
  | { kind: 'suggestion'; suggestion: PendingSuggestion };

/** What the model's answer to an action becomes. */
export function rewriteOutcome(
  action: string,
  selection: { text: string; range: SelectionRange; sourceAnchor: SourceAnchor | null },
  answer: unknown,
): RewriteOutcome {
  if (typeof answer !== 'string' || answer.trim() === '') {
    return { kind: 'empty', notice: { message: 'AI returned an empty rewrite. Selection unchanged.', durationMs: 3000 } };
  }
  if (collapsed(answer) === collapsed(selection.text)) {
    const message =
      rewriteKindOf(action) === 'shorten'
        ? 'AI did not shorten the selected text. Try a smaller selection or edit it directly.'
        : 'AI suggested no changes. The selection was not changed.';
    return { kind: 'unchanged', notice: { message, durationMs: 3000 } };
  }
  return {
    kind: 'suggestion',
    suggestion: { before: selection.text, after: answer, diff: diffRefinement(selection.text, answer), range: selection.range, sourceAnchor: selection.sourceAnchor, action },
  };
}

export interface FailureOutcome {
  notice: Notice;
  /** "not-ready" lasts while the editor is open; "report" counts as a failed attempt and is logged. */
  kind: 'not-ready' | 'stopped' | 'busy' | 'report';
  category?: string;
}

/** How a failed action is told; `readinessNotice` is the AI readiness notice of the host. */
export function rewriteFailure(error: unknown, readinessNotice: string): FailureOutcome {
  const classified = isAbortError(error) || isClassifiedAiError(error) ? error : classifyAiError(error);
  const category = isClassifiedAiError(classified) ? classified.category : 'cancelled';
  if (category === 'generation-unavailable') return { kind: 'not-ready', notice: { message: readinessNotice, durationMs: null } };
  if (category === 'cancelled') return { kind: 'stopped', notice: STOPPED_NOTICE };
  if (category === 'busy') return { kind: 'busy', notice: BUSY_NOTICE };
  const message = classified instanceof Error && classified.message !== '' ? classified.message : 'AI writing action failed';
  // A failure with its reason stays in view until it is dismissed.
  return { kind: 'report', category, notice: { message, durationMs: null } };
}

export const failureLogLabel = (action: string, surface: EditorSurface) => `useEditorAiActions: ${action} (${surface}) failed:`;

export interface RefineAuditEntry {
  id: string;
  sessionId: string;
  studentId: string | null;
  userId: null;
  timestamp: string;
  rawText: string;
  refinedText: string;
  sourceAnchor: SourceAnchor | null;
  promptVersion: 'refine-v1';
  modelId: string;
}

export function refineAuditEntry(
  suggestion: PendingSuggestion,
  session: { id: string; studentId?: string | null },
  settings: Partial<Pick<LLMSettings, 'model'>> & { cloudModel?: string },
  now: Date = new Date(),
): RefineAuditEntry {
  return {
    id: generateUUID(),
    sessionId: session.id,
    studentId: session.studentId ?? null,
    userId: null,
    timestamp: now.toISOString(),
    rawText: suggestion.before,
    refinedText: suggestion.after,
    sourceAnchor: suggestion.sourceAnchor,
    promptVersion: 'refine-v1',
    modelId: settings.model || settings.cloudModel || 'unknown',
  };
}
