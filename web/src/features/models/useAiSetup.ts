// The AI setup's steps: start the engine and read the models, download what
// is missing, wait for the fine-tuned files, done. Each run of the setup
// (one opening of the dialog) ignores answers that arrive after it ended.
import { useCallback, useEffect, useRef, useState } from 'react';
import { draftingBlocker, startSidecar } from '../llm';
import { cancelDownload, failureText, isDownloadCancelled, isNoModelServer, listModels, type ModelListing, modelsFolder, type ModelsFolder } from '../../shared/modelCommands';
import { useDownload } from './downloadState';
import { installModels, ModelDownloadFailure } from './installModels';
import { installTarget, MODEL_FILES, type InstallTarget } from './installTarget';
import { modelsChanged } from './modelsChanged';
import { isProxyFailureText } from './modelRows';
import { useAiGenerationStatus } from './useAiGenerationStatus';

export const SETUP_LIST_POLL_MS = 1000;

export type SetupErrorKind = 'download' | 'stopped' | 'model-check' | 'engine';

export type SetupStep =
  | { step: 'preparing' }
  | { step: 'needs-model' }
  // A build without a model server: the file is put in the models folder by hand.
  | { step: 'place-file'; folder: string; file: string; problem?: string }
  // Model, engine and files are there, yet a draft cannot run: why.
  | { step: 'blocked'; reason: string }
  | { step: 'downloading' }
  | { step: 'finishing' }
  | { step: 'ready' }
  | { step: 'error'; kind: SetupErrorKind; proxyText?: string };

const proxyTextOf = (text: string) => (isProxyFailureText(text) ? { proxyText: text } : {});

/** The step for a model that is not in place in a build that cannot download it. */
function placeFileStep(folder: ModelsFolder, name: string, models: readonly ModelListing[]): SetupStep {
  const problem = models.find((m) => m.name === name)?.file_problem;
  return { step: 'place-file', folder: folder.path, file: MODEL_FILES[name] ?? name, ...(problem ? { problem } : {}) };
}

