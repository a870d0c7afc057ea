// The crash-report client, loaded only when an address is configured and the
// user agreed: exception and message events posted as JSON, each through the
// scrubber first, with no breadcrumbs, user data or request details.
import type { CrashClient, CrashClientOptions, CrashEvent, CrashTags } from './crashTypes';

export function createCrashClient(options: CrashClientOptions): CrashClient {
  let closed = false;
  let lastSignature = '';

  const send = (event: CrashEvent) => {
    if (closed) return;
    const scrubbed = options.beforeSend(event);
    // Duplicate suppression: the same failure twice in a row is sent once.
    const signature = JSON.stringify([scrubbed.exception, scrubbed.message, scrubbed.tags]);
    if (signature === lastSignature) return;
    lastSignature = signature;
    void fetch(options.dsn, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(scrubbed),
    }).catch(() => {});
  };

  const base = (level: string, tags?: CrashTags): CrashEvent => ({
    event_id: crypto.randomUUID().replaceAll('-', ''),
    timestamp: Date.now() / 1000,
    platform: 'javascript',
    release: options.release,
    environment: options.environment,
    level,
    tags,
  });

  return {
    captureException(error, tags) {
      const err = error instanceof Error ? error : new Error(String(error));
      send({ ...base('error', tags), exception: { values: [{ type: err.name, value: err.message, stacktrace: stackFrames(err.stack) }] } });
    },
    captureMessage(message, tags) {
      send({ ...base('error', tags), message });
    },
    close() {
      closed = true;
    },
  };
}

/** The frames of a stack, without its first line, which repeats the message. */
function stackFrames(stack: string | undefined): string[] {
  if (!stack) return [];
  return stack.split('\n').filter((line) => /^\s+at\s/.test(line) || /@\S*:\d+:\d+$/.test(line));
}
