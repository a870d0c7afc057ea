// Installs what the AI setup picked: the base model when it is missing
// (resuming what is on disk), else the fine-tuned files, and then stores the
// AI settings that use it.
import { preferences } from '../../data/preferences';
import type { DownloadState } from './downloadState';
import { BYTES_PER_CATALOGUE_MB, type InstallTarget } from './installTarget';
import { checkDownloadProgress, downloadModel, fetchAiGenerationNow, isDownloadCancelled } from '../../shared/modelCommands';
import { modelsChanged } from './modelsChanged';

/** A failure of the model download itself, as opposed to the steps around it. */
export class ModelDownloadFailure extends Error {
  constructor(readonly cause: unknown) {
    super('model download failed');
    this.name = 'ModelDownloadFailure';
  }
}

export async function installModels(target: InstallTarget, downloads: Pick<DownloadState, 'startDownload' | 'endDownload'>) {
  if (target.downloadName) {
    const bytes = await checkDownloadProgress(target.downloadName).catch(() => 0);
    const id = downloads.startDownload(target.downloadName, {
      displayName: target.displayName ?? undefined,
      ...(bytes > 0 ? { resuming: true, bytesCompleted: bytes, totalBytes: target.baseMb * BYTES_PER_CATALOGUE_MB } : {}),
    });
    try {
      await downloadModel(target.downloadName);
    } catch (error) {
      downloads.endDownload(id, isDownloadCancelled(error) ? 'cancelled' : 'failed');
      throw new ModelDownloadFailure(error);
    }
    downloads.endDownload(id, 'complete');
  } else if (target.usesAdapters) {
    await fetchAiGenerationNow();
  }
  modelsChanged();
  await saveSetUpModel(target.saveName);
}

export const saveSetUpModel = (model: string) => preferences.saveLLMSettings({ enabled: true, provider: 'llamacpp', model });
