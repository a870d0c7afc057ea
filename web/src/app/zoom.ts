// Window zoom in fixed steps, kept in the live database for the installation.
import { invokeValidated } from '../ipc';
import { storage } from '../data/storage';

export const ZOOM_LEVELS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;
export const ZOOM_SETTING = 'settings:appZoom';
export type ZoomRequest = 'in' | 'out' | 'reset';

export function zoomTarget(current: number, request: ZoomRequest): number | null {
  if (request === 'reset') return 1;
  if (request === 'in') return ZOOM_LEVELS.find((level) => level > current) ?? null;
  return [...ZOOM_LEVELS].reverse().find((level) => level < current) ?? null;
}

export function storedZoom(value: unknown): number {
  return ZOOM_LEVELS.includes(value as (typeof ZOOM_LEVELS)[number]) ? (value as number) : 1;
}

export interface ZoomDeps {
  read: () => Promise<unknown>;
  store: (level: number) => Promise<unknown>;
  apply: (level: number) => Promise<unknown>;
  target?: Window;
}

/** The shell sets the web view's zoom; the page cannot do it by itself. */
const shellZoomDeps: ZoomDeps = {
  read: () => storage.realAdapter.get(ZOOM_SETTING),
  store: (level) => storage.realAdapter.set(ZOOM_SETTING, level),
  apply: (level) => invokeValidated('plugin:webview|set_webview_zoom', { value: level }),
};

function keyRequest(event: KeyboardEvent): ZoomRequest | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (event.code === 'Equal' || event.key === '+' || event.key === '=') return 'in';
  if (event.code === 'Minus' || event.key === '-') return 'out';
  if (event.code === 'Digit0' || event.key === '0') return 'reset';
  return null;
}

/** Starts the controller; the returned function removes its listeners. */
export function startZoomController(deps: ZoomDeps = shellZoomDeps): () => void {
  const target = deps.target ?? window;
  let current = 1;
  let chain: Promise<void> = (async () => {
    try {
      current = storedZoom(await deps.read());
    } catch {
      current = 1;
    }
    try {
      await deps.apply(current);
    } catch {
      // The web view keeps whatever zoom it has.
    }
  })();

  const handle = (request: ZoomRequest) => {
    chain = chain.then(async () => {
      const next = zoomTarget(current, request);
      if (next === null) return;
      try {
        await deps.apply(next);
      } catch {
        return;
      }
      current = next;
      await Promise.resolve(deps.store(next)).catch(() => {});
    });
    return chain;
  };

  const onRequest = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (detail === 'in' || detail === 'out' || detail === 'reset') void handle(detail);
  };
  const onKey = (event: KeyboardEvent) => {
    if (document.documentElement.getAttribute('data-platform') !== 'windows') return;
    const request = keyRequest(event);
    if (!request) return;
    event.preventDefault();
    void handle(request);
  };
  target.addEventListener('cv:app-zoom-request', onRequest);
  target.addEventListener('keydown', onKey as EventListener);
  return () => {
    target.removeEventListener('cv:app-zoom-request', onRequest);
    target.removeEventListener('keydown', onKey as EventListener);
  };
}
