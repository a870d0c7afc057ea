// What changed between versions of the terms of service and the privacy
// policy; read only when there is something to list.

export { PRIVACY_VERSION, TERMS_VERSION } from './legalVersions';

export interface LegalChange {
  version: string;
  /** "YYYY-MM-DD" */
  effectiveDate: string;
  summary: string;
}

export const LEGAL_CHANGE_LOG: { terms: LegalChange[]; privacy: LegalChange[] } = {
  terms: [
    {
      version: '0.16',
      effectiveDate: '2026-03-02',
      summary: 'Clarifies that observation records, write-ups and exports you create belong to you and your district.',
    },
    {
      version: '0.17',
      effectiveDate: '2026-07-20',
      summary: 'Adds terms for the on-device AI drafting: drafts are suggestions that you review and sign before they are used.',
    },
  ],
  privacy: [
    {
      version: '0.19',
      effectiveDate: '2026-02-10',
      summary: 'Describes the encrypted local database and the automatic snapshots kept beside it.',
    },
    {
      version: '0.20',
      effectiveDate: '2026-05-04',
      summary: 'Explains the optional diagnostics you can attach to feedback, and that they never include student names or notes.',
    },
    {
      version: '0.21',
      effectiveDate: '2026-07-20',
      summary: 'Separates anonymous usage data from crash reports: each has its own switch and both stay off unless you turn them on.',
    },
  ],
};
