// The window takes the pointer only over the elements that do: their
// rectangles are the window's input region, sent as soon as the page changes
// and on every frame while anything may still move, so that a press always
// finds the region as the page shows it. A change is measured at once, not
// at the next frame: a busy compositor can hold the window's frames back for
// a while, and a panel that has just opened takes its press all the same.
// Nothing runs while the page stands still.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { hitRects } from "./hitRegions";
import type { LauncherState } from "./launcherState";

// Longer than any movement of the page's elements (the fan's 380 ms and
// its entry delays): after a change the input region follows them for this
// long.
const MOTION_SETTLE_MS = 500;

// Answers a function that sends the region again, as it is now.
export function useInputRegions(root: RefObject<HTMLDivElement | null>, read: () => LauncherState) {
  // The frame loop below is the effect's own; this reaches into it.
  const refresh = useRef(() => {});
  useEffect(() => {
    if (!isInShell()) return;
    const window = getCurrentWindow();
    let sent = "";
    let frame = 0;
    let movingUntil = 0;
    const measure = () => {
      const element = root.current;
      if (!element || read().dragging) return;
      const rects = hitRects(element);
      const key = JSON.stringify(rects);
      if (key !== sent) {
        sent = key;
        window.setInputRegion(rects).catch(() => (sent = ""));
      }
    };
    const tick = () => {
      frame = 0;
      measure();
      if (performance.now() < movingUntil) frame = requestAnimationFrame(tick);
    };
    const wake = () => {
      movingUntil = performance.now() + MOTION_SETTLE_MS;
      measure();
      if (frame === 0) frame = requestAnimationFrame(tick);
    };
    refresh.current = () => {
      sent = "";
      wake();
    };
    const changes = new MutationObserver(wake);
    const element = root.current;
    const moves = ["transitionrun", "transitionend", "animationstart", "animationend"];
    if (element) {
      changes.observe(element, { subtree: true, childList: true, attributes: true });
      for (const type of moves) element.addEventListener(type, wake);
    }
    wake();
    return () => {
      cancelAnimationFrame(frame);
      changes.disconnect();
      if (element) for (const type of moves) element.removeEventListener(type, wake);
      refresh.current = () => {};
    };
  }, []);
  return useCallback(() => refresh.current(), []);
}
