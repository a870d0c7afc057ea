// The notes of the running version, read once from the documents built into
// the front end.
import { APP_VERSION } from '../../shared/telemetry/buildSettings';
import { chooseEntry, parseNotes, type NotesEntry } from './releaseNotes';

const documents = import.meta.glob<string>('./notes/v*.md', { query: '?raw', import: 'default', eager: true });

export const allNotes: NotesEntry[] = Object.entries(documents)
  .map(([name, text]) => parseNotes(name, text))
  .filter((entry): entry is NotesEntry => entry !== null);

export const currentNotes: NotesEntry | null = chooseEntry(allNotes, APP_VERSION);
