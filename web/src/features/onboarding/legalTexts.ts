// The two legal documents as Markdown; they load with the onboarding screens.
import { PRIVACY_VERSION, TERMS_VERSION } from './legalDocuments';

export const TERMS_OF_SERVICE = `# Terms of Service

Version ${TERMS_VERSION}, effective July 20, 2026.

## Using Corvane

Corvane is a desktop tool for behavioral observation. You may use it for your professional work with students. You are responsible for following the rules of your district, your licensing board and the law about the records you keep.

## Your records

- Everything you record stays on this computer, in an encrypted database.
- Observation records, write-ups and exports you create belong to you and your district.
- Keep backups: Corvane makes automatic snapshots, but it cannot recover data from a lost or damaged computer.

## On-device AI

AI drafts are suggestions. Figures are computed from your data, not generated. **You review, adjust and sign** every write-up before it is used.

## Contact

Questions about these terms: choose Send Feedback in the Help menu.
`;

export const PRIVACY_POLICY = `# Privacy Policy

Version ${PRIVACY_VERSION}, effective July 20, 2026.

## What stays on this computer

Student names, notes, observations, interviews and write-ups are stored only on this computer, in an encrypted database. Corvane never sends them anywhere.

## What you may choose to share

| What | When | Contains student information |
| --- | --- | --- |
| Anonymous usage data | only when you turn it on | no |
| Crash reports | only when you turn it on | no |
| Feedback | only when you press Send | only what you type |

- **Anonymous usage data**: which features get used and how long common tasks take.
- **Crash reports**: technical details about where the app failed.
- **Diagnostics** attached to feedback: versions, counts and log event types, shown to you in full before sending.

You can change both switches at any time in Settings.

## Contact

Privacy questions: choose Send Feedback in the Help menu.
`;
