// The "Models" section of the AI Assistant settings: the base models with
// their download state; download, cancel, update, use and delete.
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { inDesktopShell, useShellEvent } from '../../ipc';
import { preferences } from '../../data/preferences';
import { useDownload } from './downloadState';
import { checkDownloadProgress, failureText, listModels, type ModelListing, modelsFolder, type ModelsFolder, openModelsFolder } from '../../shared/modelCommands';
import { MODEL_FILES } from './installTarget';
import { modelRows, pendingAdapterMb, rowSizeText } from './modelRows';
import { MODELS_CHANGED_EVENT } from './modelsChanged';
import { ModelRow } from './ModelRow';
import { useAiGenerationStatus } from './useAiGenerationStatus';
import { useModelActions } from './useModelActions';

export interface ModelsSectionProps {
  activeModel: string;
  onSelectModel: (name: string) => void;
}

/** Stores the model in the AI settings, keeping what else they hold. */
async function storeModel(model: string) {
  try {
    const stored = await preferences.loadLLMSettings();
    await preferences.saveLLMSettings({ ...stored, model });
  } catch (error) {
    console.error('[models] could not store the downloaded model as the one to use:', error);
  }
}

export function ModelsSection({ activeModel, onSelectModel }: ModelsSectionProps) {
  const [models, setModels] = useState<ModelListing[]>([]);
  const { activeDownload } = useDownload();
  const ai = useAiGenerationStatus(true);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);

  const [folder, setFolder] = useState<ModelsFolder | null>(null);
  const [kept, setKept] = useState<Record<string, number>>({});
  const [folderNote, setFolderNote] = useState<string | null>(null);
  const reload = useCallback(async () => {
    if (!inDesktopShell()) return;
    try {
      const listed = await listModels();
      setModels(listed);
      // A stopped download keeps what it fetched: the row says so.
      const missing = listed.filter((m) => m.base_model === undefined && m.status !== 'available');
      const bytes = await Promise.all(missing.map((m) => checkDownloadProgress(m.name).catch(() => 0)));
      setKept(Object.fromEntries(missing.map((m, i) => [m.name, bytes[i] ?? 0])));
    } catch (error) {
      // The list shown stays as it was.
      console.error('[models] could not list the models:', error);
    }
  }, []);
  useEffect(() => {
    void reload();
    if (inDesktopShell()) modelsFolder().then(setFolder, () => setFolder(null));
    // A download or deletion made elsewhere (the AI setup) shows here too, and a
    // file put in the models folder by hand once the window is back in focus.
    const again = () => void reload();
    window.addEventListener(MODELS_CHANGED_EVENT, again);
    window.addEventListener('focus', again);
    return () => {
      window.removeEventListener(MODELS_CHANGED_EVENT, again);
      window.removeEventListener('focus', again);
    };
  }, [reload]);
  const openFolder = () => {
    setFolderNote(null);
    openModelsFolder().catch((error: unknown) => setFolderNote(failureText(error)));
  };
  const placeByHand = (model: ModelListing) =>
    folder && !folder.downloads ? { folder: folder.path, file: MODEL_FILES[model.name] ?? model.name } : null;

  // Again when the engine starts or stops, and when the fine-tuned files are ready.
  const running = useRef<boolean | null>(null);
  useShellEvent<{ state?: string }>('sidecar-state-change', (event) => {
    const now = event.payload?.state === 'running';
    if (running.current !== null && running.current !== now) void reload();
    running.current = now;
  });
  const aiReady = ai.status?.state === 'ready';
  useEffect(() => {
    if (aiReady) void reload();
  }, [aiReady, reload]);

  const host = useMemo(
    () => ({
      refreshAiStatus: ai.refresh,
      activeModel,
      clearActive: () => onSelectModel(''),
      selectDownloaded: (name: string) => {
        if (shown.current) onSelectModel(name);
        else void storeModel(name);
      },
    }),
    [ai.refresh, activeModel, onSelectModel],
  );
  const actions = useModelActions(host);

  const rows = modelRows(models, activeModel, activeDownload?.model ?? null);
  const titleId = useId();
  // Laid out like the other groups of the settings sheet.
  return (
    <section className="cv-settings-group" aria-labelledby={titleId}>
      <h3 id={titleId} className="cv-settings-group-title">
        Models
      </h3>
      {actions.note && <p className="cv-settings-note">{actions.note}</p>}
      {folderNote && (
        <p className="cv-settings-note" role="alert">
          {folderNote}
        </p>
      )}
      <div className="cv-settings-rows">
      {rows.map((model) => (
        <ModelRow
          key={model.name}
          model={model}
          sizeLine={rowSizeText(model, models)}
          placeByHand={placeByHand(model)}
          keptBytes={kept[model.name] ?? 0}
          onOpenFolder={openFolder}
          pendingAdapterMb={pendingAdapterMb(model.name, models)}
          isActive={model.name === activeModel}
          download={activeDownload?.model === model.name ? activeDownload : null}
          anyDownload={activeDownload !== null}
          aiStatus={ai.status}
          updating={actions.updating}
          onDownload={() => void actions.download(model)}
          onCancel={() => void actions.cancel().then(reload)}
          onUpdate={() => void actions.update()}
          onUse={() => onSelectModel(model.name)}
          onDelete={() => void actions.remove(model)}
        />
      ))}
      </div>
    </section>
  );
}
