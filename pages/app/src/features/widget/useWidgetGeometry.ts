// The widget's window: put back where the component was, dragged, snapped
// to its siblings when a move settles, its size snapped while resizing, and
// folded, unfolded and locked. Every window operation is best effort unless
// the user asked for it (a drag, a fold, a lock), whose failure is shown.
import { useCallback, useRef, type MouseEvent, type RefObject } from "react";
import { motionAllowed, MOTION_DURATIONS } from "../../shared/motion/motion";
import type { PageApi } from "../../shared/pageApi";
import { getCurrentWindow, logicalSize } from "../../shared/shell/window";
import { createChain, type Chain } from "./chain";
import { SNAP_PAUSE_MS, useWindowLayout } from "./useWindowLayout";
import { DEFAULT_WIDTH, FOLDED_HEIGHT, FOLDED_MIN, UNFOLDED_MIN, unfoldedHeight } from "./geometry";
import type { StateSave } from "./useStateSave";
import type { WidgetRecord } from "./useWidgetRecord";

const DRAG_RESET_MS = 500;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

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

  const followDrag = useWindowLayout(componentId, { latest, dragging, moveTimer, snapPauseUntil });

  const startDrag = useCallback((event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    if (latest.current.widget.current.current?.locked) return;
    dragging.current = true;
    clearTimeout(moveTimer.current);
    moveTimer.current = setTimeout(() => (dragging.current = false), DRAG_RESET_MS);
    const move = getCurrentWindow().startDragging();
    followDrag(move);
    move.catch((error: unknown) => latest.current.showError(String(error)));
  }, [followDrag]);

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
