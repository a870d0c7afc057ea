// The functional behaviour assessment as a write-up document: its title, the
// "Sessions" row with the dates of its sessions, the editor document kept in
// the student's `fbaWriteUp`, and exhibits drawn from one ABC record holding
// every ABC entry of its sessions.
import type { WriteUpExportInput } from '../../documents';

export const FBA_TITLE = 'Functional Behavior Assessment';
export const FBA_DOCUMENT_TYPE = 'FBA';
export const FBA_SURFACE = 'fba_writeup';
export const FBA_BACK_LABEL = 'FBA Write-Up';

type Row = Record<string, unknown>;
const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);

const SESSION_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** A session's moment: its start time, else its date; null when neither reads as a time. */
function sessionMoment(session: Row): Date | null {
  for (const value of [session.startTime, session.date]) {
    if (typeof value !== 'string' && typeof value !== 'number') continue;
    // A bare calendar date is that day wherever the reader is.
    const time = typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value) ? new Date(`${value}T00:00:00`) : new Date(value);
    if (!Number.isNaN(time.getTime())) return time;
  }
  return null;
}

/** "Mar 4, 2025; Mar 11, 2025": the sessions' days in order, each once. */
export function fbaSessionDates(sessions: readonly Row[]): string {
  const moments = sessions.map(sessionMoment).filter((d): d is Date => d !== null).sort((a, b) => a.getTime() - b.getTime());
  return [...new Set(moments.map((d) => SESSION_DATE.format(d)))].join('; ');
}

/** The stored FBA write-up's editor document: its draft, else its plain text as paragraphs; null when it holds neither. */
export function fbaEditorDocument(fbaWriteUp: unknown): Row | null {
  if (!isRow(fbaWriteUp)) return null;
  let draft: unknown = fbaWriteUp.writeUpDraft;
  if (typeof draft === 'string') {
    try {
      draft = JSON.parse(draft);
    } catch {
      draft = null;
    }
  }
  if (isRow(draft) && draft.type === 'doc') return draft;
  const plain = typeof fbaWriteUp.writeUpPlainText === 'string' ? fbaWriteUp.writeUpPlainText.trim() : '';
  if (plain === '') return null;
  const paragraphs = plain.split(/\n\s*\n/).map((p) => p.trim()).filter((p) => p !== '');
  return { type: 'doc', content: paragraphs.map((p) => ({ type: 'paragraph', content: [{ type: 'text', text: p }] })) };
}

/** The sessions the FBA write-up names, in their order; without a list of its own, the student's ABC sessions, oldest first. */
export function fbaSessionsOf(sessions: readonly Row[], fbaWriteUp: unknown): Row[] {
  const named = isRow(fbaWriteUp) && Array.isArray(fbaWriteUp.sessionIds) ? fbaWriteUp.sessionIds.filter((id): id is string => typeof id === 'string') : null;
  if (named && named.length > 0) {
    const byId = new Map(sessions.map((s) => [String(s.id), s]));
    return named.map((id) => byId.get(id)).filter((s): s is Row => s !== undefined);
  }
  const time = (s: Row) => sessionMoment(s)?.getTime() ?? Infinity;
  return sessions.filter((s) => s.method === 'ABC').sort((a, b) => time(a) - time(b));
}

/** The record the exhibits are drawn from: method ABC, with the ABC entries of the FBA's ABC sessions. */
export function fbaExhibitRecord(sessions: readonly Row[], studentName: string): Row | null {
  const abc = sessions.filter((s) => s.method === 'ABC');
  if (abc.length === 0) return null;
  const first = abc[0];
  return {
    id: 'fba-write-up',
    method: 'ABC',
    studentName,
    config: isRow(first.config) ? first.config : {},
    abcEntries: abc.flatMap((s) => (Array.isArray(s.abcEntries) ? s.abcEntries : [])),
  };
}

/** What the FBA write-up screen hands to the write-up export. */
export function fbaWriteUpExportInput(student: { id: string; name: string }, sessions: readonly Row[], doc: unknown): WriteUpExportInput {
  const dates = fbaSessionDates(sessions);
  return {
    documentType: FBA_DOCUMENT_TYPE,
    surface: FBA_SURFACE,
    studentId: student.id,
    studentName: student.name,
    title: FBA_TITLE,
    right: dates === '' ? [] : [{ label: 'Sessions', value: dates }],
    doc,
    figureInput: fbaExhibitRecord(sessions, student.name),
  };
}
