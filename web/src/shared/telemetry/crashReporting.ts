// Crash reporting: off until the user agrees and the build names a crash-report
// address (the shipped build names none). Every event is scrubbed before it
// leaves: error texts, which can hold student names or notes, never do.
import { APP_VERSION, ENVIRONMENT } from './buildSettings';
import { isCrashOptedOut } from './consentState';
import { setSchemaDriftReporter } from '../../ipc';

export type { CrashClient, CrashClientOptions, CrashEvent, CrashTags } from './crashTypes';
import type { CrashClient, CrashEvent, CrashTags } from './crashTypes';

let address = '';
let enabled = false;
let client: CrashClient | null = null;

export async function initCrashReporting(crashReportAddress: string): Promise<void> {
  address = crashReportAddress;
  enabled = !isCrashOptedOut();
  if (enabled) await setUpClient();
}

export async function applyCrashReportingConsent(): Promise<void> {
  enabled = !isCrashOptedOut();
  if (enabled) {
    await setUpClient();
  } else if (client) {
    client.close();
    client = null;
  }
}

export function isCrashReportingEnabled(): boolean {
  return enabled;
}

async function setUpClient(): Promise<void> {
  if (client || !address) return;
  const { createCrashClient } = await import('./crashClient');
  client = createCrashClient({
    dsn: address,
    release: APP_VERSION || 'unknown',
    environment: ENVIRONMENT,
    beforeSend: scrubEvent,
  });
}

export function reportError(error: unknown, tags?: CrashTags): void {
  if (!enabled || !client) return;
  try {
    client.captureException(error, tags);
  } catch {
    // A failing report must not turn into a second failure for the caller.
  }
}

// A reply of the native side in a shape the page does not expect is reported too.
setSchemaDriftReporter(reportError);

export function reportMessage(message: string, tags: CrashTags): void {
  if (!enabled || !client) return;
  try {
    client.captureMessage(message, tags);
  } catch {
    // As above: reporting is never the caller's problem.
  }
}

export function reportNativePanic(payload: unknown): void {
  let location = 'unknown';
  if (payload != null) {
    const given = (payload as { location?: unknown }).location;
    location = typeof given === 'string' && given ? given : 'missing-location';
  }
  reportMessage(`native panic at ${location}`, { error_component: 'native', source: 'panic' });
}

/**
 * The helper's error output can quote whatever it was working on, student
 * text included, so only its exit description is reported.
 */
export function reportSidecarCrash(payload: { exit_info?: unknown; stderr_tail?: unknown } | null | undefined): void {
  const exitInfo = typeof payload?.exit_info === 'string' && payload.exit_info ? payload.exit_info : 'unknown';
  const hadOutput = typeof payload?.stderr_tail === 'string' && payload.stderr_tail !== '';
  const message = `sidecar crash: ${exitInfo}${hadOutput ? '\nstderr: [withheld]' : ''}`;
  reportMessage(message, { error_component: 'sidecar', source: 'crash-report' });
}

const KEPT_TAGS = ['command', 'error_component', 'issueCodes', 'severity', 'source'];
const KEPT_ERROR_NAMES = new Set([
  'Error', 'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'AggregateError',
  'InternalError', 'AbortError', 'NetworkError', 'NotFoundError', 'NotSupportedError', 'InvalidStateError',
  'SecurityError', 'QuotaExceededError', 'TimeoutError', 'DataError', 'ConstraintError', 'DOMException',
  'IpcSchemaValidationError',
]);
const KEPT_MEMBERS = ['event_id', 'timestamp', 'platform', 'type', 'release', 'environment', 'sdk', 'level'] as const;

function errorName(type: string | undefined, value: string | undefined): string {
  const full = type ? `${type}: ${value ?? ''}` : (value ?? '');
  const name = full.split(':')[0].trim();
  return KEPT_ERROR_NAMES.has(name) ? name : 'error';
}

export function scrubEvent(event: CrashEvent): CrashEvent {
  const values = event.exception?.values ?? [];
  const hasException = values.length > 0;
  const scrubbed: CrashEvent = {};
  for (const member of KEPT_MEMBERS) if (event[member] !== undefined) scrubbed[member] = event[member] as never;

  const tags: Record<string, string> = {};
  for (const key of KEPT_TAGS) {
    const value = event.tags?.[key];
    if (typeof value === 'string') tags[key] = value;
  }
  if (Object.keys(tags).length > 0) scrubbed.tags = tags;

  if (event.exception) {
    scrubbed.exception = {
      ...event.exception,
      values: values.map((exception) => ({ ...exception, value: errorName(exception.type, exception.value) })),
    };
  }
  if (!hasException) {
    if (event.message !== undefined) scrubbed.message = event.message;
    if (event.logentry !== undefined) scrubbed.logentry = event.logentry;
  }
  return scrubbed;
}
