// The frame around a document's text: title block, identity table, running
// head, signature and footer, from the student's and observer's details.
import type { DocumentFrame, IdentityRow } from '../documentModel';

/** The student and observer details every document's frame is built from. */
export interface FrameContext {
  studentName?: string | null;
  studentGrade?: string | null;
  studentSchool?: string | null;
  studentTeacher?: string | null;
  district?: string | null;
  observerName?: string | null;
  observerCredentials?: string | null;
  observerRole?: string | null;
  reportDate?: string | null;
}

export interface FrameOptions {
  title: string;
  /** Rows printed after "Report date" on the right of the identity table. */
  right?: readonly IdentityRow[];
  /** The label of the observer row; "Observer" when not given. */
  observerLabel?: string | null;
}

export const CONFIDENTIAL = 'Confidential';

const clean = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** Rows with their values trimmed; rows left empty are dropped. */
export function identityRows(rows: readonly { label: string; value: unknown }[]): IdentityRow[] {
  return rows.map((row) => ({ label: row.label, value: clean(row.value) })).filter((row) => row.value !== '');
}

/** The observer as signed: "Name, Credentials"; empty without a name. */
export function observerText(context: FrameContext): string {
  const name = clean(context.observerName);
  if (name === '') return '';
  const credentials = clean(context.observerCredentials);
  return credentials === '' ? name : `${name}, ${credentials}`;
}

export function buildDocumentFrame(options: FrameOptions, context: FrameContext): DocumentFrame {
  const observer = observerText(context);
  const role = clean(context.observerRole);
  const letterhead = clean(context.district);
  const frame: DocumentFrame = {
    title: options.title,
    mark: CONFIDENTIAL,
    identity: {
      left: identityRows([
        { label: 'Student', value: context.studentName },
        { label: 'Grade', value: context.studentGrade },
        { label: 'School', value: context.studentSchool },
        { label: 'Teacher', value: context.studentTeacher },
      ]),
      right: identityRows([
        { label: 'Report date', value: context.reportDate },
        ...(options.right ?? []),
        { label: clean(options.observerLabel) || 'Observer', value: observer },
      ]),
    },
    runningHead: { left: clean(context.studentName), right: CONFIDENTIAL },
    signature: observer === '' ? null : role === '' ? { name: observer } : { name: observer, role },
    footer: {
      pageNumber: [
        { kind: 'text', text: 'Page ' },
        { kind: 'field', field: 'pageNumber' },
        { kind: 'text', text: ' of ' },
        { kind: 'field', field: 'pageCount' },
      ],
    },
  };
  if (letterhead !== '') frame.letterhead = letterhead;
  return frame;
}
