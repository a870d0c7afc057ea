// The one AI run the application allows at a time. A feature starts its run
// here with a body; the manager hands the body an abort signal and progress
// hooks, records how the run ended, and keeps the last run of each origin so
// a screen opened later (or again) can pick up a run that went on while the
// user was elsewhere. Nothing here holds model text as anything but text.
import { ClassifiedAiError, isAbortError } from './aiErrors';

export const BUSY_MESSAGE = 'Another AI request is still running. Wait for it to finish.';
export const STOPPED_CARD = 'Drafting stopped. Nothing added.';

export type AiRunStatus = 'running' | 'ready' | 'stopped' | 'failed';
/** How a pipeline step shows while a run is running. */
export type AiRunPhase = 'processing' | 'checking' | 'revising' | 'retrying';

const PHASE_OF_STEP: Record<string, AiRunPhase> = {
  analyzing: 'processing',
  validating: 'checking',
  checking: 'checking',
  rewriting: 'revising',
  fallback: 'retrying',
};

export const PHASE_TEXT: Record<AiRunPhase, string> = {
  processing: 'Processing session data…',
  checking: 'Checking against session data…',
  revising: 'Revising the draft…',
  retrying: 'Retrying…',
};

/** The progress text of a run with a counter, by the run's kind. */
const COUNTER_TEXT: Record<string, (current: number, total: number) => string> = {
  fba_hypothesis: (current, total) => `Drafting hypothesis, behavior ${current} of ${total}…`,
  fba_sessions: (current, total) => `Writing up session ${current} of ${total}…`,
};

export interface AiRunHooks {
  signal: AbortSignal;
  /** The text generated so far (the whole text, not a piece). */
  onProgress: (text: string) => void;
  setPipelineStep: (step: string | null) => void;
  setCounter: (current: number, total: number) => void;
  markUnitDone: () => void;
  /** Ends the run without a status: it vanishes as if it never ran. */
  discard: () => void;
}

export interface AiRunStart<T> {
  kind: string;
  origin: string;
  sessionId?: string | null;
  studentId?: string | null;
  studentFirstName?: string | null;
  model?: string | null;
  plan: string[];
  /** The run goes on when the screen that started it is left. */
  continuesWhenAway?: boolean;
  /** A redraft of a session's write-up: its text is kept for the write-up editor to take. */
  redraft?: boolean;
  /** The run replaces text the user already has. */
  rewrite?: boolean;
  run: (hooks: AiRunHooks) => Promise<T>;
}

export interface AiRun {
  readonly id: number;
  readonly kind: string;
  readonly origin: string;
  readonly sessionId: string | null;
  readonly studentId: string | null;
  readonly studentFirstName: string | null;
  readonly model: string | null;
  readonly plan: readonly string[];
  readonly continuesWhenAway: boolean;
  readonly redraft: boolean;
  readonly rewrite: boolean;
  readonly status: AiRunStatus;
  readonly phase: AiRunPhase | null;
  readonly counter: { current: number; total: number } | null;
  readonly unitsDone: number;
  /** The text generated so far. */
  readonly text: string;
  readonly result: unknown;
  readonly error: string | null;
  readonly startedAt: number;
  readonly endedAt: number | null;
}

export interface AiRunTiming {
  kind: string;
  origin: string;
  status: AiRunStatus;
  ms: number;
}

const HISTORY_LENGTH = 20;

/** The progress line of a running run: its counter, else its phase, else a plain "Drafting…". */
export function progressText(run: Pick<AiRun, 'kind' | 'phase' | 'counter'>): string {
  const counted = run.counter && COUNTER_TEXT[run.kind];
  if (counted && run.counter) return counted(run.counter.current, run.counter.total);
  return run.phase ? PHASE_TEXT[run.phase] : 'Drafting…';
}

export class AiRunManager {
  private running: { run: AiRun; controller: AbortController } | null = null;
  private readonly lastByOrigin = new Map<string, AiRun>();
  private readonly redrafts = new Map<string, string>();
  private readonly timings: AiRunTiming[] = [];
  private readonly listeners = new Set<() => void>();
  private nextId = 1;
  private readonly now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The running run, if any. */
  current(): AiRun | null {
    return this.running?.run ?? null;
  }

  isRunning(): boolean {
    return this.running !== null;
  }

  /** The running or last ended run of an origin. */
  runOf(origin: string): AiRun | null {
    return this.lastByOrigin.get(origin) ?? null;
  }

  history(origin?: string): readonly AiRunTiming[] {
    return origin === undefined ? [...this.timings] : this.timings.filter((t) => t.origin === origin);
  }

