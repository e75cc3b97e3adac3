// What jsdom lacks and the pages need, for page tests.

// A ResizeObserver that never reports: jsdom lays nothing out.
export function stubResizeObserver() {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
