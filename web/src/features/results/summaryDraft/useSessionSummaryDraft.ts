// The AI-drafted summary of one session on screen: whether drafting is
// offered, a draft running (its step and the text as it streams in), a stop
// or a failure that puts the summary shown before back, and the summary saved
// with the session. Model text is kept as plain text only.
import { useCallback, useEffect, useRef, useState } from 'react';
import { aiRunManager, beginAiAttempt, useAiRun, type AiAttempt, type AiRun, type AiRunManager, createLLMService, LLM_SETTINGS_CHANGED, type LLMSettings, loadLLMSettings, type Provenance } from '../../llm';
import type { DraftContext } from './draftSessionSummary';
import type { PipelineStep } from './groundedSummary';
import { draftOverPrevious, type ShownSummary } from './restorePoint';
import { categoryOf, isNotReady } from './summaryErrors';
import { startSummaryRun, summaryOrigin, type SummaryPatch, type SummaryRunResult } from './summaryRun';

export type { SummaryPatch } from './summaryRun';

export const NOT_SAVED = 'A session must be saved before drafting.';

export interface SessionSummaryDraftOptions {
  sessionId: string | null;
  studentId?: string | null;
  studentName?: string | null;
  /** The fingerprint of the session's data as it is now. */
  fingerprint?: string | null;
  /** Whether the session is in the store (a draft of a deleted session is dropped). */
  sessionExists?: () => Promise<boolean>;
  /** Whether the route and the floor let this session be drafted, and the refusal when they do not. */
  offered: boolean;
  /** The drafting input, given the service to draft with. */
  context: (service: DraftContext['service']) => Omit<DraftContext, 'service'>;
  save?: (patch: SummaryPatch) => Promise<void>;
  loadSaved?: () => Promise<Record<string, unknown> | null>;
  loadSettings?: () => Promise<Pick<LLMSettings, 'enabled' | 'provider' | 'model'>>;
  manager?: AiRunManager;
}

export interface GenerateOptions {
  /** Where the draft was asked for, for usage analytics: "results" unless the write-up editor asks. */
  surface?: string;
  onStart?: () => void;
  redraft?: boolean;
}

export interface SessionSummaryDraft {
  aiSummary: string;
  provenance: Provenance | null;
  /** The fingerprint saved with the summary shown, null when it has none. */
  sourceHash: string | null;
  /** The summary was drafted from data that has since been corrected. */
  aiStale: boolean;
  /** This session's run on the run manager (running or last ended) and the manager's timing history of it. */
  aiRun: AiRun | null;
  aiHistory: readonly { status: string; ms: number }[];
  aiSummaryLoading: boolean;
  aiSummaryError: string | null;
  /** The failure when it was the AI not being ready (the panel shows the readiness notice for it). */
  notReady: boolean;
  /** The last draft was stopped by the user. */
  stopped: boolean;
  /** The running draft's text so far and its step. */
  streamed: string;
  step: PipelineStep | null;
  aiEnabled: boolean;
  canDraftAISummary: boolean;
  hydrated: boolean;
  generate: (options?: GenerateOptions) => Promise<string | undefined>;
  stop: () => void;
  edit: (text: string) => void;
}

const asProvenance = (value: unknown): Provenance | null =>
  value && typeof value === 'object' ? (value as Provenance) : null;

