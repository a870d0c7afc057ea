// The cross-session write-up being drafted in the panel: its kind, its text,
// the selection it was drafted from, a draft running and how the last one
// failed. The AI draft runs as the application's one AI run, so it shows the
// shared progress and stops with "Stop drafting"; a stop or an AI that is not
// ready puts back what the panel showed before. Model text is kept as text.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Row } from '../../data/runtime';
import { AI_GENERATION_UNAVAILABLE, isAbortError, aiRunManager, beginAiAttempt, type AiRunManager } from '../llm';
import type { CompareDraftStoreView, CompareMode } from './compareDraftStore';
import type { CrossSessionSummary } from './crossSessionPipeline';

export const GENERATION_FAILED = 'Generation failed';
export const AI_RUN_KIND = 'cross_session_summary';
export const compareOrigin = (studentId: string) => `compare-writeup:${studentId}`;

/** The selection a draft is made from: the sorted session ids and a digest of what each session was when drafted. */
export interface DraftBasis {
  sessionIds: string[];
  digest: string;
}

const field = (v: unknown): string => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');

export function draftBasis(sessions: readonly Row[]): DraftBasis {
  return {
    sessionIds: sessions.map((s) => field(s.id)).sort(),
    digest: sessions
      .map((s) => `${field(s.id)}:${field(s.updatedAt)}:${field(s.phase)}`)
      .sort()
      .join('|'),
  };
}

export interface AiDraftHooks {
  signal: AbortSignal;
  onDraft: (text: string) => void;
}

/** The panel's two drafts from the cross-session pipeline; a stop of the AI run stops the pipeline. */
export function draftsOf(summary: Pick<CrossSessionSummary, 'generateConventionalNarrative' | 'generateAISummary' | 'dispose'>): Pick<CompareDrafting, 'onGenerateConventional' | 'onGenerateAI'> {
  return {
    onGenerateConventional: () => summary.generateConventionalNarrative(),
    onGenerateAI: (override, { signal, onDraft }) => {
      signal.addEventListener('abort', () => summary.dispose(), { once: true });
      return summary.generateAISummary(override, onDraft);
    },
  };
}

export interface CompareDrafting {
  onGenerateConventional: () => string;
  onGenerateAI: (override: { studentPronouns?: string | null } | undefined, hooks: AiDraftHooks) => Promise<string | undefined>;
  /** Asks how the draft should refer to the student; null when nothing is to be asked. */
  askPronouns?: () => Promise<{ cancelled: boolean; override?: { studentPronouns: string } }>;
  hasLLM: boolean;
  studentId: string;
  studentFirstName: string;
  model?: string | null;
  currentBasis: DraftBasis | null;
  store: CompareDraftStoreView;
  manager?: AiRunManager;
}

interface Basis extends DraftBasis {
  draftedAt: string;
}

export interface DraftFailure {
  message: string;
  notReady: boolean;
  mode: CompareMode;
}

export interface CompareWriteUpState {
  mode: CompareMode;
  text: string;
  basis: Basis | null;
  running: boolean;
  failure: DraftFailure | null;
  /** The last AI draft was stopped and what was there before is back. */
  stopped: boolean;
  draft: (mode: CompareMode) => Promise<void>;
  edit: (text: string) => void;
}

const codeOf = (error: unknown): unknown => (typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined);
const categoryOf = (error: unknown): unknown => (typeof error === 'object' && error !== null ? (error as { category?: unknown }).category : undefined);
const isNotReady = (error: unknown) => codeOf(error) === AI_GENERATION_UNAVAILABLE || categoryOf(error) === 'generation-unavailable';
const isStop = (error: unknown) => isAbortError(error) || categoryOf(error) === 'cancelled';

