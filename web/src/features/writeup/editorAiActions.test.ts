// @vitest-environment node
// What an editor AI action makes of the model's answer, of a failure and of an
// accepted suggestion, on documents of the write-up editor's own schema.
import { getSchema } from '@tiptap/core';
import { Node as PmNode } from '@tiptap/pm/model';
import { describe, expect, it } from 'vitest';
import { abortError, ClassifiedAiError, ServingRequestError, AI_GENERATION_UNAVAILABLE, AI_NOT_READY } from '../llm/aiErrors';
import {
  acceptedBlocks,
  citationsInRange,
  failureLogLabel,
  firstCitationAnchor,
  priorContextOf,
  rangeFits,
  refineAuditEntry,
  rewriteFailure,
  rewriteOutcome,
} from './editorAiActions';
import { WRITE_UP_EXTENSIONS } from './WriteUpEditor';
import type { CitationAttrs, WriteUpBlock, WriteUpDoc, WriteUpText } from './writeUpDocument';

const schema = getSchema(WRITE_UP_EXTENSIONS);
const cite = (key: string, sourceId: string): CitationAttrs => ({
  key,
  anchorSourceId: sourceId,
  anchorSourceType: 'abc-entry',
  anchorTimestamp: '09:12',
  anchorSessionId: 'session-1',
  anchorLabel: null,
});
const docOf = (json: WriteUpDoc) => PmNode.fromJSON(schema, json);
const plain = (text: string): WriteUpText => ({ type: 'text', text });
const para = (...content: WriteUpText[]): WriteUpBlock => ({ type: 'paragraph', content });
const cited = (text: string, attrs: CitationAttrs): WriteUpText => ({ type: 'text', text, marks: [{ type: 'citation', attrs }] });

const doc = docOf({
  type: 'doc',
  content: [
    para(plain('Opening lines.')),
    para(plain('He '), cited('hit the peer', cite('c1', 'e1')), plain(' and '), cited('left', cite('c2', 'e2')), plain(' at 9:12.')),
  ],
});
// The second paragraph's text starts after the first block and its own opening.
const second = 'Opening lines.'.length + 2 + 1;

describe('the selection and its surroundings', () => {
  it('gives the text before the selection with blocks parted by blank lines, at most 1500 positions back', () => {
    expect(priorContextOf(doc, second + 3)).toBe('Opening lines.\n\nHe ');
    const long = docOf({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: `${'x'.repeat(5000)}END` }] }] });
    const context = priorContextOf(long, 1 + 5000);
    expect(context).toBe('x'.repeat(1500));
  });

  it('finds the first citation anchor and each citation\'s covered text inside the range', () => {
    const range = { from: second + 7, to: second + 'He hit the peer and le'.length };
    expect(firstCitationAnchor(doc, range)).toEqual({ sourceId: 'e1', sourceType: 'abc-entry', timestamp: '09:12', sessionId: 'session-1' });
    expect(citationsInRange(doc, range)).toEqual([
      { text: 'the peer', attrs: cite('c1', 'e1') },
      { text: 'le', attrs: cite('c2', 'e2') },
    ]);
    expect(firstCitationAnchor(doc, { from: 1, to: 10 })).toBeNull();
  });

  it.each([
    { range: { from: 0, to: 10 }, fits: true },
    { range: { from: -1, to: 3 }, fits: false },
    { range: { from: 3, to: doc.content.size + 1 }, fits: false },
    { range: { from: 8, to: 4 }, fits: false },
    { range: { from: 5, to: doc.content.size }, fits: true },
  ])('a range $range fits the document: $fits', ({ range, fits }) => {
    expect(rangeFits(range, doc.content.size)).toBe(fits);
  });
});

describe('the accepted text', () => {
  it('becomes paragraphs with each citation on the first unmarked occurrence of its text, longest first', () => {
    const blocks = acceptedBlocks('He hit the peer, then left.\n\n\n  The peer left too. \n\n', [
      { text: 'left', attrs: cite('c2', 'e2') },
      { text: 'hit the peer', attrs: cite('c1', 'e1') },
    ]);
    expect(blocks).toEqual([
      para(plain('He '), cited('hit the peer', cite('c1', 'e1')), plain(', then '), cited('left', cite('c2', 'e2')), plain('.')),
      para(plain('The peer '), cited('left', cite('c2', 'e2')), plain(' too.')),
    ]);
    // The blocks are valid content of the editor's document.
    expect(() => docOf({ type: 'doc', content: blocks }).check()).not.toThrow();
  });
});

