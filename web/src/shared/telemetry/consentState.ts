// The in-memory consent flags, declined until the stored choices are read.
let usageOptedOut = true;
let crashOptedOut = true;

export const isUsageOptedOut = () => usageOptedOut;
export const isCrashOptedOut = () => crashOptedOut;

export function setConsentFlags(flags: { usage?: boolean; crash?: boolean }): void {
  if (flags.usage !== undefined) usageOptedOut = flags.usage;
  if (flags.crash !== undefined) crashOptedOut = flags.crash;
}
