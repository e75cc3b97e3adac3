// Motion timings and preference, and the shared bridge from native events to
// window events.
import { useEffect } from "react";
import { invoke, listen } from "../shell/client";

export const motionDurations = { feedback: 140, menu: 160, exit: 150, panel: 220, fan: 300 } as const;
export const motionEasing = "cubic-bezier(.16,1,.3,1)";

declare global {
  interface Window {
    __feskNativeEvents?: Map<string, Promise<() => void>>;
  }
}

function subscriptions(): Map<string, Promise<() => void>> {
  window.__feskNativeEvents ??= new Map();
  return window.__feskNativeEvents;
}

// Calls `handler` with the payload of every native event `name`. However many
// parts of a page listen, the page holds one native subscription per name,
// kept for the page's life; the answered function removes only this handler.
export function onNativeEvent<T>(name: string, handler: (payload: T) => void): () => void {
  const windowEvent = `fesk-native:${name}`;
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail);
  window.addEventListener(windowEvent, listener);

  const subs = subscriptions();
  if (!subs.has(name)) {
    const subscription = listen<T>(name, (event) => {
      window.dispatchEvent(new CustomEvent(windowEvent, { detail: event.payload }));
    });
    subs.set(name, subscription);
    subscription.catch((error: unknown) => {
      // Let the next caller try again.
      if (subs.get(name) === subscription) subs.delete(name);
      console.error(`原生事件监听未就绪：${name}`, error);
    });
  }
  return () => window.removeEventListener(windowEvent, listener);
}

interface MotionSettings {
  reduceMotion?: boolean;
}

function applyMotion(systemReduces: boolean, settingsReduce: boolean) {
  const root = document.documentElement;
  const next = systemReduces || settingsReduce ? "reduce" : "full";
  if (next === "reduce" && root.getAttribute("data-fesk-motion") !== "reduce") {
    for (const animation of document.getAnimations?.() ?? []) animation.cancel();
  }
  root.setAttribute("data-fesk-motion", next);
}

// Decides between full and reduced motion for the document: reduced when the
// system asks for it or the launcher settings' `reduceMotion` is set.
export function useMotionPreference(): void {
  useEffect(() => {
    const media = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    let settingsReduce = false;
    let active = true;
    const update = () => applyMotion(media?.matches ?? false, settingsReduce);
    update();
    invoke<MotionSettings>("get_launcher_settings").then(
      (settings) => {
        if (!active) return;
        settingsReduce = settings?.reduceMotion === true;
        update();
      },
      // Without the settings (outside the shell, or before they exist) the
      // system's setting alone decides.
      () => {},
    );
    const stop = onNativeEvent<MotionSettings>("launcher-settings-changed", (settings) => {
      settingsReduce = settings?.reduceMotion === true;
      update();
    });
    media?.addEventListener?.("change", update);
    return () => {
      active = false;
      stop();
      media?.removeEventListener?.("change", update);
    };
  }, []);
}
