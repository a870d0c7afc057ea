// The prompt texts that the front end's own prompt builders take from the
// policy pack. Displays read the shared map; a generation runs with the texts
// of its own serving request, which are current only while its body runs.
import { inDesktopShell } from '../../ipc';
import { throwIfAborted } from './aiErrors';
import { getWebPromptText } from './generationCommands';

type PolicyTexts = Readonly<Record<string, string>>;

let shared: PolicyTexts | null = null;
let sharedFetch: Promise<PolicyTexts> | null = null;
let requestTexts: PolicyTexts | null = null;
let requestTurn: Promise<void> = Promise.resolve();

async function fetchTexts(servingRequest?: string): Promise<PolicyTexts> {
  if (!inDesktopShell()) throw new Error('Policy texts are only available in the desktop application. Open Corvane to use AI features.');
  const reply = await getWebPromptText(servingRequest);
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) {
    throw new Error('policy pack returned no web text');
  }
  const texts: Record<string, string> = {};
  for (const [key, value] of Object.entries(reply)) if (typeof value === 'string') texts[key] = value;
  return texts;
}

export function ensurePolicyText(): Promise<PolicyTexts> {
  if (shared) return Promise.resolve(shared);
  sharedFetch ??= fetchTexts().then(
    (texts) => {
      shared = texts;
      sharedFetch = null;
      return texts;
    },
    (error: unknown) => {
      sharedFetch = null;
      throw error;
    },
  );
  return sharedFetch;
}

/** Runs `body` with the texts of one serving request current; one such body at a time, in call order. */
export async function withRequestPolicyText<T>(
  servingRequest: string | undefined,
  body: () => Promise<T>,
  signal?: AbortSignal,
): Promise<T> {
  if (servingRequest === undefined) {
    await ensurePolicyText();
    return body();
  }
  // The next body waits for this one and for every one before it, even when
  // this one fails before its turn.
  const previous = requestTurn;
  let release = () => {};
  const mine = new Promise<void>((resolve) => {
    release = resolve;
  });
  requestTurn = previous.then(() => mine);
  try {
    const texts = await fetchTexts(servingRequest);
    if (!shared) ensurePolicyText().catch(() => {});
    await previous;
    throwIfAborted(signal);
    requestTexts = texts;
    try {
      return await body();
    } finally {
      requestTexts = null;
    }
  } finally {
    release();
  }
}

export function policyText(key: string): string {
  const texts = requestTexts ?? shared;
  if (!texts) {
    throw new Error(
      `policy text not loaded (display: await ensurePolicyText(); generation: run inside withRequestPolicyText): ${key}`,
    );
  }
  const text = texts[key];
  if (text === undefined) throw new Error(`policy pack is missing required entry: ${key}`);
  return text;
}

export function fillPolicyText(key: string, values: Record<string, string | number>): string {
  let text = policyText(key);
  for (const [name, value] of Object.entries(values)) text = text.replaceAll(`{${name}}`, String(value));
  return text;
}

/** Whether the shared texts for display have been loaded. */
export const isPolicyTextLoaded = () => shared !== null;

// The tag-form tables, parsed once per set of texts.
const tagTables = new WeakMap<PolicyTexts, Map<string, Record<string, unknown>>>();

function tagTable(side: 'antecedent' | 'consequence'): Record<string, unknown> {
  const texts = requestTexts ?? shared;
  const key = `web.tagform.${side}`;
  const parsed = texts ? tagTables.get(texts) ?? new Map<string, Record<string, unknown>>() : null;
  const known = parsed?.get(key);
  if (known) return known;
  const value: unknown = JSON.parse(policyText(key));
  const table = typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  if (texts && parsed) {
    parsed.set(key, table);
    tagTables.set(texts, parsed);
  }
  return table;
}

/**
 * The prose phrase for an ABC tag: the pack's phrase when its table holds the
 * tag, else the trimmed tag starting in lower case, unless its first word is
 * an acronym (two or more characters that upper-casing leaves unchanged).
 */
export function tagPhrase(tag: unknown, side: string): string | null {
  if (typeof tag !== 'string' || tag === '') return null;
  const table = tagTable(side === 'consequence' ? 'consequence' : 'antecedent');
  const phrase = Object.hasOwn(table, tag) ? table[tag] : undefined;
  if (typeof phrase === 'string') return phrase;
  const trimmed = tag.trim();
  const firstWord = trimmed.split(/\s+/)[0] ?? '';
  if (firstWord.length >= 2 && firstWord === firstWord.toUpperCase()) return trimmed;
  return trimmed.charAt(0).toLowerCase() + trimmed.slice(1);
}
