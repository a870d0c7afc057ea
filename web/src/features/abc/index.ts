// The ABC feature's public entry: what other features use of it.

// ABC entries as cards, with their Write actions in a write-up.
export { AbcEntryCards, type AbcEntryCardsProps } from './AbcEntryCards';
export { categoryMap, type CategoryMap } from './coding';
export { shortDateLabel, type CardEntry, type EntryGrouping, type GroupSession, type WriteStatus } from './entryGroups';
