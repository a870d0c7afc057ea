// Tag types (hashtags) for notes: the built-in groups, the observer's own
// types, the hidden ones, and the pinned quick chips of the note composer.
import type { AppSettings } from '../../data/preferences';

export const HASHTAG_GROUPS: readonly { group: string; types: readonly string[] }[] = [
  { group: 'Reinforcement', types: ['Behavior-specific praise', 'General praise'] },
  { group: 'Corrections', types: ['Behavior correction', 'Redirection'] },
  { group: 'Opportunities to Respond', types: ['OTR (group)', 'OTR (individual)'] },
];
export const BUILT_IN_HASHTAG_TYPES: readonly string[] = HASHTAG_GROUPS.flatMap((g) => g.types);

export const MAX_PINNED = 6;
export const COMPOSER_MIN_CHIPS = 4;
export const PIN_LIMIT_MESSAGE = `You can pin up to ${MAX_PINNED} quick chips. Unpin one first.`;

const SHORT_NAMES: Readonly<Record<string, string>> = {
  'Behavior-specific praise': 'Specific praise',
  'OTR (group)': 'OTR group',
  'OTR (individual)': 'OTR individual',
  'Visual schedule referenced': 'Visual schedule',
  'Self-monitoring check': 'Self-monitoring',
  'Student requested help': 'Help request',
  'Whole group instruction': 'Whole group',
  'Small group instruction': 'Small group',
  'Independent work time': 'Independent work',
  'Sought adult reassurance': 'Reassurance',
  'Did not respond to peer': 'No peer response',
};

/** The name a chip shows; the entry keeps the full type name. */
export const chipLabel = (type: string) => SHORT_NAMES[type] ?? type;

/** A type name from a settings list element: a text, or an object with a name or label. */
function typeName(value: unknown): string | null {
  if (typeof value === 'string') return value.trim() || null;
  if (value && typeof value === 'object') {
    const v = value as Record<string, unknown>;
    const name = typeof v.name === 'string' ? v.name : typeof v.label === 'string' ? v.label : null;
    return name?.trim() || null;
  }
  return null;
}
const names = (list: unknown): string[] => (Array.isArray(list) ? list.map(typeName).filter((n): n is string => n !== null) : []);
const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

type HashtagSettings = Pick<AppSettings, 'customHashtagTypes' | 'hiddenHashtagTypes' | 'pinnedHashtagTypes'>;

/** The types offered while recording: built-in, then the observer's own, minus the hidden ones. */
export function hashtagTypes(settings: Partial<HashtagSettings>): string[] {
  const hidden = names(settings.hiddenHashtagTypes);
  const out: string[] = [];
  for (const type of [...BUILT_IN_HASHTAG_TYPES, ...names(settings.customHashtagTypes)]) {
    if (hidden.some((h) => same(h, type)) || out.some((t) => same(t, type))) continue;
    out.push(type);
  }
  return out;
}

/** The composer's chips: the pinned types that still exist, then others in order until there are at least four. */
export function composerChips(settings: Partial<HashtagSettings>): string[] {
  const types = hashtagTypes(settings);
  const chips: string[] = [];
  for (const pinned of names(settings.pinnedHashtagTypes)) {
    const type = types.find((t) => same(t, pinned));
    if (type && !chips.includes(type) && chips.length < MAX_PINNED) chips.push(type);
  }
  for (const type of types) {
    if (chips.length >= COMPOSER_MIN_CHIPS) break;
    if (!chips.includes(type)) chips.push(type);
  }
  return chips;
}

export type HashtagChange = { ok: true; settings: HashtagSettings } | { ok: false; message: string };

const current = (s: Partial<HashtagSettings>): HashtagSettings => ({
  customHashtagTypes: [...(s.customHashtagTypes ?? [])],
  hiddenHashtagTypes: [...(s.hiddenHashtagTypes ?? [])],
  pinnedHashtagTypes: [...(s.pinnedHashtagTypes ?? [])],
});

export function pinHashtag(settings: Partial<HashtagSettings>, type: string): HashtagChange {
  const next = current(settings);
  const pinned = names(next.pinnedHashtagTypes);
  if (pinned.some((p) => same(p, type))) return { ok: true, settings: next };
  if (pinned.length >= MAX_PINNED) return { ok: false, message: PIN_LIMIT_MESSAGE };
  return { ok: true, settings: { ...next, pinnedHashtagTypes: [...pinned, type] } };
}

export function unpinHashtag(settings: Partial<HashtagSettings>, type: string): HashtagSettings {
  const next = current(settings);
  return { ...next, pinnedHashtagTypes: names(next.pinnedHashtagTypes).filter((p) => !same(p, type)) };
}

export function addCustomHashtag(settings: Partial<HashtagSettings>, name: string): HashtagChange {
  const next = current(settings);
  const trimmed = name.trim();
  const all = [...BUILT_IN_HASHTAG_TYPES, ...names(next.customHashtagTypes)];
  if (all.some((t) => same(t, trimmed))) return { ok: false, message: `"${trimmed}" is already a tag.` };
  return { ok: true, settings: { ...next, customHashtagTypes: [...names(next.customHashtagTypes), trimmed] } };
}

/** Turning a type off for recording also unpins it. */
export function setHashtagShown(settings: Partial<HashtagSettings>, type: string, shown: boolean): HashtagSettings {
  const next = unpinHashtag(settings, type);
  const hidden = names(next.hiddenHashtagTypes).filter((h) => !same(h, type));
  return shown ? { ...next, hiddenHashtagTypes: hidden } : { ...next, pinnedHashtagTypes: next.pinnedHashtagTypes, hiddenHashtagTypes: [...hidden, type] };
}

/** Deleting an observer's own type also unpins it. */
export function deleteCustomHashtag(settings: Partial<HashtagSettings>, type: string): HashtagSettings {
  const next = unpinHashtag(settings, type);
  return { ...next, customHashtagTypes: names(next.customHashtagTypes).filter((t) => !same(t, type)) };
}
