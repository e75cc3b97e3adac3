// How things move on every page: the standard durations and curve, the
// page-wide reduced-motion switch, the slide of a switching panel and the fade
// before a page closes.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke, isInShell } from "../shell/client";
import "./motion.css";

export const MOTION_DURATIONS = { feedback: 140, menu: 160, exit: 150, panel: 220, fan: 300 } as const;
export const MOTION_EASING = "cubic-bezier(.16,1,.3,1)";

// Raised inside the page whenever the reduced-motion state may have changed.
export const MOTION_CHANGE_EVENT = "fesk-motion-change";

// Pages listen to shell events through the one relay, whatever they call it.
export { onNativeEvent as listenNative } from "../nativeEvents";

const REDUCE_QUERY = "(prefers-reduced-motion: reduce)";

function systemQuery(): MediaQueryList | undefined {
  return window.matchMedia?.(REDUCE_QUERY);
}

export function motionAllowed(): boolean {
  return document.documentElement.getAttribute("data-fesk-motion") !== "reduce" && !(systemQuery()?.matches ?? false);
}

interface MotionAppearance {
  reduceMotion?: unknown;
}

interface AppearancePreview {
  sessionId?: unknown;
  revision?: unknown;
  appearance?: MotionAppearance | null;
}

// The page-wide preference. It is set up once per page and never torn down:
// every window keeps following the system and the launcher settings for its
// whole life, whichever component set it up.
function setUpMotionPreference(): void {
  const root = document.documentElement;
  root.dataset.feskMotionReady = "true";
  const media = systemQuery();
  let saved = false;
  let preview: MotionAppearance | null = null;
  let previewSession: { sessionId: unknown; revision: number } | null = null;
  // Counts launcher events, so that a late answer of the first settings read
  // cannot undo what an event has set meanwhile.
  let events = 0;

  const apply = () => {
    const reduce = (media?.matches ?? false) || (preview ? preview.reduceMotion === true : saved);
    root.setAttribute("data-fesk-motion", reduce ? "reduce" : "full");
    if (reduce) for (const animation of document.getAnimations?.() ?? []) animation.cancel();
    window.dispatchEvent(new Event(MOTION_CHANGE_EVENT));
  };

  apply();
  media?.addEventListener?.("change", apply);
  if (!isInShell()) return;

  const eventsAtRead = events;
  invoke<MotionAppearance | null>("get_launcher_settings").then(
    (settings) => {
      if (events !== eventsAtRead) return;
      saved = settings?.reduceMotion === true;
      apply();
    },
    // Without the settings the saved value stays off until they change.
    () => {},
  );
  onNativeEvent<MotionAppearance | null>("launcher-settings-changed", (settings) => {
    events += 1;
    saved = settings?.reduceMotion === true;
    preview = null;
    apply();
  });
  onNativeEvent<AppearancePreview | null>("launcher-appearance-preview", (payload) => {
    const sessionId = payload?.sessionId;
    const revision = typeof payload?.revision === "number" ? payload.revision : 0;
    const appearance = payload?.appearance ?? null;
    const held = previewSession !== null && previewSession.sessionId === sessionId ? previewSession : null;
    // Previews can arrive out of order; the end of another session's preview
    // is not ours to act on.
    if (held && revision <= held.revision) return;
    if (!appearance && !held) return;
    events += 1;
    previewSession = { sessionId, revision };
    preview = appearance;
    apply();
  });
}

// Sets up the page's reduced-motion switch on the root element; only the
// first use in a page does anything.
export function useMotionPreference(): void {
  useEffect(() => {
    if (document.documentElement.dataset.feskMotionReady !== "true") setUpMotionPreference();
  }, []);
}

export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => !motionAllowed());
  useEffect(() => {
    const refresh = () => setReduced(!motionAllowed());
    const media = systemQuery();
    refresh();
    window.addEventListener(MOTION_CHANGE_EVENT, refresh);
    media?.addEventListener?.("change", refresh);
    return () => {
      window.removeEventListener(MOTION_CHANGE_EVENT, refresh);
      media?.removeEventListener?.("change", refresh);
    };
  }, []);
  return reduced;
}

// The side a detail window came from decides the slide when no direction is
// given: the sign of `--detail-entry-x`, else from the right.
function entryDirection(): number {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--detail-entry-x"));
  return value < 0 ? -1 : 1;
}

// Slides the referenced element in whenever `key` changes after the first
// render; a newer change or unmounting cancels the running slide.
export function usePanelSwitch<E extends HTMLElement = HTMLElement>(
  key: unknown,
  direction?: 1 | -1,
): RefObject<E | null> {
  const ref = useRef<E>(null);
  const lastKey = useRef(key);
  useLayoutEffect(() => {
    if (Object.is(lastKey.current, key)) return;
    lastKey.current = key;
    const element = ref.current;
    if (!element || !motionAllowed()) return;
    const shift = (direction ?? entryDirection()) * 10;
    const slide = element.animate(
      [
        { opacity: 0.5, transform: `translateX(${shift}px)` },
        { opacity: 1, transform: "none" },
      ],
      { duration: MOTION_DURATIONS.panel, easing: MOTION_EASING },
    );
    return () => slide.cancel();
  }, [key, direction]);
  return ref;
}

// Fades the page out, then runs `action`. The fade is undone afterwards in
// every case, so a window that stays open (the action failed) shows its page
// again.
export async function fadeOutThen<T>(action: () => T | Promise<T>): Promise<T> {
  const element = document.querySelector<HTMLElement>("#root > main, #root > .screenshot-pin");
  if (!element || !motionAllowed()) return action();
  const fade = element.animate([{ opacity: 1 }, { opacity: 0 }], {
    duration: MOTION_DURATIONS.exit,
    easing: MOTION_EASING,
    fill: "forwards",
  });
  try {
    // A cancelled fade counts as done.
    await fade.finished.catch(() => undefined);
    return await action();
  } finally {
    fade.cancel();
  }
}
