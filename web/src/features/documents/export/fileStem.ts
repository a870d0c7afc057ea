// The name offered in the save panel for an exported file: the person's name
// made safe for every file system, what the file is, and the day it was made.

/** The kinds of file a name can stand before; write-ups pass their document type (for example "FBA"). */
export type FileStemKind = 'report' | 'session' | 'sessions' | (string & {});

// Characters no file system takes in a name, and control characters.
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

/** The local calendar date as YYYY-MM-DD. */
export function localDateStamp(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The name cleaned for a file name: unsafe runs become spaces, white space collapses, spaces become "_"; empty gives "". */
export function cleanFileName(name: string): string {
  return name.replace(UNSAFE, ' ').replace(/\s+/g, ' ').trim().replace(/ /g, '_');
}

/** For example ‘Ana_Ruiz_B_report_2025-03-04’ for ‘Ana / Ruiz: B’; an empty name gives "corvane_report_…". */
export function exportFileStem(name: string | null | undefined, kind: FileStemKind, date: Date = new Date()): string {
  const cleaned = cleanFileName(name ?? '') || 'corvane';
  return `${cleaned}_${kind}_${localDateStamp(date)}`;
}
