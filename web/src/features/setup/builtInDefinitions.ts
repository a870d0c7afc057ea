// The behaviour definitions this version carries built in: none. Every
// definition the library offers is the practitioner's own. A change an
// earlier version stored for one of its built-in definitions therefore
// changes nothing here; at start-up the library store keeps such a change as
// the practitioner's own definition. A built-in definition added later must
// be listed here, or the changes stored for it would be taken for changes of
// a withdrawn one.
import type { LibraryDefinition } from '../../data/library';

export const BUILT_IN_DEFINITIONS: readonly LibraryDefinition[] = Object.freeze([]);
