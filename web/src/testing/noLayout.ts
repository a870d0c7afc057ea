// jsdom lays nothing out: popovers and tables that watch their size get an
// observer that never reports, so they keep their first layout.
export function installResizeObserverStub(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
