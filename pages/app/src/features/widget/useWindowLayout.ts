// The widget's window as it moves and resizes: put back where the component
// was, then following the user's moves (windowPlacement.ts) and resizes
// (windowSizing.ts). The place is stored in screen points (see pageZoom.ts),
// the page's CSS pixels times its zoom. Every operation here is best effort.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import { getCurrentWindow, logicalPosition, logicalSize } from "../../shared/shell/window";
import { FOLDED_HEIGHT, FOLDED_MIN, UNFOLDED_MIN } from "./geometry";
import { followPageZoom, type PageZoom } from "./pageZoom";
import type { WidgetRecord } from "./useWidgetRecord";
import { createPlacement } from "./windowPlacement";
import { logicalRect } from "./windowRects";
import { createSizing } from "./windowSizing";

// How long after a fold or unfold a resize is left as it is.
export const SNAP_PAUSE_MS = 250;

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
    const sizing = createSizing(window, componentId, latest, snapPauseUntil);
    let zoom: PageZoom = { current: () => 1, known: Promise.resolve(), stop: () => {} };
    const placement = createPlacement(window, componentId, latest, dragging, moveTimer, () => zoom.current());
    followDrag.current = placement.followDrag;

    const restore = async () => {
      zoom = await followPageZoom();
      keep(zoom.stop);
      const [stored] = await Promise.all([api.getComponent(componentId), zoom.known]);
      if (gone) return;
      if (stored.positionX !== null && stored.positionY !== null) {
        placement.holdsPlace();
        const z = zoom.current();
        await window.setPosition(logicalPosition(stored.positionX / z, stored.positionY / z));
      } else if (document.visibilityState === "visible") {
        // The window manager chose the place: kept at once, so the next start
        // puts the widget back where it was first seen. A window not shown
        // yet is kept by the move its placement makes.
        const own = await logicalRect(window);
        if (gone) return;
        await placement.store(own.x, own.y);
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
      keep(await window.onMoved(placement.onMoved));
      if (gone) return;
      // The siblings are read when a resize needs them: every widget reading
      // every other one on each window-set change makes opening n widgets
      // cost n² window queries.
      keep(onNativeEvent("component-window-set-changed", () => sizing.siblingsChanged()));
      keep(await window.onResized((size) => sizing.onResized(size)));
    };
    restore().catch(() => {});

    return () => {
      gone = true;
      followDrag.current = () => {};
      for (const stop of stops) stop();
      placement.stop();
      sizing.stop();
    };
  }, [componentId]);
  return useCallback((move: Promise<unknown>) => followDrag.current(move), []);
}
