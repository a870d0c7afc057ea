// The desktop's own dialogs that a screen asks for directly. The folder
// chooser answers the chosen folder, or null when the user cancelled or the
// page runs in a plain browser. A folder chosen here is also the only kind of
// folder the native side writes an exported bundle into.
import { resolveShellInvoke } from './shell';

export async function chooseFolder(title: string): Promise<string | null> {
  const invoke = await resolveShellInvoke();
  if (!invoke) return null;
  const chosen = await invoke('plugin:dialog|open', { directory: true, title });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
