// Builds the stored write-up document from the writer's prose or from the
// template summary, and appends the practitioner's hypothesis.
import { FUNCTIONS } from '../record/interviewVocabulary';
import type { FunctionDecision } from '../record/interviewDirection';
import type { AnchorSpan, InterviewDocument, InterviewEvidence } from '../record/interviewTypes';
import { type CitationAttrs, plainTextOf, type WriteUpBlock, type WriteUpDoc, type WriteUpText } from '../../writeup';
import { unescapeHtml } from './draftFallback';
import type { ResolvedDraft } from './draftResolve';

export const INVALID_FUNCTION = 'Invalid practitioner function ID';

const heading = (text: string): WriteUpBlock => ({ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text }] });
const para = (content: WriteUpText[]): WriteUpBlock => ({ type: 'paragraph', content });
const collapse = (text: string) => text.trim().replace(/\s+/g, ' ');

function functionWords(id: string): string {
  const fn = FUNCTIONS.find((f) => f.id === id);
  if (!fn) throw new Error(INVALID_FUNCTION);
  return fn.proseLabel;
}

export function hypothesisBlocks(decision: FunctionDecision, routine: string): WriteUpBlock[] {
  const lead = `The interviewer's working hypothesis${routine.trim() ? ` for ${collapse(routine)}` : ''}`;
  const note = decision.detail ? [para([{ type: 'text', text: `Interviewer note: ${collapse(decision.detail)}` }])] : [];
  const line = (text: string) => para([{ type: 'text', text }]);
  switch (decision.kind) {
    case 'not-entered':
      return note;
    case 'undetermined':
      return [heading('Hypothesis'), line('The interviewer has not determined a working hypothesis about the function of the behavior.'), ...note];
    case 'other': {
      if (!decision.detail) return [];
      const detail = collapse(decision.detail).replace(/[.?!]$/, '');
      const also = decision.second ? `, and also ${functionWords(decision.second)}` : '';
      return [heading('Hypothesis'), line(`${lead} concerns what the behavior ${decision.side === 'get' ? 'gets' : 'avoids'}: “${detail}”${also}.`)];
    }
    case 'selected': {
      const [first, second] = decision.ids.map(functionWords);
      return [heading('Hypothesis'), line(`${lead} is ${second ? `mainly ${first}, and also ${second}` : first}.`), ...note];
    }
  }
}

const HEADINGS = new Set(['Purpose', 'Analysis', 'Operational Definition', 'Hypothesis']);
const unstar = (line: string) => line.trim().replace(/^\*\*(.*)\*\*$/, '$1').trim();

function citation(key: string, interviewId: string, evidence: InterviewEvidence): CitationAttrs {
  const chip = evidence.chips.find((c) => c.key === key);
  const ts = chip?.quotes[0]?.timestampSec ?? null;
  return { key, anchorSourceId: interviewId, anchorSourceType: 'interview', anchorTimestamp: ts as unknown as string | null, anchorSessionId: null, anchorLabel: null };
}

/** The ranges of one line made disjoint; ranges with the same bounds share it out at word breaks. */
function settleRanges(line: string, ranges: AnchorSpan[]): AnchorSpan[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start || a.end - b.end);
  const groups: AnchorSpan[][] = [];
  for (const r of sorted) {
    const last = groups[groups.length - 1];
    if (last && last[0].start === r.start && last[0].end === r.end) last.push(r);
    else groups.push([r]);
  }
  const shared: AnchorSpan[] = [];
  for (const group of groups) {
    if (group.length === 1) {
      shared.push(group[0]);
      continue;
    }
    const { start, end } = group[0];
    let from = start;
    group.forEach((r, i) => {
      let to = i === group.length - 1 ? end : Math.round(start + ((end - start) * (i + 1)) / group.length);
      while (to < end && !/\s/.test(line[to])) to++;
      while (to < end && /\s/.test(line[to])) to++;
      if (to > from) shared.push({ chipId: r.chipId, start: from, end: to });
      from = to;
    });
  }
  const out: AnchorSpan[] = [];
  for (const r of shared) {
    const previous = out[out.length - 1];
    const start = previous && r.start < previous.end ? previous.end : r.start;
    if (start < r.end) out.push({ chipId: r.chipId, start, end: r.end });
  }
  return out;
}

export function proseBlocks(plainText: string, spans: AnchorSpan[], interviewId: string, evidence: InterviewEvidence): WriteUpBlock[] {
  const blocks: WriteUpBlock[] = [];
  let offset = 0;
  for (const line of plainText.split('\n')) {
    const lineStart = offset;
    offset += line.length + 1;
    const bare = unstar(line);
    if (bare === '') continue;
    if (bare === 'FACTS Interview Summary') continue;
    if (HEADINGS.has(bare)) {
      blocks.push(heading(bare));
      continue;
    }
    const inLine = spans
      .filter((s) => s.start >= lineStart && s.end <= lineStart + line.length && s.end > s.start)
      .map((s) => ({ chipId: s.chipId, start: s.start - lineStart, end: s.end - lineStart }));
    const content: WriteUpText[] = [];
    let at = 0;
    for (const r of settleRanges(line, inLine)) {
      if (r.start > at) content.push({ type: 'text', text: line.slice(at, r.start) });
      content.push({ type: 'text', text: line.slice(r.start, r.end), marks: [{ type: 'citation', attrs: citation(r.chipId, interviewId, evidence) }] });
      at = r.end;
    }
    if (at < line.length) content.push({ type: 'text', text: line.slice(at) });
    blocks.push(para(content));
  }
  return blocks;
}

/** A Markdown line as text nodes: **bold** and *italic*; entities read back as the characters they stand for. */
function inlineMarkdown(line: string): WriteUpText[] {
  const out: WriteUpText[] = [];
  for (const fragment of line.split(/(\*\*[^*]+\*\*|\*[^*]+\*)/)) {
    if (fragment === '') continue;
    if (fragment.startsWith('**') && fragment.endsWith('**') && fragment.length > 4) out.push({ type: 'text', text: unescapeHtml(fragment.slice(2, -2)), marks: [{ type: 'bold' }] });
    else if (fragment.startsWith('*') && fragment.endsWith('*') && fragment.length > 2) out.push({ type: 'text', text: unescapeHtml(fragment.slice(1, -1)), marks: [{ type: 'italic' }] });
    else out.push({ type: 'text', text: unescapeHtml(fragment) });
  }
  return out;
}

export function fallbackBlocks(template: string): WriteUpBlock[] {
  const blocks: WriteUpBlock[] = [];
  for (const line of template.split('\n')) {
    if (line.startsWith('# ') || line.trim() === '---' || line.trim() === '') continue;
    if (line.startsWith('## ')) blocks.push(heading(unescapeHtml(line.slice(3).trim())));
    else blocks.push(para(inlineMarkdown(line)));
  }
  return blocks;
}

export function buildDocument(
  resolved: ResolvedDraft,
  body: WriteUpBlock[],
  lane: { citedKeys: string[] | null; anchorSpans: AnchorSpan[] | null; templateFallbackText: string },
): InterviewDocument {
  const writeUpDraft: WriteUpDoc = { type: 'doc', content: [...body, ...hypothesisBlocks(resolved.functionDecision, resolved.direction.routine)] };
  return {
    writeUpDraft,
    writeUpPlainText: plainTextOf(writeUpDraft),
    citedKeys: lane.citedKeys,
    anchorSpans: lane.anchorSpans,
    faithfulnessFlags: null,
    templateFallbackText: lane.templateFallbackText,
    draftContext: resolved.context,
  };
}
