// Turns the writer's [[id]] markers into citation ranges over the sentence
// each one follows, and removes them from the text.
import type { AnchorSpan } from '../record/interviewTypes';

export interface AnchoredProse {
  plainText: string;
  spans: AnchorSpan[];
  citedKeys: string[];
  invalidMarkers: string[];
}

const MARKER = /\s*\[\[([a-z0-9-]+)\]\]/g;

/** Where the sentence that ends at `end` begins in `text`. */
function sentenceStart(text: string, end: number): number {
  let body = end;
  while (body > 0 && /[.!?]/.test(text[body - 1])) body--;
  let start = 0;
  for (let i = body - 1; i >= 0; i--) {
    if (text[i] === '\n') {
      start = i + 1;
      break;
    }
    if (/\s/.test(text[i]) && i > 0 && /[.!?]/.test(text[i - 1])) {
      start = i + 1;
      break;
    }
  }
  while (start < end && /\s/.test(text[start])) start++;
  return start;
}

export function anchorCitations(prose: string, evidenceIds: ReadonlySet<string>): AnchoredProse {
  let text = '';
  let last = 0;
  const spans: AnchorSpan[] = [];
  const citedKeys: string[] = [];
  const invalidMarkers: string[] = [];
  for (const match of prose.matchAll(MARKER)) {
    text += prose.slice(last, match.index);
    last = match.index + match[0].length;
    const id = match[1];
    if (!evidenceIds.has(id)) {
      if (!invalidMarkers.includes(id)) invalidMarkers.push(id);
      continue;
    }
    let end = text.length;
    while (end > 0 && /\s/.test(text[end - 1])) end--;
    spans.push({ chipId: id, start: sentenceStart(text, end), end });
    if (!citedKeys.includes(id)) citedKeys.push(id);
  }
  text += prose.slice(last);
  return { ...tidy(text, spans), citedKeys, invalidMarkers };
}

/** Runs of spaces become one and spaces before punctuation go, with every range moved along. */
function tidy(text: string, spans: AnchorSpan[]): { plainText: string; spans: AnchorSpan[] } {
  const keep: boolean[] = [];
  for (let i = 0; i < text.length; i++) {
    let drop = false;
    if (text[i] === ' ') {
      let j = i + 1;
      while (text[j] === ' ') j++;
      // Of a run of spaces only the last stays, and not even that before punctuation.
      drop = j > i + 1 || /[.,;!?]/.test(text[j] ?? '');
    }
    keep.push(!drop);
  }
  const moved: number[] = [];
  let at = 0;
  for (let i = 0; i <= text.length; i++) {
    moved.push(at);
    if (i < text.length && keep[i]) at++;
  }
  return {
    plainText: text.split('').filter((_, i) => keep[i]).join(''),
    spans: spans.map((s) => ({ chipId: s.chipId, start: moved[s.start], end: moved[s.end] })),
  };
}
