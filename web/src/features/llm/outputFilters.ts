// What the model writes is cleaned before anyone sees it: a thinking section
// is held back while streaming and cut from the final text, a runaway loop is
// cut where it began, and chat-template tokens that leak into the output are
// removed. The output is only ever handled as plain text.

export interface ThinkFilter {
  push(token: string): void;
  getText(): string;
}

/** Long enough to tell a think tag from plain text at the start of a stream. */
const UNDECIDED_LIMIT = 15;
const THINK_ENDS = ['</think>', '<channel|>'];
const THINK_STARTS = ['<think', '<|channel>'];

export function createThinkFilter(onToken: (piece: string, visible: string) => void): ThinkFilter {
  let visible = '';
  let buffer = '';
  let decided = false;
  let sawThinking = false;

  const show = (piece: string) => {
    visible += piece;
    onToken(piece, visible);
  };

  const decide = () => {
    for (const end of THINK_ENDS) {
      const at = buffer.indexOf(end);
      if (at < 0) continue;
      decided = true;
      sawThinking = true;
      const after = buffer.slice(at + end.length).trimStart();
      buffer = '';
      if (after) show(after);
      return;
    }
    const start = buffer.trimStart();
    if (buffer.length > UNDECIDED_LIMIT && !THINK_STARTS.some((tag) => start.startsWith(tag))) {
      decided = true;
      const all = buffer;
      buffer = '';
      show(all);
    }
  };

  return {
    push(token) {
      if (!decided) {
        buffer += token;
        decide();
        return;
      }
      if (sawThinking && visible === '') {
        const piece = token.trimStart();
        if (piece) show(piece);
        return;
      }
      show(token);
    },
    getText: () => visible,
  };
}

export interface RepetitionDetector {
  check(visible: string): boolean;
  isDetected(): boolean;
  getTruncatedText(): string;
}

export function createRepetitionDetector(window = 80): RepetitionDetector {
  let detected = false;
  let truncated = '';
  return {
    check(text) {
      if (detected) return true;
      if (text.length <= 2 * window) return false;
      const tail = text.slice(-window);
      const rest = text.slice(0, -window);
      if (!rest.includes(tail)) return false;
      detected = true;
      truncated = rest.slice(0, rest.lastIndexOf(tail.slice(0, 40)));
      return true;
    },
    isDetected: () => detected,
    getTruncatedText: () => truncated,
  };
}

/**
 * A guard that leaves alone everything up to and including the first
 * `marker` (a plan the model writes before its prose may repeat itself) and
 * watches only what follows.
 */
export function createSplitRepetitionDetector(marker: string): RepetitionDetector {
  const inner = createRepetitionDetector();
  let kept = '';
  return {
    check(text) {
      if (inner.isDetected()) return true;
      const at = text.indexOf(marker);
      const split = at < 0 ? 0 : at + marker.length;
      kept = text.slice(0, split);
      return inner.check(text.slice(split));
    },
    isDetected: () => inner.isDetected(),
    getTruncatedText: () => kept + inner.getTruncatedText(),
  };
}

const LEAKS: { label: string; pattern: RegExp }[] = [
  { label: 'gemma/end_of_turn', pattern: /<end_of_turn>/g },
  { label: 'gemma/start_of_turn', pattern: /<start_of_turn>[^\n]*\n?/g },
  { label: 'chatml/im_end', pattern: /<\|im_end\|>/g },
  { label: 'chatml/im_start', pattern: /<\|im_start\|>[^\n]*\n?/g },
];

export function stripThinkBlock(text: string): string {
  let cleaned = text
    .replace(/^\s*<think>[\s\S]*?<\/think>\s*/, '')
    .replace(/^\s*<\|channel>thought\n[\s\S]*?<channel\|>\s*/, '');
  for (const { label, pattern } of LEAKS) {
    const count = cleaned.match(pattern)?.length ?? 0;
    if (count === 0) continue;
    cleaned = cleaned.replace(pattern, '');
    console.warn(`stripThinkBlock: removed ${count} ${label} leak(s)`);
  }
  return cleaned.trim();
}
