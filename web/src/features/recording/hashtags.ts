// The note composer's tag chips, from the tag types the Library keeps (the
// built-in groups, the observer's own types, the hidden and the pinned ones).
import type { AppSettings } from '../../data/preferences';
import { BUILT_IN_HASHTAG_TYPES, MAX_PINNED, typeNames } from '../library';

export { chipLabel } from '../library';

export const COMPOSER_MIN_CHIPS = 4;

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

type HashtagSettings = Pick<AppSettings, 'customHashtagTypes' | 'hiddenHashtagTypes' | 'pinnedHashtagTypes'>;

/** The types offered while recording: built-in, then the observer's own, minus the hidden ones. */
export function hashtagTypes(settings: Partial<HashtagSettings>): string[] {
  const hidden = typeNames(settings.hiddenHashtagTypes);
  const out: string[] = [];
  for (const type of [...BUILT_IN_HASHTAG_TYPES, ...typeNames(settings.customHashtagTypes)]) {
    if (hidden.some((h) => same(h, type)) || out.some((t) => same(t, type))) continue;
    out.push(type.trim());
  }
  return out;
}

/** The composer's chips: the pinned types that still exist, then others in order until there are at least four. */
export function composerChips(settings: Partial<HashtagSettings>): string[] {
  const types = hashtagTypes(settings);
  const chips: string[] = [];
  for (const pinned of typeNames(settings.pinnedHashtagTypes)) {
    const type = types.find((t) => same(t, pinned));
    if (type && !chips.includes(type) && chips.length < MAX_PINNED) chips.push(type);
  }
  for (const type of types) {
    if (chips.length >= COMPOSER_MIN_CHIPS) break;
    if (!chips.includes(type)) chips.push(type);
  }
  return chips;
}
