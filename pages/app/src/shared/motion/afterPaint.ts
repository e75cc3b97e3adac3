// Resolves once what the page shows now has been painted (the second frame
// from here), or after `limitMs` when no frame comes (a hidden window paints
// none). A page that is about to ask for work that holds the window's thread
// waits for it, so that its busy state is on screen meanwhile.
export function afterPaint(limitMs = 100): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}
