// The widget's window: put back where the component was, dragged, snapped
// to its siblings when a move settles, its size snapped while resizing, and
// folded, unfolded and locked. Every window operation is best effort unless
// the user asked for it (a drag, a fold, a lock), whose failure is shown.
import { useCallback, useEffect, useRef, type MouseEvent, type RefObject } from "react";
import { motionAllowed, MOTION_DURATIONS } from "../../shared/motion/motion";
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
import { createChain, type Chain } from "./chain";
import {
  createSizeSnap,
  DEFAULT_WIDTH,
  FOLDED_HEIGHT,
  FOLDED_MIN,
  isComponentWindow,
  snapPosition,
  UNFOLDED_MIN,
  unfoldedHeight,
  type Rect,
} from "./geometry";
import type { StateSave } from "./useStateSave";
import type { WidgetRecord } from "./useWidgetRecord";

const MOVE_SETTLE_MS = 180;
const DRAG_RESET_MS = 500;
const SIZE_SAVE_MS = 220;
const SIBLINGS_STALE_MS = 800;
const SNAP_PAUSE_MS = 250;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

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

export interface WidgetGeometry {
  // Set from the start of a drag until its moves settle.
  dragging: RefObject<boolean>;
  startDrag(event: MouseEvent): void;
  toggleFold(): Promise<void>;
  toggleLock(): Promise<void>;
  operations: Chain;
}

interface GeometryOptions {
  api: PageApi;
  widget: WidgetRecord;
  stateSave: StateSave;
  showError(text: string): void;
  closeSettings(): void;
}

export function useWidgetGeometry({ api, widget, stateSave, showError, closeSettings }: GeometryOptions): WidgetGeometry {
  const dragging = useRef(false);
  const moveTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const operations = useRef(createChain()).current;
  const lastUnfolded = useRef<number | null>(null);
  const snapPauseUntil = useRef(0);
  const latest = useRef({ api, widget, stateSave, showError, closeSettings });
  latest.current = { api, widget, stateSave, showError, closeSettings };
  const componentId = widget.record?.id ?? null;

  useEffect(() => {
    if (componentId === null) return;
    const window = getCurrentWindow();
    const { api } = latest.current;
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

    const storePosition = async () => {
      let position: { x: number; y: number };
      try {
        const own = await logicalRect(window);
        position = snapPosition(own, await siblingRects(window.label));
        if (position.x !== own.x || position.y !== own.y) await window.setPosition(logicalPosition(position.x, position.y));
      } catch {
        try {
          const [scale, outer] = await Promise.all([window.scaleFactor(), window.outerPosition()]);
          position = { x: outer.x / scale, y: outer.y / scale };
        } catch {
          return;
        }
      }
      await api.updateLayout(componentId, { positionX: position.x, positionY: position.y }).catch(() => {});
    };

    const onMoved = () => {
      clearTimeout(moveTimer.current);
      moveTimer.current = setTimeout(() => {
        dragging.current = false;
        void storePosition();
      }, MOVE_SETTLE_MS);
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
      for (const stop of stops) stop();
      clearTimeout(moveTimer.current);
      clearTimeout(sizeTimer);
    };
  }, [componentId]);

  const startDrag = useCallback((event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    if (latest.current.widget.current.current?.locked) return;
    dragging.current = true;
    clearTimeout(moveTimer.current);
    moveTimer.current = setTimeout(() => (dragging.current = false), DRAG_RESET_MS);
    getCurrentWindow()
      .startDragging()
      .catch((error: unknown) => latest.current.showError(String(error)));
  }, []);

  const toggleFold = useCallback(async () => {
    const { widget, stateSave, closeSettings } = latest.current;
    const record = widget.current.current;
    if (!record) return;
    const wanted = !record.collapsed;
    if (wanted) closeSettings();
    const saved = stateSave.save({ collapsed: wanted });
    // A later press changes the record; this operation then gives way.
    const stillWanted = () => widget.current.current?.collapsed === wanted;
    const operation = operations.run(async () => {
      if (!stillWanted()) return;
      const window = getCurrentWindow();
      if (wanted) {
        if (motionAllowed()) {
          await sleep(MOTION_DURATIONS.exit);
          if (!stillWanted()) return;
        }
        const [inner, scale] = await Promise.all([window.innerSize(), window.scaleFactor()]);
        const width = inner.width / scale;
        const height = inner.height / scale;
        if (height > FOLDED_HEIGHT) {
          lastUnfolded.current = height;
          stateSave.save({ expandedHeight: height }).catch(() => {});
        }
        await window.setMinSize(logicalSize(FOLDED_MIN.width, FOLDED_MIN.height));
        if (!stillWanted()) return;
        snapPauseUntil.current = Date.now() + SNAP_PAUSE_MS;
        await window.setSize(logicalSize(width, FOLDED_HEIGHT));
      } else {
        const current = widget.current.current!;
        const height = unfoldedHeight(lastUnfolded.current, current);
        await window.setMinSize(logicalSize(UNFOLDED_MIN.width, UNFOLDED_MIN.height));
        if (!stillWanted()) return;
        snapPauseUntil.current = Date.now() + SNAP_PAUSE_MS;
        await window.setSize(logicalSize(current.width ?? DEFAULT_WIDTH, height));
      }
    });
    try {
      await Promise.all([saved, operation]);
    } catch (error) {
      latest.current.showError(String(error));
    }
  }, [operations]);

  const toggleLock = useCallback(async () => {
    const { widget, stateSave } = latest.current;
    const record = widget.current.current;
    if (!record) return;
    const wanted = !record.locked;
    const saved = stateSave.save({ locked: wanted });
    const operation = operations.run(async () => {
      if (widget.current.current?.locked === wanted) await getCurrentWindow().setResizable(!wanted);
    });
    try {
      await Promise.all([saved, operation]);
    } catch (error) {
      latest.current.showError(String(error));
    }
  }, [operations]);

  return { dragging, startDrag, toggleFold, toggleLock, operations };
}
