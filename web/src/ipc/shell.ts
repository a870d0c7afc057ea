// Detection of the desktop shell and the one decision, per page load, of how
// commands reach the native side.

/** The interface object the desktop shell injects into the pages it hosts. */
export interface CorvaneShell {
  invoke(
    command: string,
    args?: object | Uint8Array | ArrayBuffer,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void>;
}

/** One event as the shell delivers it to `listen` handlers. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type ShellInvoke = CorvaneShell['invoke'];

declare global {
  interface Window {
    __CORVANE_SHELL__?: CorvaneShell;
  }
}

/** True exactly when the shell's interface object is present on the window. */
export function inDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  return window.__CORVANE_SHELL__ != null;
}

/** The shell's interface object, or null outside the shell. */
export function shellObject(): CorvaneShell | null {
  if (!inDesktopShell()) return null;
  return window.__CORVANE_SHELL__ ?? null;
}

let invokePromise: Promise<ShellInvoke | null> | null = null;

/**
 * The shell's command-call function, or null when the page is not inside the
 * shell or the shell's interface is unusable. Decided once per page load:
 * every caller gets the same promise.
 */
export function resolveShellInvoke(): Promise<ShellInvoke | null> {
  invokePromise ??= loadShellInvoke();
  return invokePromise;
}

async function loadShellInvoke(): Promise<ShellInvoke | null> {
  const shell = shellObject();
  if (!shell) return null;
  try {
    if (typeof shell.invoke !== 'function') return null;
    return shell.invoke.bind(shell);
  } catch {
    return null;
  }
}

