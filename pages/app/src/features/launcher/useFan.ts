// The fan of recent items: loading its entries for the kind it shows,
// opening and closing it, and the movement that keeps it from taking the
// pointer.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { analysisEntries, recentEntries, type FanMode } from "./entries";
import type { LauncherState } from "./launcherState";
import type { LauncherStore } from "./useLauncherEvents";
import { useFanScroll } from "./useFanScroll";
import { failureText } from "../../shared/shell/failureText";

const FAN_MOTION_MS = 380;

export interface FanDeps extends LauncherStore {
  state: LauncherState;
  orb: RefObject<HTMLButtonElement | null>;
  reduced: boolean;
  cancelHide: () => void;
}

export function useFan({ state, read, dispatch, orb, reduced, cancelHide }: FanDeps) {
  const [animating, setAnimating] = useState(false);
  const scroll = useFanScroll(state.entries.length, reduced);
  // A load applies only while no later one began.
  const generation = useRef(0);

  // Animation frames the page asked for, released when it goes.
  const frames = useRef(new Set<number>());
  const nextFrame = useCallback((action: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      action();
    });
    frames.current.add(id);
  }, []);
  useEffect(
    () => () => {
      for (const id of frames.current) cancelAnimationFrame(id);
    },
    [],
  );

  const closeFan = useCallback(() => dispatch({ type: "closeFan" }), []);

  const load = useCallback(
    async (loadMode: FanMode) => {
      const ticket = ++generation.current;
      const newest = () => ticket === generation.current;
      try {
        const entries =
          loadMode === "analysis"
            ? await Promise.all([launcherApi.results(), launcherApi.items()]).then(([results, records]) =>
                analysisEntries(results, records),
              )
            : recentEntries(await launcherApi.items(), loadMode);
        if (!newest()) return;
        dispatch({ type: "entries", entries });
        scroll.reset();
        // The pills fly out from a laid-out start.
        nextFrame(() => nextFrame(() => newest() && dispatch({ type: "fanReady" })));
      } catch (failure) {
        if (newest()) dispatch({ type: "entriesFailed", error: failureText(failure) });
      }
    },
    [nextFrame, scroll.reset],
  );

  const openFan = useCallback(
    (mode?: FanMode) => {
      dispatch({ type: "openFan", mode });
      scroll.reset();
      cancelHide();
      void load(read().mode);
      nextFrame(() => orb.current?.focus());
    },
    [load, nextFrame, scroll.reset],
  );

  const toggleFan = () => (read().open ? closeFan() : openFan());

  // The opening and closing movement keeps the fan from taking the pointer.
  const { open, ready } = state;
  useEffect(() => {
    if (reduced) {
      setAnimating(false);
      return;
    }
    setAnimating(true);
    const timer = setTimeout(() => setAnimating(false), FAN_MOTION_MS);
    return () => clearTimeout(timer);
  }, [open, ready, reduced]);

  return { animating, scroll, nextFrame, closeFan, openFan, toggleFan };
}
