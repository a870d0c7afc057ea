// Usage analytics of AI drafting: one attempt per draft, timed from the moment
// its pipeline starts work, sent only when the local AI is on and only through
// the consent-checked analytics capture. An event carries the kind, surface,
// mode, latency and error kind (and a count where a flow has one), never text.
import { captureEvent } from '../../shared/telemetry/analytics';
import { classifyAiError, isAbortError } from './aiErrors';

export type AiAttemptMode = 'first' | 'regenerate';

export interface AiAttemptOptions {
  kind: string;
  surface: string;
  mode: AiAttemptMode;
  /** Whether the local AI is on; an attempt with it off sends nothing. */
  aiEnabled: boolean;
  capture?: (event: string, properties: Record<string, unknown>) => void;
  now?: () => number;
}

export interface AiAttempt {
  /** Marks the moment the pipeline starts work; the latency counts from here. */
  markStart: () => void;
  succeeded: (count?: number) => void;
  failed: (error: unknown) => void;
}

/** Failures that send nothing: the user stopped, another run was running, or the AI was not ready. */
const SILENT = new Set(['cancelled', 'busy', 'generation-unavailable']);

export function beginAiAttempt(options: AiAttemptOptions): AiAttempt {
  const capture = options.capture ?? captureEvent;
  const now = options.now ?? (() => performance.now());
  let startedAt: number | null = null;
  let ended = false;
  const send = (event: string, extra: Record<string, unknown>) => {
    if (ended || !options.aiEnabled || startedAt === null) return;
    ended = true;
    capture(event, {
      kind: options.kind,
      surface: options.surface,
      mode: options.mode,
      latency_ms: Math.round(now() - startedAt),
      ...extra,
    });
  };
  return {
    markStart: () => {
      if (startedAt === null) startedAt = now();
    },
    succeeded: (count) => send('writeup_generated', count === undefined ? {} : { count }),
    failed: (error) => {
      if (isAbortError(error)) return;
      const category = classifyAiError(error).category;
      if (SILENT.has(category)) return;
      send('writeup_failed', { error_kind: category });
    },
  };
}
