// The widget's size as the user resizes it: snapped to its siblings' sizes
// while it changes, and stored once it rests. Every operation here is best
// effort.
import type { RefObject } from "react";
import type { PageApi } from "../../shared/pageApi";
import { logicalSize, type PhysicalSize, type ShellWindow } from "../../shared/shell/window";
import { createSizeSnap } from "./geometry";
import type { WidgetRecord } from "./useWidgetRecord";
import { siblingRects } from "./windowRects";

const SIZE_SAVE_MS = 220;
const SIBLINGS_STALE_MS = 800;

export interface Sizing {
  onResized(size: PhysicalSize): void;
  // The set of widget windows changed: their sizes are read again when a
  // resize needs them.
  siblingsChanged(): void;
  stop(): void;
}

export function createSizing(
  window: ShellWindow,
  componentId: string,
  latest: RefObject<{ api: PageApi; widget: WidgetRecord }>,
  snapPauseUntil: RefObject<number>,
): Sizing {
  const { api } = latest.current;
  let sizeTimer: ReturnType<typeof setTimeout> | undefined;
  const siblings = { widths: [] as number[], heights: [] as number[], scale: 1, at: -Infinity };
  let refreshing = false;
  const snapWidth = createSizeSnap();
  const snapHeight = createSizeSnap();
  let pendingSize: PhysicalSize | null = null;
  let snapping = false;

  const refreshSiblings = async () => {
    if (refreshing) return;
    refreshing = true;
    try {
      const [rects, scale] = await Promise.all([siblingRects(window.label), window.scaleFactor()]);
      Object.assign(siblings, {
        widths: rects.map((r) => r.width),
        heights: rects.map((r) => r.height),
        scale,
        at: Date.now(),
      });
    } catch {
      // The next window-set change or resize asks again.
    } finally {
      refreshing = false;
    }
  };

  const storeSize = async () => {
    try {
      const [size, scale] = await Promise.all([window.outerSize(), window.scaleFactor()]);
      const stored = { width: size.width / scale, height: size.height / scale };
      await api.updateLayout(componentId, stored);
      // Unfolding goes back to the width the user left.
      latest.current.widget.patch(stored);
    } catch {
      // The next resize stores again.
    }
  };

  // Always works on the newest size; one that arrives meanwhile is taken
  // in the next round.
  const snapSizes = async () => {
    if (snapping) return;
    snapping = true;
    try {
      while (pendingSize) {
        const { width, height } = pendingSize;
        pendingSize = null;
        if (Date.now() < snapPauseUntil.current) continue;
        const w = width / siblings.scale;
        const h = height / siblings.scale;
        const snappedW = snapWidth(w, siblings.widths);
        const snappedH = snapHeight(h, siblings.heights);
        if (Math.abs(snappedW - w) > 0.5 || Math.abs(snappedH - h) > 0.5) {
          await window.setSize(logicalSize(snappedW, snappedH)).catch(() => {});
        }
      }
    } finally {
      snapping = false;
    }
  };

  return {
    onResized(size) {
      pendingSize = size;
      clearTimeout(sizeTimer);
      sizeTimer = setTimeout(() => void storeSize(), SIZE_SAVE_MS);
      if (Date.now() - siblings.at > SIBLINGS_STALE_MS) void refreshSiblings().then(snapSizes);
      else void snapSizes();
    },
    siblingsChanged() {
      siblings.at = -Infinity;
    },
    stop() {
      clearTimeout(sizeTimer);
    },
  };
}
