// The fan of recent items: which kind it shows, loading its entries, opening
// and closing it, and the movement that keeps it from taking the pointer.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { analysisEntries, recentEntries, type FanEntry, type FanMode } from "./entries";
import { cancelHide, type Live } from "./launcherState";
import { useFanScroll } from "./useFanScroll";
import { failureText } from "../../shared/shell/failureText";

const FAN_MOTION_MS = 380;


export interface FanDeps {
  live: RefObject<Live>;
  orb: RefObject<HTMLButtonElement | null>;
  reduced: boolean;
  setHidden: (hidden: boolean) => void;
  setError: (text: string) => void;
}

export function useFan({ live, orb, reduced, setHidden, setError }: FanDeps) {
  const [mode, setMode] = useState<FanMode>("project");
  const [open, setOpen] = useState(false);
  const [ready, setReady] = useState(false);
  const [entries, setEntries] = useState<readonly FanEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [animating, setAnimating] = useState(false);
  const scroll = useFanScroll(entries.length, reduced);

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

  const closeFan = useCallback(() => {
    live.current.open = false;
    setOpen(false);
  }, []);

  const load = useCallback(
    async (loadMode: FanMode) => {
      const generation = ++live.current.generation;
      const newest = () => generation === live.current.generation;
      setLoading(true);
      setError("");
      try {
        const loaded =
          loadMode === "analysis"
            ? await Promise.all([launcherApi.results(), launcherApi.items()]).then(([results, records]) =>
                analysisEntries(results, records),
              )
            : recentEntries(await launcherApi.items(), loadMode);
        if (!newest()) return;
        setEntries(loaded);
        scroll.reset();
        // The pills fly out from a laid-out start.
        nextFrame(() => nextFrame(() => newest() && setReady(true)));
      } catch (failure) {
        if (newest()) setError(failureText(failure));
      } finally {
        if (newest()) setLoading(false);
      }
    },
    [nextFrame, scroll.reset],
  );

  const openFan = useCallback(
    (nextMode: FanMode = live.current.mode) => {
      live.current.mode = nextMode;
      live.current.open = true;
      setMode(nextMode);
      setReady(false);
      scroll.reset();
      setHidden(false);
      setOpen(true);
      cancelHide(live.current);
      void load(nextMode);
      nextFrame(() => orb.current?.focus());
    },
    [load, nextFrame, scroll.reset],
  );

  const toggleFan = () => (live.current.open ? closeFan() : openFan());

  // The opening and closing movement keeps the fan from taking the pointer.
  useEffect(() => {
    if (reduced) {
      setAnimating(false);
      return;
    }
    setAnimating(true);
    const timer = setTimeout(() => setAnimating(false), FAN_MOTION_MS);
    return () => clearTimeout(timer);
  }, [open, ready, reduced]);

  return { mode, open, ready, entries, loading, animating, scroll, nextFrame, closeFan, openFan, toggleFan };
}
