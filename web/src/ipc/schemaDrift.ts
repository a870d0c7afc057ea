// What happens when the native side answers in a shape the page does not expect.
import type { z } from 'zod';

export class IpcSchemaValidationError extends Error {
  override readonly name = 'IpcSchemaValidationError';
  readonly command: string;
  readonly issues: z.core.$ZodIssue[];

  constructor(command: string, cause: z.ZodError) {
    super(`IPC command "${command}" returned data that failed schema validation`, { cause });
    this.command = command;
    this.issues = cause.issues;
  }
}

/** The issue codes joined for a log line or a report tag. */
export function issueCodes(issues: readonly { code: string }[]): string {
  if (issues.length === 0) return 'unknown';
  return issues.map((issue) => issue.code).join(',');
}

/** Where a reply that failed its schema is reported; crash reporting puts itself here when it loads. */
export type SchemaDriftReporter = (error: Error, tags: { command: string; issueCodes: string }) => void;
let reportDrift: SchemaDriftReporter = () => {};

export function setSchemaDriftReporter(reporter: SchemaDriftReporter): void {
  reportDrift = reporter;
}

/** Logs, reports and returns the error for a reply that failed its schema. */
export function replySchemaDrift(command: string, cause: z.ZodError): IpcSchemaValidationError {
  const error = new IpcSchemaValidationError(command, cause);
  const codes = issueCodes(error.issues);
  console.error(`[ipc] schema drift on "${command}" [${codes}]`);
  try {
    reportDrift(error, { command, issueCodes: codes });
  } catch {
    // Crash reporting must never change what the caller sees.
  }
  return error;
}

/**
 * Checks an event payload against its schema. A payload of the wrong shape is
 * dropped with a console line; events never throw and are never reported.
 */
export function parseEventPayload<S extends z.ZodType>(
  event: string,
  schema: S,
  payload: unknown,
  options: { withIssueCodes?: boolean } = {},
): z.output<S> | undefined {
  const result = schema.safeParse(payload);
  if (result.success) return result.data;
  const suffix = options.withIssueCodes ? ` [${issueCodes(result.error.issues)}]` : '';
  console.error(`[ipc] schema drift on "${event}" event${suffix}`);
  return undefined;
}
