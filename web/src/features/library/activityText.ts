// The activity sets' own messages, and the save state each card shows.
import type { ActivitySet, ActivitySetEntry } from '../../domain/abc/activitySets';

export const ACTIVITY_TEXT = {
  loadFailed: "Couldn't load activity sets. Try again.",
  saveFailed: "Couldn't save activity set changes. Try again.",
  defaultFailed: "Couldn't set the default activity set. Try again.",
  addFailed: "Couldn't add the activity. Try again.",
  shortNameUsed: 'This short name is already used in this set.',
  createFailed: "Couldn't create the activity set. Try again.",
  duplicateFailed: "Couldn't duplicate the activity set. Try again.",
  moveFailed: "Couldn't move the activity set to All students. Try again.",
  resetFailed: "Couldn't reset the activity set. Try again.",
  deleteFailed: "Couldn't delete the activity set. Try again.",
  otherExplained: "Other is always the last button. During recording, you can type an activity name or choose a name you've used before.",
};

export type Status = 'saving' | 'saved' | 'error';
export interface Pending {
  set: ActivitySet;
  changes: { name?: string; activities?: ActivitySetEntry[] };
}
