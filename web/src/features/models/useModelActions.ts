// What the models list does with a row: download (resuming what is on
// disk), cancel, fetch missing adapters, delete. Every failure becomes the
// section's note; a cancelled download leaves none.
import { useCallback, useState } from 'react';
import { useDownload } from './downloadState';
import { cancelDownload, checkDownloadProgress, deleteModel, downloadModel, failureText, fetchAiGenerationNow, isDownloadCancelled, type ModelListing } from '../../shared/modelCommands';
import { isProxyFailureText } from './modelRows';
import { BYTES_PER_CATALOGUE_MB } from './installTarget';
import { modelsChanged } from './modelsChanged';

export interface ModelActionHost {
  refreshAiStatus: () => Promise<void>;
  /** Makes a downloaded model the active one. */
  selectDownloaded: (name: string) => void;
  activeModel: string;
  clearActive: () => void;
}

export function useModelActions(host: ModelActionHost) {
  const { startDownload, endDownload } = useDownload();
  const [note, setNote] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);

  const download = useCallback(
    async (model: ModelListing) => {
      setNote(null);
      const bytes = await checkDownloadProgress(model.name).catch(() => 0);
      const id = startDownload(model.name, {
        displayName: model.display_name,
        ...(bytes > 0 ? { resuming: true, bytesCompleted: bytes, totalBytes: model.size_mb * BYTES_PER_CATALOGUE_MB } : {}),
      });
      try {
        await downloadModel(model.name);
      } catch (error) {
        const cancelled = isDownloadCancelled(error);
        if (!cancelled) {
          const text = failureText(error);
          setNote(isProxyFailureText(text) ? text : `Download failed: ${text}`);
        }
        endDownload(id, cancelled ? 'cancelled' : 'failed');
        return;
      }
      endDownload(id, 'complete');
      modelsChanged(); // the list is read again
      if (model.user_selectable) host.selectDownloaded(model.name);
    },
    [host, startDownload, endDownload],
  );

  const cancel = useCallback(async () => {
    await cancelDownload().catch(() => null);
    endDownload();
  }, [endDownload]);

  const update = useCallback(async () => {
    setNote(null);
    setUpdating(true);
    try {
      await fetchAiGenerationNow();
      await host.refreshAiStatus();
    } catch (error) {
      setNote(`Update failed: ${failureText(error)}`);
    } finally {
      setUpdating(false);
    }
  }, [host]);

  const remove = useCallback(
    async (model: ModelListing) => {
      try {
        await deleteModel(model.name);
      } catch (error) {
        setNote(`Delete failed: ${failureText(error)}`);
        return;
      }
      modelsChanged(); // the list is read again
      if (model.name === host.activeModel) host.clearActive();
    },
    [host],
  );

  return { note, updating, download, cancel, update, remove };
}
