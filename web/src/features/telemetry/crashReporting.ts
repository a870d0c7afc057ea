// Crash reporting as the rest of the front end sees it. Nothing is sent until
// a client has been set up with a crash-report address and the user's consent;
// until then every report is a silent no-op and callers never depend on it.

export type CrashTags = Record<string, string>;

interface CrashClient {
  captureException(error: unknown, tags?: CrashTags): void;
}

let client: CrashClient | null = null;

export function reportError(error: unknown, tags?: CrashTags): void {
  if (!client) return;
  try {
    client.captureException(error, tags);
  } catch {
    // A failing report must not turn into a second failure for the caller.
  }
}