  /** Takes, once, the text a redraft of a session left for the write-up editor. */
  takeRedraft(sessionId: string): string | null {
    const text = this.redrafts.get(sessionId) ?? null;
    this.redrafts.delete(sessionId);
    return text;
  }

  /** Forgets an origin's ended run (a screen that has shown its outcome). */
  dismiss(origin: string): void {
    const run = this.lastByOrigin.get(origin);
    if (!run || run.status === 'running') return;
    this.lastByOrigin.delete(origin);
    this.emit();
  }

  /** Aborts the running run. */
  stop(): void {
    this.running?.controller.abort();
  }

  /** Aborts the origin's running run as the screen that started it goes away, unless it goes on when away. */
  stopOnLeaving(origin: string): void {
    const run = this.running?.run;
    if (run?.origin === origin && !run.continuesWhenAway) this.stop();
  }

  /** Aborts the running run when it drafts for the session (the session is going away). */
  stopForSession(sessionId: string): void {
    if (this.running && this.running.run.sessionId === sessionId) this.running.controller.abort();
  }

  /** Aborts the running run when it drafts for the student (the student is going away). */
  stopForStudent(studentId: string): void {
    if (this.running && this.running.run.studentId === studentId) this.running.controller.abort();
  }

  /**
   * Runs the body as the one AI run and resolves to its result; rejects with
   * the body's failure (an abort as an "AbortError"), or with the category
   * "busy" while another run is running.
   */
  async start<T>(options: AiRunStart<T>): Promise<T> {
    if (this.running) throw new ClassifiedAiError('busy', BUSY_MESSAGE, null);
    const controller = new AbortController();
    const id = this.nextId++;
    let run: AiRun = {
      id,
      kind: options.kind,
      origin: options.origin,
      sessionId: options.sessionId ?? null,
      studentId: options.studentId ?? null,
      studentFirstName: options.studentFirstName ?? null,
      model: options.model ?? null,
      plan: [...options.plan],
      continuesWhenAway: options.continuesWhenAway ?? false,
      redraft: options.redraft ?? false,
      rewrite: options.rewrite ?? false,
      status: 'running',
      phase: null,
      counter: null,
      unitsDone: 0,
      text: '',
      result: undefined,
      error: null,
      startedAt: this.now(),
      endedAt: null,
    };
    let discarded = false;
    const live = () => this.running?.run.id === id && !discarded;
    const update = (patch: Partial<AiRun>) => {
      if (!live()) return;
      run = { ...run, ...patch };
      this.running = { run, controller };
      this.lastByOrigin.set(run.origin, run);
      this.emit();
    };
    this.running = { run, controller };
    this.lastByOrigin.set(run.origin, run);
    this.emit();

    const hooks: AiRunHooks = {
      signal: controller.signal,
      onProgress: (text) => update({ text }),
      setPipelineStep: (step) => update({ phase: step ? (PHASE_OF_STEP[step] ?? null) : null }),
      setCounter: (current, total) => update({ counter: { current, total } }),
      markUnitDone: () => update({ unitsDone: run.unitsDone + 1 }),
      discard: () => {
        if (!live()) return;
        discarded = true;
        if (this.lastByOrigin.get(run.origin)?.id === id) this.lastByOrigin.delete(run.origin);
        this.running = null;
        this.emit();
      },
    };

    const end = (status: AiRunStatus, patch: Partial<AiRun>) => {
      if (discarded || this.running?.run.id !== id) return;
      const ended: AiRun = { ...run, ...patch, status, endedAt: this.now() };
      this.running = null;
      this.lastByOrigin.set(ended.origin, ended);
      this.timings.push({ kind: ended.kind, origin: ended.origin, status, ms: (ended.endedAt ?? 0) - ended.startedAt });
      if (this.timings.length > HISTORY_LENGTH) this.timings.splice(0, this.timings.length - HISTORY_LENGTH);
      if (status === 'ready' && ended.redraft && ended.sessionId && typeof patch.result === 'string') this.redrafts.set(ended.sessionId, patch.result);
      this.emit();
    };

    try {
      const result = await options.run(hooks);
      if (controller.signal.aborted) end('stopped', {});
      else end('ready', { result });
      return result;
    } catch (error) {
      const aborted = controller.signal.aborted || isAbortError(error) || (error as { category?: unknown })?.category === 'cancelled';
      if (aborted) end('stopped', {});
      else end('failed', { error: error instanceof Error ? error.message : String(error) });
      throw error;
    }
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The application's run manager. */
export const aiRunManager = new AiRunManager();
