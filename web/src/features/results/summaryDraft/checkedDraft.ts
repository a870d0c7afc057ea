// Every drafted summary is checked against the record before it is used: the
// native prose check flags numbers, clock times, dates and quotations the
// record does not hold. A draft with blocking findings is written once more
// with a note of where it went wrong; when that draft is flagged too it is
// discarded, and the summary shown before stays.
import type { ChatMessage } from '../../llm';
import { validateProse, type ProseCheck } from './summaryCommands';
import { draftRefusal } from './summaryErrors';
import { buildRevisionNotice } from './summaryText';

export const DRAFT_DISCARDED = 'The draft included a number or time not in your notes and was discarded. Try again.';

export type CheckStep = 'checking' | 'rewriting';

const blockingFlags = (flags: ProseCheck['flags']) => flags.filter((flag) => flag.severity === 'block');

function withRevisionNotice(messages: readonly ChatMessage[], notice: string): ChatMessage[] {
  const last = messages.at(-1);
  if (!last || last.role !== 'user') return [...messages];
  return [...messages.slice(0, -1), { ...last, content: last.content + notice }];
}

/**
 * The accepted summary: `text` when its check has no blocking flag, else the
 * one rewrite `write` makes of the messages with the revision notice, when
 * its check has none. `record` is what the check is told of the session.
 */
export async function checkedDraft(
  text: string,
  messages: readonly ChatMessage[],
  write: (messages: readonly ChatMessage[]) => Promise<string>,
  record: Record<string, unknown>,
  onStep?: (step: CheckStep) => void,
): Promise<string> {
  onStep?.('checking');
  let verdict = await validateProse({ prose: text, ...record });
  const blocking = blockingFlags(verdict.flags);
  if (blocking.length > 0) {
    console.info(`[summaryPipeline] output pass: ${blocking.length} blocking flag(s), regenerating once`);
    onStep?.('rewriting');
    const revised = await write(withRevisionNotice(messages, buildRevisionNotice(blocking)));
    verdict = await validateProse({ prose: revised, ...record });
    if (blockingFlags(verdict.flags).length > 0) throw draftRefusal('unsupported-figure', DRAFT_DISCARDED);
  }
  return verdict.prose;
}