export function useAiSetup(open: boolean) {
  const downloads = useDownload();
  const { activeDownload, endDownload } = downloads;
  const [step, setStep] = useState<SetupStep>({ step: 'preparing' });
  const [target, setTarget] = useState<InstallTarget | null>(null);
  // The target as it was when the download began, for the progress weights.
  const snapshot = useRef<InstallTarget | null>(null);
  const run = useRef(0);
  const cancelled = useRef(false);
  const ai = useAiGenerationStatus(open);
  const refreshAiStatus = ai.refresh;

  const inRun = useCallback((mine: number) => mine === run.current, []);

  /** Finishing once the AI status has been read again, so no older status decides the step. */
  const toFinishing = useCallback(
    async (mine: number) => {
      await refreshAiStatus();
      if (inRun(mine)) setStep({ step: 'finishing' });
    },
    [refreshAiStatus, inRun],
  );

  /** "You're all set" only once a draft can run on the model: else what stands in the way. */
  const toReady = useCallback(
    async (mine: number, model: string) => {
      const blocker = await draftingBlocker(model);
      if (inRun(mine)) setStep(blocker ? { step: 'blocked', reason: blocker } : { step: 'ready' });
    },
    [inRun],
  );

  const afterInstalled = useCallback(
    async (mine: number, next: InstallTarget) => {
      if (next.usesAdapters) await toFinishing(mine);
      else if (inRun(mine)) await toReady(mine, next.saveName);
    },
    [toFinishing, toReady, inRun],
  );
  const folder = useRef<ModelsFolder | null>(null);

  const prepare = useCallback(async () => {
    const mine = ++run.current;
    cancelled.current = false;
    setStep({ step: 'preparing' });
    setTarget(null);
    snapshot.current = null;
    let started = false;
    try {
      started = (await startSidecar())?.running === true;
    } catch {
      started = false;
    }
    if (!inRun(mine)) return;
    if (!started) return setStep({ step: 'error', kind: 'engine' });
    let models: ModelListing[];
    try {
      models = await listModels();
    } catch {
      if (inRun(mine)) setStep({ step: 'error', kind: 'model-check' });
      return;
    }
    if (!inRun(mine)) return;
    const next = installTarget(models);
    setTarget(next);
    snapshot.current = next;
    folder.current = await modelsFolder().catch(() => null);
    if (!inRun(mine)) return;
    const byHand = folder.current && !folder.current.downloads;
    if (next.downloadName && byHand && folder.current) return setStep(placeFileStep(folder.current, next.downloadName, models));
    if (next.usesAdapters) {
      if (next.downloadName) setStep({ step: 'needs-model' });
      else await toFinishing(mine);
    } else if (next.filesInstalled) {
      await toReady(mine, next.saveName);
    } else {
      setStep({ step: 'needs-model' });
    }
  }, [inRun, toFinishing, toReady]);

  useEffect(() => {
    if (open) void prepare();
    else run.current++;
  }, [open, prepare]);

  const download = useCallback(async () => {
    const mine = run.current;
    cancelled.current = false;
    const next = installTarget(await listModels().catch(() => []));
    if (!inRun(mine)) return;
    setTarget(next);
    snapshot.current = next;
    // With the base on disk only the fine-tuned files are fetched: finishing follows them.
    if (next.downloadName) setStep({ step: 'downloading' });
    try {
      await installModels(next, downloads);
    } catch (error) {
      if (!inRun(mine)) return;
      const failure = error instanceof ModelDownloadFailure ? error.cause : error;
      // A cancel from the dialog has already gone back to the download offer.
      if (cancelled.current && isDownloadCancelled(failure)) return;
      if (isDownloadCancelled(failure)) return setStep({ step: 'needs-model' });
      // Nothing to retry: the file is put in place by hand.
      if (isNoModelServer(failure) && next.downloadName) {
        const place = folder.current ?? (await modelsFolder().catch(() => null));
        if (place && inRun(mine)) return setStep(placeFileStep(place, next.downloadName, []));
      }
      return setStep({ step: 'error', kind: 'download', ...proxyTextOf(failureText(failure)) });
    }
    if (!inRun(mine)) return;
    if (next.usesAdapters) return toFinishing(mine);
    const listed = installTarget(await listModels().catch(() => []));
    if (inRun(mine)) setTarget(listed);
    if (inRun(mine)) await toReady(mine, listed.saveName);
  }, [downloads, inRun, toFinishing, toReady]);

  const cancel = useCallback(async () => {
    cancelled.current = true;
    await cancelDownload().catch(() => null);
    endDownload();
    setStep({ step: 'needs-model' });
  }, [endDownload]);

  // While the download runs (and once when it ends), the list says whether
  // the model landed, also when the download's own answer is late.
  const downloadingName = step.step === 'downloading' ? snapshot.current?.downloadName ?? null : null;
  const shown = activeDownload !== null && activeDownload.model === downloadingName;
  const checkLanded = useCallback(async () => {
    const mine = run.current;
    const name = snapshot.current?.downloadName;
    if (!name) return;
    const models = await listModels().catch(() => null);
    if (!models || !inRun(mine)) return;
    if (models.find((m) => m.name === name)?.status !== 'available') return;
    endDownload();
    modelsChanged();
    const next = installTarget(models);
    setTarget(next);
    await afterInstalled(mine, snapshot.current ?? next);
  }, [endDownload, inRun, afterInstalled]);
  useEffect(() => {
    if (!downloadingName || !shown) return;
    const timer = setInterval(() => void checkLanded(), SETUP_LIST_POLL_MS);
    return () => {
      clearInterval(timer);
      void checkLanded();
    };
  }, [downloadingName, shown, checkLanded]);

  // A file put in place by hand is found when the window is back in focus,
  // without going through the engine check again.
  const placing = step.step === 'place-file';
  const recheck = useCallback(async () => {
    const mine = run.current;
    const models = await listModels().catch(() => null);
    if (!models || !inRun(mine) || !folder.current) return;
    const next = installTarget(models);
    setTarget(next);
    snapshot.current = next;
    if (next.downloadName) return setStep(placeFileStep(folder.current, next.downloadName, models));
    modelsChanged();
    await afterInstalled(mine, next);
  }, [inRun, afterInstalled]);
  useEffect(() => {
    if (!placing) return;
    const again = () => void recheck();
    window.addEventListener('focus', again);
    return () => window.removeEventListener('focus', again);
  }, [placing, recheck]);

  // Finishing follows the fine-tuned files' status.
  const status = ai.status;
  useEffect(() => {
    if (step.step !== 'finishing' || !status) return;
    if (status.state === 'ready') void toReady(run.current, target?.saveName ?? snapshot.current?.saveName ?? 'qwen3.5:4b');
    else if (status.state === 'failed') setStep({ step: 'error', kind: 'download', ...proxyTextOf(status.message) });
    else if (status.state === 'stopped') setStep({ step: 'error', kind: 'stopped' });
    else if (status.state === 'idle' && !target?.filesInstalled) setStep({ step: 'needs-model' });
  }, [step.step, status, target, toReady]);

  const retry = useCallback(() => {
    if (step.step === 'error' && (step.kind === 'download' || step.kind === 'stopped')) void download();
    else void prepare();
  }, [step, download, prepare]);

  return {
    step,
    target,
    snapshot: snapshot.current,
    activeDownload: shown ? activeDownload : null,
    aiStatus: status,
    download,
    cancel,
    retry,
    /** Looks again for a file put in place by hand. */
    recheck,
  };
}
