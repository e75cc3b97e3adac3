// The widget's window as it moves and resizes: put back where the component
// was, snapped to its siblings when a move settles, its size snapped while
// resizing, and both stored. Every operation here is best effort.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import {
  getAllWindows,
  getCurrentWindow,
  logicalPosition,
  logicalSize,
  type PhysicalSize,
  type ShellWindow,
} from "../../shared/shell/window";
import { createSizeSnap, FOLDED_HEIGHT, FOLDED_MIN, isComponentWindow, snapPosition, UNFOLDED_MIN, type Rect } from "./geometry";
import type { WidgetRecord } from "./useWidgetRecord";

const MOVE_SETTLE_MS = 180;
const SIZE_SAVE_MS = 220;
const SIBLINGS_STALE_MS = 800;
// How long after a fold or unfold a resize is left as it is.
export const SNAP_PAUSE_MS = 250;

async function logicalRect(window: ShellWindow): Promise<Rect> {
  const [scale, position, size] = await Promise.all([window.scaleFactor(), window.outerPosition(), window.outerSize()]);
  return { x: position.x / scale, y: position.y / scale, width: size.width / scale, height: size.height / scale };
}

// The other widgets' rectangles; a window that cannot be read is left out.
async function siblingRects(own: string): Promise<Rect[]> {
  const windows = (await getAllWindows()).filter((w) => w.label !== own && isComponentWindow(w.label));
  const rects = await Promise.all(windows.map((w) => logicalRect(w).catch(() => null)));
  return rects.filter((rect): rect is Rect => rect !== null);
}

interface Siblings {
  widths: number[];
  heights: number[];
  scale: number;
  at: number;
}

export interface LayoutRefs {
  latest: RefObject<{ api: PageApi; widget: WidgetRecord }>;
  dragging: RefObject<boolean>;
  moveTimer: RefObject<ReturnType<typeof setTimeout> | undefined>;
  snapPauseUntil: RefObject<number>;
}

// Answers the function that a drag hands the window manager's move to: the
// promise of the shell's drag, settled once the move has ended.
export function useWindowLayout(componentId: string | null, refs: LayoutRefs): (move: Promise<unknown>) => void {
  const followDrag = useRef<(move: Promise<unknown>) => void>(() => {});
  useEffect(() => {
    if (componentId === null) return;
    const { latest, dragging, moveTimer, snapPauseUntil } = refs;
    const window = getCurrentWindow();
    const { api } = refs.latest.current;
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (gone ? stop() : stops.push(stop));
    let sizeTimer: ReturnType<typeof setTimeout> | undefined;
    const siblings: Siblings = { widths: [], heights: [], scale: 1, at: -Infinity };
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

    // The place the window shows, as it shows it.
    const storeShown = async () => {
      try {
        const [scale, outer] = await Promise.all([window.scaleFactor(), window.outerPosition()]);
        await api.updateLayout(componentId, { positionX: outer.x / scale, positionY: outer.y / scale });
      } catch {
        // The next move stores again.
      }
    };

    const storePosition = async () => {
      let own: Rect;
      let snapped: { x: number; y: number };
      try {
        own = await logicalRect(window);
        snapped = snapPosition(own, await siblingRects(window.label));
        if (snapped.x !== own.x || snapped.y !== own.y) await window.setPosition(logicalPosition(snapped.x, snapped.y));
      } catch {
        return storeShown();
      }
      if (snapped.x === own.x && snapped.y === own.y) {
        await api.updateLayout(componentId, { positionX: own.x, positionY: own.y }).catch(() => {});
        return;
      }
      // The move this causes settles and stores again. A window manager may
      // keep the window where it is or put it elsewhere, with no move to
      // tell: what it shows once the settle time has passed is stored then.
      clearTimeout(moveTimer.current);
      moveTimer.current = setTimeout(() => void storeShown(), MOVE_SETTLE_MS);
    };

    // A window manager that moves the window itself ignores the page's
    // moves until the button is up: a move that settles meanwhile (the user
    // holding still before letting go) is snapped once the drag has ended.
    let managerMove: Promise<unknown> | null = null;
    let movedInManagerMove = false;

    const settle = () => {
      if (managerMove) return;
      dragging.current = false;
      void storePosition();
    };
    const settleLater = () => {
      clearTimeout(moveTimer.current);
      moveTimer.current = setTimeout(settle, MOVE_SETTLE_MS);
    };

    const onMoved = () => {
      if (managerMove) movedInManagerMove = true;
      settleLater();
    };

    followDrag.current = (move) => {
      managerMove = move;
      movedInManagerMove = false;
      const ended = () => {
        if (managerMove !== move) return;
        managerMove = null;
        if (!gone && movedInManagerMove) settleLater();
      };
      move.then(ended, ended);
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

    const onResized = (size: PhysicalSize) => {
      pendingSize = size;
      clearTimeout(sizeTimer);
      sizeTimer = setTimeout(() => void storeSize(), SIZE_SAVE_MS);
      if (Date.now() - siblings.at > SIBLINGS_STALE_MS) void refreshSiblings().then(snapSizes);
      else void snapSizes();
    };

    const restore = async () => {
      const stored = await api.getComponent(componentId);
      if (gone) return;
      if (stored.positionX !== null && stored.positionY !== null) {
        await window.setPosition(logicalPosition(stored.positionX, stored.positionY));
      } else if (document.visibilityState === "visible") {
        // The window manager chose the place: kept at once, so the next start
        // puts the widget back where it was first seen. A window not shown
        // yet is kept by the move its placement makes.
        const own = await logicalRect(window);
        if (gone) return;
        await api.updateLayout(componentId, { positionX: own.x, positionY: own.y }).catch(() => {});
      }
      if (gone) return;
      if (stored.width && stored.height) {
        await window.setSize(logicalSize(stored.width, stored.collapsed ? FOLDED_HEIGHT : stored.height));
      }
      if (gone) return;
      const min = stored.collapsed ? FOLDED_MIN : UNFOLDED_MIN;
      await window.setMinSize(logicalSize(min.width, min.height));
      await window.setResizable(!stored.locked);
      if (gone) return;
      keep(await window.onMoved(onMoved));
      if (gone) return;
      // The siblings are read when a resize needs them: every widget reading
      // every other one on each window-set change makes opening n widgets
      // cost n² window queries.
      keep(
        onNativeEvent("component-window-set-changed", () => {
          siblings.at = -Infinity;
        }),
      );
      keep(await window.onResized(onResized));
    };
    restore().catch(() => {});

    return () => {
      gone = true;
      followDrag.current = () => {};
      for (const stop of stops) stop();
      clearTimeout(moveTimer.current);
      clearTimeout(sizeTimer);
    };
  }, [componentId]);
  return useCallback((move: Promise<unknown>) => followDrag.current(move), []);
}
