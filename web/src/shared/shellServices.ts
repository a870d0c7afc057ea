// The shell's own services that the page uses besides its commands: opening
// an allowed link, a native message box, and the window's own controls.
import { invokeValidated } from '../ipc';

/** Opens a link in the user's default handler; the shell refuses links outside its allowed pattern. */
export function openExternal(url: string): Promise<unknown> {
  return invokeValidated('plugin:opener|open_url', { url });
}

/** A native warning dialog with Yes/No; resolves to the user's yes. */
export async function askWarning(title: string, message: string): Promise<boolean> {
  const answer = await invokeValidated('plugin:dialog|ask', { title, message, kind: 'warning' });
  return answer === true;
}
