// The Send to Phone failures of this page's life, as support codes only, for
// the diagnostics bundle. Kept in memory and never stored.
export interface SendToPhoneFailure {
  stage: string;
  code: string;
}

const MAX_FAILURES = 20;
const failures: SendToPhoneFailure[] = [];

export function recordSendToPhoneFailure(stage: string, code: string): void {
  failures.push({ stage, code });
  if (failures.length > MAX_FAILURES) failures.splice(0, failures.length - MAX_FAILURES);
}

export function sendToPhoneFailures(): SendToPhoneFailure[] {
  return failures.map((failure) => ({ ...failure }));
}
