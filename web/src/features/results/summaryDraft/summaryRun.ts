// One session summary draft as a run of the AI run manager. The run goes on
// when the results view is left: it saves the draft with the session itself,
// so a view opened later finds it in the store or picks up the run's result.
import { abortError, type Provenance } from '../../llm';
import type { AiRunManager } from '../../llm';
import { draftSessionSummary, type DraftContext } from './draftSessionSummary';
import type { DraftHooks, SummaryDraft } from './groundedSummary';
import { EMPTY_DRAFT } from './restorePoint';
import { draftRefusal } from './summaryErrors';

export const summaryOrigin = (sessionId: string) => `summary:${sessionId}`;

export interface SummaryPatch {
  aiSummary: string;
  aiSummaryModel: Provenance | null;
  aiSummarySourceHash: string | null;
}

export type SummaryRunResult = SummaryDraft & { sourceHash: string | null };

export interface SummaryRunOptions {
  manager: AiRunManager;
  sessionId: string;
  studentId: string | null;
  studentName: string | null;
  model: string | null;
  redraft: boolean;
  context: DraftContext;
  /** The fingerprint of the data drafted from. */
  fingerprint: string | null;
  /** Whether the session is in the store; without it the session counts as stored. */
  sessionExists?: () => Promise<boolean>;
  save?: (patch: SummaryPatch) => Promise<void>;
  hooks: Pick<DraftHooks, 'onText' | 'onStep'>;
}

const firstName = (name: string | null) => name?.trim().split(/\s+/)[0] || null;

/** Runs the draft on the run manager; rejects as busy while another run runs. */
export function startSummaryRun(options: SummaryRunOptions): Promise<SummaryRunResult> {
  const { manager, sessionId, context } = options;
  const stored = () => (options.sessionExists ? options.sessionExists() : Promise.resolve(true));
  return manager.start<SummaryRunResult>({
    kind: 'summary',
    origin: summaryOrigin(sessionId),
    sessionId,
    studentId: options.studentId,
    studentFirstName: firstName(options.studentName),
    model: options.model,
    plan: context.route.kind === 'grounded' ? ['summary_extract', 'summary_write'] : ['summary_single'],
    continuesWhenAway: true,
    redraft: options.redraft,
    run: async (run) => {
      const existedAtStart = await stored();
      const draft = await draftSessionSummary(context, {
        signal: run.signal,
        onText: (text) => {
          run.onProgress(text);
          options.hooks.onText?.(text);
        },
        onStep: (step) => {
          run.setPipelineStep(step);
          options.hooks.onStep?.(step);
        },
      });
      if (run.signal.aborted) throw abortError();
      if (!draft.text.trim()) throw draftRefusal('empty', EMPTY_DRAFT);
      const result: SummaryRunResult = { ...draft, sourceHash: options.fingerprint };
      if (!existedAtStart) return result;
      if (!(await stored())) {
        // The session was deleted while it was drafted: its draft goes with it.
        run.discard();
        throw abortError();
      }
      if (run.signal.aborted) throw abortError();
      await options
        .save?.({ aiSummary: result.text, aiSummaryModel: result.provenance ?? null, aiSummarySourceHash: result.sourceHash })
        .catch((failure: unknown) => console.error('Failed to save the session summary:', failure));
      return result;
    },
  });
}
