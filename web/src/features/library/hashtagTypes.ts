// Tag types (hashtags) for notes: the built-in types in their groups, the
// observer's own, the ones turned off for recording and the pinned quick
// chips, with the rules for changing them. Pure: the section stores the result.
export const BUILT_IN_HASHTAG_GROUPS: readonly { group: string; types: readonly string[] }[] = [
  { group: 'Reinforcement', types: ['Behavior-specific praise', 'General praise'] },
  { group: 'Corrections', types: ['Behavior correction', 'Redirection'] },
  { group: 'Opportunities to Respond', types: ['OTR (group)', 'OTR (individual)'] },
];
export const BUILT_IN_HASHTAG_TYPES: readonly string[] = BUILT_IN_HASHTAG_GROUPS.flatMap((g) => g.types);
export const MAX_PINNED = 6;
export const PIN_LIMIT_MESSAGE = `You can pin up to ${MAX_PINNED} quick chips. Unpin one first.`;

const SHORT_NAMES: Record<string, string> = {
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
/** The name a chip shows. */
export const chipLabel = (name: string) => SHORT_NAMES[name] ?? name;

export interface HashtagSettings {
  customHashtagTypes: string[];
  hiddenHashtagTypes: string[];
  pinnedHashtagTypes: string[];
}

/** A stored list of type names; an element kept by an older layout as an object gives its name or label. */
export function typeNames(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [];
  const names: string[] = [];
  for (const item of stored) {
    const name = typeof item === 'string' ? item : typeof item === 'object' && item !== null ? ((item as Record<string, unknown>).name ?? (item as Record<string, unknown>).label) : null;
    if (typeof name === 'string' && name.trim() !== '' && !names.includes(name)) names.push(name);
  }
  return names;
}

export function readHashtagSettings(record: Record<string, unknown>): HashtagSettings {
  return {
    customHashtagTypes: typeNames(record.customHashtagTypes),
    hiddenHashtagTypes: typeNames(record.hiddenHashtagTypes),
    pinnedHashtagTypes: typeNames(record.pinnedHashtagTypes),
  };
}

const key = (name: string) => name.trim().toLowerCase();

/** Every type a note can carry while recording: the built-in and own types that are not turned off. */
export function recordingTypes(settings: HashtagSettings): string[] {
  const hidden = new Set(settings.hiddenHashtagTypes);
  return [...BUILT_IN_HASHTAG_TYPES, ...settings.customHashtagTypes].filter((t) => !hidden.has(t));
}

export type HashtagChange = { ok: true; settings: HashtagSettings } | { ok: false; message: string };

export function addCustomType(settings: HashtagSettings, typed: string): HashtagChange {
  const name = typed.trim().replace(/\s+/g, ' ');
  if (name === '') return { ok: false, message: 'Type a name for the tag.' };
  if ([...BUILT_IN_HASHTAG_TYPES, ...settings.customHashtagTypes].some((t) => key(t) === key(name))) return { ok: false, message: `"${name}" is already a tag.` };
  return { ok: true, settings: { ...settings, customHashtagTypes: [...settings.customHashtagTypes, name] } };
}

export function deleteCustomType(settings: HashtagSettings, name: string): HashtagSettings {
  return {
    customHashtagTypes: settings.customHashtagTypes.filter((t) => t !== name),
    hiddenHashtagTypes: settings.hiddenHashtagTypes.filter((t) => t !== name),
    pinnedHashtagTypes: settings.pinnedHashtagTypes.filter((t) => t !== name),
  };
}

/** Turning a type off for recording also takes it off the quick chips. */
export function setTypeShown(settings: HashtagSettings, name: string, shown: boolean): HashtagSettings {
  const hidden = settings.hiddenHashtagTypes.filter((t) => t !== name);
  return shown
    ? { ...settings, hiddenHashtagTypes: hidden }
    : { ...settings, hiddenHashtagTypes: [...hidden, name], pinnedHashtagTypes: settings.pinnedHashtagTypes.filter((t) => t !== name) };
}

export function setTypePinned(settings: HashtagSettings, name: string, pinned: boolean): HashtagChange {
  const others = settings.pinnedHashtagTypes.filter((t) => t !== name);
  if (!pinned) return { ok: true, settings: { ...settings, pinnedHashtagTypes: others } };
  if (settings.pinnedHashtagTypes.includes(name)) return { ok: true, settings };
  if (others.length >= MAX_PINNED) return { ok: false, message: PIN_LIMIT_MESSAGE };
  return { ok: true, settings: { ...settings, pinnedHashtagTypes: [...others, name] } };
}