describe('the model\'s answer', () => {
  const selection = { text: 'He hit the peer 3 times.', range: { from: 4, to: 28 }, sourceAnchor: null };
  it.each([
    { action: 'rewrite', answer: '   ', kind: 'empty', message: 'AI returned an empty rewrite. Selection unchanged.' },
    { action: 'rewrite', answer: null, kind: 'empty', message: 'AI returned an empty rewrite. Selection unchanged.' },
    { action: 'rewrite', answer: '  He hit  the\npeer 3 times. ', kind: 'unchanged', message: 'AI suggested no changes. The selection was not changed.' },
    { action: 'tighten', answer: 'He hit the peer 3 times.', kind: 'unchanged', message: 'AI did not shorten the selected text. Try a smaller selection or edit it directly.' },
  ])('$action answering $answer is $kind', ({ action, answer, kind, message }) => {
    const outcome = rewriteOutcome(action, selection, answer);
    expect(outcome.kind).toBe(kind);
    expect(outcome.kind !== 'suggestion' && outcome.notice).toEqual({ message, durationMs: 3000 });
  });

  it('a changed answer becomes the pending suggestion with its diff', () => {
    const outcome = rewriteOutcome('tighten', selection, 'He showed physical aggression.');
    expect(outcome.kind).toBe('suggestion');
    if (outcome.kind !== 'suggestion') return;
    expect(outcome.suggestion).toMatchObject({ before: selection.text, after: 'He showed physical aggression.', range: selection.range, sourceAnchor: null, action: 'tighten' });
    expect(outcome.suggestion.diff.numeralDropped).toEqual(['3']);
    expect(outcome.suggestion.diff.terminologyEscalations).toEqual([{ from: 'hit', to: 'physical aggression' }]);
  });
});

describe('a failed action', () => {
  const readiness = 'Install a model in Settings › AI Assistant to use AI writing.';
  it.each([
    { error: Object.assign(new ServingRequestError(AI_NOT_READY, AI_GENERATION_UNAVAILABLE), { category: 'generation-unavailable' as const }), kind: 'not-ready', message: readiness, durationMs: null },
    { error: abortError(), kind: 'stopped', message: 'Drafting stopped. Nothing added.', durationMs: 3000 },
    { error: 'Generation already in progress', kind: 'busy', message: 'Another AI request is still running. Wait for it to finish.', durationMs: 3000 },
    { error: new Error('Request timed out'), kind: 'report', message: 'Local AI took too long to respond and was restarted. Try again, or switch to a smaller model.', durationMs: null },
    { error: new ClassifiedAiError('unknown', '', null), kind: 'report', message: 'AI writing action failed', durationMs: null },
  ])('$kind: $message', ({ error, kind, message, durationMs }) => {
    const outcome = rewriteFailure(error, readiness);
    expect(outcome.kind).toBe(kind);
    expect(outcome.notice).toEqual({ message, durationMs });
  });

  it('is logged with the action and the surface', () => {
    expect(failureLogLabel('tighten', 'writeup-fba')).toBe('useEditorAiActions: tighten (writeup-fba) failed:');
  });
});

describe('the refine audit entry', () => {
  it('records the texts, the anchor and the model, with a new id each time', () => {
    const outcome = rewriteOutcome('rewrite', { text: 'He read.', range: { from: 1, to: 9 }, sourceAnchor: { sourceId: 'e1', sourceType: 'abc-entry', timestamp: '09:12', sessionId: 's1' } }, 'He read aloud.');
    if (outcome.kind !== 'suggestion') throw new Error('expected a suggestion');
    const now = new Date('2026-03-02T10:00:00.000Z');
    const entry = refineAuditEntry(outcome.suggestion, { id: 's1', studentId: 'st1' }, { model: 'qwen3.5:4b' }, now);
    expect(entry).toEqual({
      id: expect.any(String),
      sessionId: 's1',
      studentId: 'st1',
      userId: null,
      timestamp: '2026-03-02T10:00:00.000Z',
      rawText: 'He read.',
      refinedText: 'He read aloud.',
      sourceAnchor: { sourceId: 'e1', sourceType: 'abc-entry', timestamp: '09:12', sessionId: 's1' },
      promptVersion: 'refine-v1',
      modelId: 'qwen3.5:4b',
    });
    const other = refineAuditEntry(outcome.suggestion, { id: 's1' }, { model: '' }, now);
    expect(other).toMatchObject({ studentId: null, modelId: 'unknown' });
    expect(other.id).not.toBe(entry.id);
    expect(refineAuditEntry(outcome.suggestion, { id: 's1' }, { model: '', cloudModel: 'cloud-1' }).modelId).toBe('cloud-1');
  });
});