export function useCompareWriteUp(options: CompareDrafting): CompareWriteUpState {
  const latest = useRef(options);
  latest.current = options;
  const manager = options.manager ?? aiRunManager;
  const [mode, setMode] = useState<CompareMode>('conventional');
  const [text, setText] = useState('');
  const [basis, setBasis] = useState<Basis | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<DraftFailure | null>(null);
  const [stopped, setStopped] = useState(false);
  const drafts = useRef(0);
  const shown = useRef({ mode, text, basis });
  shown.current = { mode, text, basis };

  // The stored draft once the store has read it.
  const { hydrated, record } = options.store;
  const taken = useRef(false);
  useEffect(() => {
    if (!hydrated || taken.current) return;
    taken.current = true;
    if (!record) return;
    setMode(record.mode);
    setText(record.text);
    setBasis({ sessionIds: record.sessionIds, digest: record.sessionInputDigest, draftedAt: record.draftedAt });
  }, [hydrated, record]);

  // Every change of a finished draft is saved.
  const { scheduleSave } = options.store;
  useEffect(() => {
    if (!hydrated || running || text === '' || !basis) return;
    scheduleSave({ mode, text, sessionIds: basis.sessionIds, sessionInputDigest: basis.digest, draftedAt: basis.draftedAt });
  }, [hydrated, running, text, basis, mode, scheduleSave]);

  const draft = useCallback(
    async (next: CompareMode) => {
      const o = latest.current;
      let override: { studentPronouns: string } | undefined;
      if (next === 'descriptive' && o.askPronouns) {
        let answer: Awaited<ReturnType<NonNullable<CompareDrafting['askPronouns']>>>;
        try {
          answer = await o.askPronouns();
        } catch (error) {
          setFailure({ message: error instanceof Error && error.message ? error.message : GENERATION_FAILED, notReady: false, mode: next });
          return;
        }
        if (answer.cancelled) return;
        override = answer.override;
      }
      const before = shown.current;
      const number = ++drafts.current;
      const isLatest = () => number === drafts.current;
      const restore = () => {
        setMode(before.mode);
        setText(before.text);
        setBasis(before.basis);
      };
      setMode(next);
      setText('');
      setRunning(true);
      setFailure(null);
      setStopped(false);
      setBasis(o.currentBasis ? { ...o.currentBasis, draftedAt: new Date().toISOString() } : null);
      const attempt = beginAiAttempt({ kind: AI_RUN_KIND, surface: 'compare_panel', mode: before.text === '' ? 'first' : 'regenerate', aiEnabled: o.hasLLM && next === 'descriptive' });
      try {
        let result: string | undefined;
        if (next === 'conventional') result = o.onGenerateConventional();
        else {
          manager.dismiss(compareOrigin(o.studentId));
          result = await manager.start({
            kind: AI_RUN_KIND,
            origin: compareOrigin(o.studentId),
            studentId: o.studentId,
            studentFirstName: o.studentFirstName,
            model: o.model ?? null,
            plan: ['digest', 'cross_session_summary'],
            run: async ({ signal, onProgress }) => {
              attempt.markStart();
              return o.onGenerateAI(override, {
                signal,
                onDraft: (full) => {
                  onProgress(full);
                  if (isLatest()) setText(full);
                },
              });
            },
          });
        }
        if (!isLatest()) return;
        if (result === undefined) {
          // Stopped: what the panel showed before comes back.
          restore();
          setStopped(true);
          return;
        }
        attempt.succeeded();
        setText(result);
        if (result === '') restore();
      } catch (error) {
        if (!isLatest()) return;
        attempt.failed(error);
        if (isStop(error)) {
          restore();
          setStopped(true);
        } else if (isNotReady(error)) {
          restore();
          setFailure({ message: '', notReady: true, mode: next });
        } else {
          restore();
          setFailure({ message: error instanceof Error && error.message ? error.message : GENERATION_FAILED, notReady: false, mode: next });
        }
      } finally {
        if (isLatest()) setRunning(false);
      }
    },
    [manager],
  );

  const edit = useCallback((value: string) => setText(value), []);

  return { mode, text, basis, running, failure, stopped, draft, edit };
}
