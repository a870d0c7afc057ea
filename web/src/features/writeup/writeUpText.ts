// A session's write-up as plain text: what its dialog says about it (whose it
// is, whether it is finished, how long it is, when it was last changed) and
// the text file it saves.
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { cleanFileName } from '../documents';
import { saveExport, type SaveOutcome } from '../../shared/exportSaving';
import { plainTextOf, storedWriteUp } from './writeUpDocument';

const SHORT_DAY = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

const trimmed = (v: unknown) => (isText(v) ? v.trim() : '');

/** Sessions whose write-up has been started or finished have a write-up to show. */
export const hasWriteUp = (session: Row) => session.writeUpStatus === 'draft' || session.writeUpStatus === 'complete';

/** The write-up's plain text as stored beside its document, or read from the document when the text is missing. */
export function writeUpPlainText(session: Row): string {
  if (isText(session.writeUpPlainText)) return session.writeUpPlainText.trim();
  return plainTextOf(storedWriteUp(session.writeUpDraft, '')).trim();
}

export const countWords = (text: string) => text.split(/\s+/).filter((w) => w !== '').length;

/** "Maya Lopez · Completed write-up · 212 words · saved Mar 4". */
export function writeUpLine(session: Row, text: string = writeUpPlainText(session)): string {
  const complete = session.writeUpStatus === 'complete';
  const words = countWords(text);
  const parts = [trimmed(session.studentName) || 'Unknown student', complete ? 'Completed write-up' : 'Unfinished write-up', `${words} ${words === 1 ? 'word' : 'words'}`];
  const updated = isText(session.writeUpUpdatedAt) ? new Date(session.writeUpUpdatedAt) : null;
  if (updated && !Number.isNaN(updated.getTime())) parts.push(`${complete ? 'saved' : 'last edited'} ${SHORT_DAY.format(updated)}`);
  return parts.join(' · ');
}

/** "Maya-Lopez-write-up"; a session without a student name gives "write-up-write-up". */
export function writeUpFileStem(studentName: unknown): string {
  const name = cleanFileName(trimmed(studentName)).replace(/_/g, '-');
  return `${name || 'write-up'}-write-up`;
}

/** Saves the trimmed text as a text file; the outcome of the save panel and write. */
export function exportWriteUpText(session: Row, save: typeof saveExport = saveExport): Promise<SaveOutcome> {
  const text = writeUpPlainText(session);
  return save({ blob: new Blob([text], { type: 'text/plain' }), format: 'txt', filename: writeUpFileStem(session.studentName) });
}
