// What crash reporting and its client speak: an event, its tags, the client
// and what it is made with.

export type CrashTags = Record<string, string>;

export interface CrashEvent {
  event_id?: string;
  timestamp?: number | string;
  platform?: string;
  type?: string;
  release?: string;
  environment?: string;
  sdk?: unknown;
  level?: string;
  tags?: Record<string, unknown>;
  exception?: { values?: { type?: string; value?: string; stacktrace?: unknown }[] };
  message?: unknown;
  logentry?: unknown;
  [other: string]: unknown;
}

export interface CrashClient {
  captureException(error: unknown, tags?: CrashTags): void;
  captureMessage(message: string, tags?: CrashTags): void;
  close(): void;
}

export interface CrashClientOptions {
  dsn: string;
  release: string;
  environment: string;
  beforeSend: (event: CrashEvent) => CrashEvent;
}
