// The corrections a results screen can write, as its caller hands them in.
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import type { EventListChange } from './frequencyEdits';

/** The corrections a results screen can write; without them the screen only shows. */
export interface ResultsEdits {
  /** Shows the changed members at once and writes them as a partial update. */
  apply: (changes: Row) => Promise<void>;
  /** Writes the changed members and fails when they could not be written. */
  saveUpdateOrThrow: (changes: Row) => Promise<void>;
  /** The stored session after every write issued so far. */
  readSavedRow: () => Promise<SessionRecord | null>;
  /** Shows the stored session again. */
  reload: () => Promise<void>;
  /** Shows changed members without writing them (the write follows separately). */
  show: (changes: Row) => void;
  /** Whether another stored session shares this one's agreement code. */
  isPaired: (stored: Row) => Promise<boolean>;
  /** Holds (or, with null, drops) the changes of an editor still open, so that leaving the screen writes them. */
  draft?: (key: string, changes: Row | null) => void;
  /** Changes a frequency session's event list: shown at once, written at once or after a held key's pause. */
  editEvents?: (operation: (events: unknown) => EventListChange) => void;
  /** Patches one stored ABC entry (read afresh in the queue) and writes the whole list; answers whether it wrote. */
  patchAbcEntry?: (entryId: string, patch: (entry: Row) => Row | null) => Promise<boolean>;
}
