// The AI-drafted summary of one session on screen: whether drafting is
// offered, a draft running (its step and the text as it streams in), a stop
// or a failure that puts the summary shown before back, and the summary saved
// with the session. Model text is kept as plain text only.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createLLMService } from '../../llm/llmService';
import { LLM_SETTINGS_CHANGED, loadLLMSettings, type LLMSettings } from '../../llm/llmSettings';
import type { Provenance } from '../../llm/llmTypes';
import { draftSessionSummary, type DraftContext } from './draftSessionSummary';
import type { PipelineStep } from './groundedSummary';
import { draftOverPrevious, type ShownSummary } from './restorePoint';
import { isNotReady } from './summaryErrors';

export const NOT_SAVED = 'A session must be saved before drafting.';

export interface SummaryPatch {
  aiSummary: string;
  aiSummaryModel: Provenance | null;
}

export interface SessionSummaryDraftOptions {
  sessionId: string | null;
  /** Whether the route and the floor let this session be drafted, and the refusal when they do not. */
  offered: boolean;
  /** The drafting input, given the service to draft with. */
  context: (service: DraftContext['service']) => Omit<DraftContext, 'service'>;
  save?: (patch: SummaryPatch) => Promise<void>;
  loadSaved?: () => Promise<Record<string, unknown> | null>;
  loadSettings?: () => Promise<Pick<LLMSettings, 'enabled' | 'provider' | 'model'>>;
}

export interface SessionSummaryDraft {
  aiSummary: string;
  provenance: Provenance | null;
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
  generate: () => Promise<string | undefined>;
  stop: () => void;
  edit: (text: string) => void;
}

const asProvenance = (value: unknown): Provenance | null =>
  value && typeof value === 'object' ? (value as Provenance) : null;

export function useSessionSummaryDraft(options: SessionSummaryDraftOptions): SessionSummaryDraft {
  const { sessionId, offered } = options;
  const latest = useRef(options);
  latest.current = options;

  const [shown, setShown] = useState<ShownSummary>({ text: '', provenance: null });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<{ message: string; notReady: boolean } | null>(null);
  const [stopped, setStopped] = useState(false);
  const [streamed, setStreamed] = useState('');
  const [step, setStep] = useState<PipelineStep | null>(null);
  const [aiEnabled, setAiEnabled] = useState(false);
  const [hydrated, setHydrated] = useState(!options.loadSaved);

  const attempt = useRef(0);
  const controller = useRef<AbortController | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  /** The summary of an attempt still in flight, kept when a newer attempt starts over it. */
  const restorePoint = useRef<ShownSummary | null>(null);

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
    const load = latest.current.loadSaved;
    if (!load) return;
    let live = true;
    load()
      .then((row) => {
        if (!live || !row) return;
        const text = typeof row.aiSummary === 'string' ? row.aiSummary : '';
        if (text.trim()) setShown({ text, provenance: asProvenance(row.aiSummaryModel) });
      })
      .catch((failure: unknown) => console.error('Failed to load saved session:', failure))
      .finally(() => live && setHydrated(true));
    return () => {
      live = false;
    };
  }, [sessionId]);

  // Leaving the session: a late completion no longer touches this holder.
  useEffect(
    () => () => {
      attempt.current += 1;
      controller.current?.abort();
    },
    [sessionId],
  );

  const save = useCallback((patch: SummaryPatch) => {
    latest.current.save?.(patch).catch((failure: unknown) => console.error('Failed to save the session summary:', failure));
  }, []);

  const generate = useCallback(async (): Promise<string | undefined> => {
    const previous = restorePoint.current ?? shownRef.current;
    restorePoint.current = previous;
    const mine = ++attempt.current;
    controller.current?.abort();
    const abort = new AbortController();
    controller.current = abort;
    setLoading(true);
    setError(null);
    setStopped(false);
    setStreamed('');
    setStep(null);
    setShown({ text: '', provenance: null });

    const current = () => mine === attempt.current;
    const outcome = await draftOverPrevious(previous, async () => {
      if (!latest.current.sessionId) throw new Error(NOT_SAVED);
      const settings = await settingsOf();
      const service = createLLMService(settings);
      const context = { ...latest.current.context(service), service };
      return draftSessionSummary(context, {
        signal: abort.signal,
        onText: (text) => current() && setStreamed(text),
        onStep: (next) => current() && setStep(next),
      });
    });
    if (!current()) return undefined;
    restorePoint.current = null;
    controller.current = null;
    setLoading(false);
    setStep(null);
    setStreamed('');
    setShown(outcome.summary);
    if (outcome.status === 'ready') {
      save({ aiSummary: outcome.summary.text, aiSummaryModel: outcome.summary.provenance });
      return outcome.summary.text;
    }
    if (outcome.status === 'stopped') {
      setStopped(true);
      return undefined;
    }
    const notReady = isNotReady(outcome.error);
    setError({ message: outcome.message, notReady });
    const quiet = ['empty', 'unsupported-figure', 'below-floor'];
    if (!quiet.includes(outcome.category ?? '')) console.error('AI summary generation failed:', outcome.error);
    return undefined;
  }, [save, settingsOf]);

  const stop = useCallback(() => controller.current?.abort(), []);

  const edit = useCallback(
    (text: string) => {
      const provenance = text.trim() ? shownRef.current.provenance : null;
      setShown({ text, provenance });
      save({ aiSummary: text, aiSummaryModel: provenance });
    },
    [save],
  );

  return {
    aiSummary: shown.text,
    provenance: shown.provenance,
    aiSummaryLoading: loading,
    aiSummaryError: error?.message ?? null,
    notReady: error?.notReady ?? false,
    stopped,
    streamed,
    step,
    aiEnabled,
    canDraftAISummary: offered,
    hydrated,
    generate,
    stop,
    edit,
  };
}
