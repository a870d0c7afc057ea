// Text steps of session summary drafting: the plan block the model writes
// before its summary, clock times with seconds, the revision notice sent back
// to the model, and the date and time wording of the session header.

const PLAN_OPEN = '<groups>';
export const PLAN_CLOSE = '</groups>';

export type PlanStatus = 'planned' | 'missing' | 'unclosed';

export function stripSummaryPlan(output: string): { text: string; plan: PlanStatus } {
  const start = output.trimStart();
  let plan: PlanStatus = 'planned';
  if (!start.startsWith(PLAN_OPEN)) plan = 'missing';
  else if (!start.includes(PLAN_CLOSE)) plan = 'unclosed';
  if (plan !== 'planned') {
    console.info(`[summaryPipeline] summary plan ${plan}; using the output as generated`);
    return { text: start, plan };
  }
  return { text: start.slice(start.indexOf(PLAN_CLOSE) + PLAN_CLOSE.length).trim(), plan };
}

const CLOCK_WITH_SECONDS = /(^|[^\d:])(\d{1,2}:\d{2}):\d{2}(?![\d:])/g;

/** "9:05:30" becomes "9:05" unless the time sits inside a longer run of digits and colons. */
export function stripClockSeconds(text: string): string {
  return text.replace(CLOCK_WITH_SECONDS, '$1$2');
}

export interface ProseFlag {
  sentenceIndex: number;
  span: string;
  class: string;
  severity: string;
  reason: string;
}

const FLAG_DESCRIPTIONS: Record<string, string> = {
  clock: 'a clock time that does not appear in the observation record',
  number: 'a number that does not appear in the observation record',
};

export function buildRevisionNotice(blocking: readonly ProseFlag[]): string {
  const seen = new Set<string>();
  const lines: string[] = [];
  for (const flag of blocking) {
    const key = `${flag.sentenceIndex}\u0000${flag.class}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const description = FLAG_DESCRIPTIONS[flag.class] ?? 'wording not supported by the observation record';
    lines.push(`- Sentence ${flag.sentenceIndex + 1} contains ${description}.`);
  }
  return (
    '\n\nREVISION REQUIRED: A previous draft violated the rules above in these places:\n' +
    `${lines.join('\n')}\n` +
    'Rewrite the complete summary so these issues do not occur. Describe only what the observation record supports. Do not mention this instruction or the previous draft.'
  );
}

export interface DatedConfig {
  date?: string | null;
  time?: string | null;
  dateOnly?: boolean | null;
  [key: string]: unknown;
}

const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

const half = (date: Date) => (date.getHours() < 12 ? 'AM' : 'PM');

function clock(date: Date): string {
  const hour = date.getHours() % 12 || 12;
  const minutes = String(date.getMinutes()).padStart(2, '0');
  const seconds = date.getSeconds() === 0 ? '' : `:${String(date.getSeconds()).padStart(2, '0')}`;
  return `${hour}:${minutes}${seconds}`;
}

/** The observation date and clock range in words, in local time. */
export function observationTexts(
  start: string | null | undefined,
  durationSec: number | null | undefined,
  dateOnly: boolean,
): { date?: string; time?: string } {
  if (!start) return {};
  const from = new Date(start);
  if (Number.isNaN(from.getTime())) return {};
  const date = `${MONTHS[from.getMonth()]} ${from.getDate()}, ${from.getFullYear()}`;
  const midnight = from.getHours() === 0 && from.getMinutes() === 0;
  if (dateOnly || !durationSec || midnight) return { date };
  const to = new Date(from.getTime() + durationSec * 1000);
  const time =
    half(from) === half(to)
      ? `${clock(from)} to ${clock(to)} ${half(to)}`
      : `${clock(from)} ${half(from)} to ${clock(to)} ${half(to)}`;
  return { date, time };
}

/** The session header with its start worded as a date and a clock range for the prompts. */
export function formatConfigDateTime<C extends DatedConfig>(config: C, durationSec?: number | null): C {
  if (config.date === undefined || config.date === null) return config;
  const { dateOnly, date, time: _time, ...rest } = config;
  const worded = observationTexts(date, durationSec, dateOnly === true);
  return {
    ...rest,
    ...(worded.date !== undefined ? { date: worded.date } : {}),
    ...(worded.time !== undefined ? { time: worded.time } : {}),
  } as unknown as C;
}
