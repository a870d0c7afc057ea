// The display name of a model, read from the model list; the model's own
// name until the list says otherwise.
import { useEffect, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { listModels } from '../../shared/modelCommands';
import { MODELS_CHANGED_EVENT } from './modelsChanged';

export function useModelDisplayName(model: string, active: boolean): string {
  const [names, setNames] = useState<ReadonlyMap<string, string>>(new Map());
  useEffect(() => {
    if (!active || !model || !inDesktopShell()) return;
    let live = true;
    const read = () =>
      listModels().then(
        (models) => live && setNames(new Map(models.map((m) => [m.name, m.display_name]))),
        () => {}, // the name stays as it was
      );
    void read();
    window.addEventListener(MODELS_CHANGED_EVENT, read);
    return () => {
      live = false;
      window.removeEventListener(MODELS_CHANGED_EVENT, read);
    };
  }, [model, active]);
  return names.get(model) ?? model;
}
