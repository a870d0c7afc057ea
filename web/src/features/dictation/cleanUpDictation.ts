// The optional clean-up of a transcript by the local model: filler words
// out, punctuation and capitals set, and nothing else changed. Whatever goes
// wrong, the raw text is what gets inserted.
import { aiRunManager, type ChatMessage, createLLMService, loadLLMSettings, policyText, stripThinkBlock, withRequestPolicyText, withServingRequest } from '../llm';
import { listModels } from '../../shared/modelCommands';

export const CLEANUP_TIME_LIMIT_MS = 30_000;
export const CLEANUP_TASK = 'dictation_cleanup';

export interface CleanupResult {
  text: string;
  cleaned: boolean;
  /** The user is told the text went in without clean-up. */
  notify: boolean;
}

const FILLERS = /(?<![\p{L}\p{N}])(?:uh|um|uhm|umm|uhh|uhhh|hmm|hm|mmm|mm|mh|ehh)(?![\p{L}\p{N}])[,.]?/giu;

export function removeFillers(text: string): string {
  return text.replace(FILLERS, '').replace(/\s{2,}/g, ' ').trim();
}

const REASONING = /<thinking>[\s\S]*?<\/thinking>|<think>[\s\S]*?<\/think>|<reasoning>[\s\S]*?<\/reasoning>/gi;

export const stripReasoning = (text: string) => text.replace(REASONING, '').trim();

const LOWER_STARTERS = new Set(
  'a an the and but or so then he she they it we you his her their its this that these those there when while after before during at in on with without for because if as to from of by not no also which who'.split(
    ' ',
  ),
);

/** A continuation of a sentence starts in lower case when its first word is one that would. */
export function sentenceCase(context: string | null, text: string): string {
  if (!context || /\n\s*$/.test(context)) return text;
  const last = context.trimEnd().slice(-1);
  if ('.!?:'.includes(last) && last !== '') return text;
  if (!/^\p{Lu}/u.test(text)) return text;
  const firstWord = (/^\p{L}+/u.exec(text)?.[0] ?? '').toLowerCase();
  return LOWER_STARTERS.has(firstWord) ? text.charAt(0).toLowerCase() + text.slice(1) : text;
}

export interface CleanupModel {
  /** Whether local AI is on, which model it uses and whether that model is installed. */
  ready(): Promise<{ enabled: boolean; model: string | null; available: boolean }>;
  /** Whether another prompt-bound AI task runs or waits for its turn. */
  busy(): boolean;
  /** One generation; `build` gives the messages once the prompt texts of the request are current. */
  generate(build: () => ChatMessage[], maxTokens: number, signal: AbortSignal): Promise<string>;
}

export function cleanupMessages(text: string, context: string | null): ChatMessage[] {
  let system = policyText('web.dictation.cleanup_system');
  if (context) system += `\n\n${policyText('web.dictation.context_header')}\n<CURRENT_WINDOW_CONTEXT>\n${context}\n</CURRENT_WINDOW_CONTEXT>`;
  return [
    { role: 'system', content: system },
    { role: 'user', content: `\n<TRANSCRIPT>\n${text}\n</TRANSCRIPT>` },
  ];
}

export async function cleanUpDictation(raw: string, context: string | null, signal: AbortSignal, model: CleanupModel = localCleanupModel): Promise<CleanupResult> {
  const rawOnly = (notify: boolean): CleanupResult => ({ text: raw, cleaned: false, notify });
  let state: Awaited<ReturnType<CleanupModel['ready']>>;
  try {
    state = await model.ready();
  } catch {
    state = { enabled: false, model: null, available: false };
  }
  if (signal.aborted || !state.enabled || !state.model || !state.available) return rawOnly(false);
  if (model.busy()) return rawOnly(true);
  const text = removeFillers(raw);
  if (text === '') return rawOnly(false);
  const length = text.length;
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), CLEANUP_TIME_LIMIT_MS);
  const stop = () => limit.abort();
  signal.addEventListener('abort', stop);
  try {
    const answer = stripReasoning(await model.generate(() => cleanupMessages(text, context), Math.floor(1.3 * length) + 28, limit.signal));
    if (limit.signal.aborted || answer === '' || answer.length > Math.floor(1.3 * length) + 20) return rawOnly(true);
    return { text: sentenceCase(context, answer), cleaned: true, notify: false };
  } catch {
    return rawOnly(true);
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', stop);
  }
}

export const localCleanupModel: CleanupModel = {
  async ready() {
    const settings = await loadLLMSettings({ real: true });
    if (!settings.enabled || !settings.model) return { enabled: settings.enabled, model: settings.model || null, available: false };
    const listed = await listModels().catch(() => []);
    const available = listed.some((entry) => entry.name === settings.model && entry.status === 'available');
    return { enabled: true, model: settings.model, available };
  },
  busy: () => aiRunManager.isRunning(),
  async generate(build, maxTokens, signal) {
    const settings = await loadLLMSettings({ real: true });
    const service = createLLMService(settings);
    return withServingRequest(
      service,
      CLEANUP_TASK,
      ({ service: bound, servingRequest }) =>
        withRequestPolicyText(
          servingRequest,
          async () =>
            stripThinkBlock(
              await bound.chat(build(), {
                options: { temperature: 0.45, top_p: 0.9, min_p: 0, repeat_penalty: 1.05, repeat_last_n: 256, stop_tokens: [], num_predict: maxTokens },
                signal,
              }),
            ),
          signal,
        ),
      signal,
    );
  },
};
