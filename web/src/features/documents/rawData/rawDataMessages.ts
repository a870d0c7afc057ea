// What the records transfer tells the user about an export, kept apart from
// the flows so that the Settings page has it without loading the schema
// library.
import { appLog } from '../../../shared/telemetry/appLog';

export const RAW_EXPORT_SAVED =
  "Raw data export saved. This JSON contains identifiable student records. Store it securely per your district's data policies.";
export const RAW_EXPORT_FAILED = 'Could not export records. Try again.';
/** How the native refusal of the application's own data folder begins. */
export const DATA_FOLDER_REFUSAL = 'That folder is where Corvane keeps its own records';

export function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(failure);
}

/** What the export dialog shows for a failure; the failure itself goes to the log. */
export function describeRawExportFailure(failure: unknown): string {
  appLog.error('[settings] Raw data export failed:', failure);
  const text = messageOf(failure);
  return text.startsWith(DATA_FOLDER_REFUSAL) ? text : RAW_EXPORT_FAILED;
}