export function useSessionSummaryDraft(options: SessionSummaryDraftOptions): SessionSummaryDraft {
  const { sessionId, offered } = options;
  const manager = options.manager ?? aiRunManager;
  const latest = useRef(options);
  latest.current = options;
  const origin = summaryOrigin(sessionId ?? '');
  const { run } = useAiRun(origin, manager);

  const [shown, setShown] = useState<ShownSummary>({ text: '', provenance: null, sourceHash: null });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<{ message: string; notReady: boolean } | null>(null);
  const [stopped, setStopped] = useState(false);
  const [streamed, setStreamed] = useState('');
  const [step, setStep] = useState<PipelineStep | null>(null);
  const [aiEnabled, setAiEnabled] = useState(false);
  const [hydrated, setHydrated] = useState(!options.loadSaved);

  const attempt = useRef(0);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const errorRef = useRef(error);
  errorRef.current = error;
  /** The summary of an attempt still in flight, kept when a newer attempt starts over it. */
  const restorePoint = useRef<ShownSummary | null>(null);
  /** Runs whose ending this holder has already taken in: those it started, and one that had ended before it was made. */
  const settled = useRef(new Set<number>());
  const ownRuns = useRef(new Set<number>());

  const settingsOf = useCallback(() => (latest.current.loadSettings ?? loadLLMSettings)(), []);

  useEffect(() => {
    let live = true;
    const read = () =>
      settingsOf().then(
        (settings) => live && setAiEnabled(settings.enabled),
        () => live && setAiEnabled(false),
      );
    void read();
    window.addEventListener(LLM_SETTINGS_CHANGED, read);
    return () => {
      live = false;
      window.removeEventListener(LLM_SETTINGS_CHANGED, read);
    };
  }, [settingsOf]);

  useEffect(() => {
    // A run of this session that had already ended is not applied again; a failed one still says why.
    const ended = manager.runOf(origin);
    if (ended && ended.status !== 'running') {
      settled.current.add(ended.id);
      if (ended.status === 'failed' && ended.error && !errorRef.current) setError({ message: ended.error, notReady: false });
    }
    const load = latest.current.loadSaved;
    if (!load) return;
    let live = true;
    load()
      .then((row) => {
        if (!live || !row) return;
        const text = typeof row.aiSummary === 'string' ? row.aiSummary : '';
        const sourceHash = typeof row.aiSummarySourceHash === 'string' ? row.aiSummarySourceHash : null;
        if (text.trim()) setShown({ text, provenance: asProvenance(row.aiSummaryModel), sourceHash });
      })
      .catch((failure: unknown) => console.error('Failed to load saved session:', failure))
      .finally(() => live && setHydrated(true));
    return () => {
      live = false;
    };
  }, [sessionId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Leaving the session: the run goes on, but a late completion no longer touches this holder.
  useEffect(
    () => () => {
      attempt.current += 1;
    },
    [sessionId],
  );

  // A run this holder did not start (it began in a view since left) shows its outcome here when it ends.
  useEffect(() => {
    if (!run || run.status === 'running' || ownRuns.current.has(run.id) || settled.current.has(run.id)) return;
    settled.current.add(run.id);
    if (run.status === 'ready') {
      const result = run.result as SummaryRunResult | undefined;
      if (result && typeof result.text === 'string' && result.text.trim()) {
        setShown({ text: result.text, provenance: result.provenance ?? null, sourceHash: result.sourceHash ?? null });
        setError(null);
      }
    } else if (run.status === 'stopped') setStopped(true);
    else if (run.status === 'failed' && run.error) setError({ message: run.error, notReady: false });
  }, [run]);

  const save = useCallback((patch: SummaryPatch) => {
    latest.current.save?.(patch).catch((failure: unknown) => console.error('Failed to save the session summary:', failure));
  }, []);

  const generate = useCallback(
    async (request: GenerateOptions = {}): Promise<string | undefined> => {
      const previous = restorePoint.current ?? shownRef.current;
      restorePoint.current = previous;
      const mine = ++attempt.current;
      setLoading(true);
      setError(null);
      setStopped(false);
      setStreamed('');
      setStep(null);
      setShown({ text: '', provenance: null, sourceHash: null });

      const current = () => mine === attempt.current;
      const telemetry: { attempt: AiAttempt | null } = { attempt: null };
      const outcome = await draftOverPrevious(previous, async () => {
        const settings = await settingsOf();
        telemetry.attempt = beginAiAttempt({
          kind: 'session_summary',
          surface: request.surface ?? 'results',
          mode: previous.text.trim() ? 'regenerate' : 'first',
          aiEnabled: settings.enabled,
        });
        const id = latest.current.sessionId;
        if (!id) throw new Error(NOT_SAVED);
        const service = createLLMService(settings);
        const context = { ...latest.current.context(service), service, onAttemptStart: () => telemetry.attempt?.markStart() };
        request.onStart?.();
        const before = manager.current();
        const running = startSummaryRun({
          manager,
          sessionId: id,
          studentId: latest.current.studentId ?? null,
          studentName: latest.current.studentName ?? null,
          model: settings.model ?? null,
          redraft: request.redraft === true,
          context,
          fingerprint: latest.current.fingerprint ?? null,
          sessionExists: latest.current.sessionExists,
          save: latest.current.save,
          hooks: {
            onText: (text) => current() && setStreamed(text),
            onStep: (next) => current() && setStep(next),
          },
        });
        const started = manager.runOf(summaryOrigin(id));
        if (started && started !== before && started.status === 'running') ownRuns.current.add(started.id);
        return running;
      });
      if (outcome.status === 'ready') telemetry.attempt?.succeeded();
      else if (outcome.status === 'failed') telemetry.attempt?.failed(outcome.error);
      if (!current()) return undefined;
      restorePoint.current = null;
      setLoading(false);
      setStep(null);
      setStreamed('');
      setShown(outcome.summary);
      if (outcome.status === 'ready') return outcome.summary.text;
      if (outcome.status === 'stopped') {
        setStopped(true);
        return undefined;
      }
      const notReady = isNotReady(outcome.error);
      setError({ message: outcome.message, notReady });
      const quiet = ['empty', 'unsupported-figure', 'below-floor', 'busy'];
      if (!quiet.includes(categoryOf(outcome.error) ?? '')) console.error('AI summary generation failed:', outcome.error);
      return undefined;
    },
    [manager, settingsOf],
  );

  const stop = useCallback(() => {
    if (manager.current()?.origin === origin) manager.stop();
  }, [manager, origin]);

  const edit = useCallback(
    (text: string) => {
      const kept = text.trim() !== '';
      const provenance = kept ? shownRef.current.provenance : null;
      const sourceHash = kept ? (shownRef.current.sourceHash ?? null) : null;
      setShown({ text, provenance, sourceHash });
      save({ aiSummary: text, aiSummaryModel: provenance, aiSummarySourceHash: sourceHash });
    },
    [save],
  );

  const stored = shown.sourceHash ?? null;
  const fingerprint = options.fingerprint ?? null;
  const pickedUp = run?.status === 'running' && !ownRuns.current.has(run.id);
  return {
    aiSummary: pickedUp ? '' : shown.text,
    provenance: shown.provenance,
    sourceHash: stored,
    aiStale: shown.text.trim() !== '' && stored !== null && fingerprint !== null && stored !== fingerprint,
    aiRun: run,
    aiHistory: manager.history(origin),
    aiSummaryLoading: loading || pickedUp,
    aiSummaryError: error?.message ?? null,
    notReady: error?.notReady ?? false,
    stopped,
    streamed: pickedUp ? run.text : streamed,
    step,
    aiEnabled,
    canDraftAISummary: offered,
    hydrated,
    generate,
    stop,
    edit,
  };
}
