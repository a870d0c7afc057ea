// Where model files go, and whether this build downloads them itself: asked
// once per screen. None until the answer comes, and outside the desktop shell.
import { useEffect, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { modelsFolder, type ModelsFolder } from '../../shared/modelCommands';

export function useModelsFolder(): ModelsFolder | null {
  const [folder, setFolder] = useState<ModelsFolder | null>(null);
  useEffect(() => {
    if (!inDesktopShell()) return;
    let live = true;
    modelsFolder().then(
      (answer) => live && setFolder(answer),
      () => live && setFolder(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return folder;
}
