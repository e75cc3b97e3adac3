// Motion timings and the page's reduced-motion preference.
import { useEffect } from "react";
import { onNativeEvent } from "./nativeEvents";
import { invoke } from "./shell/client";

export const motionDurations = { feedback: 140, menu: 160, exit: 150, panel: 220, fan: 300 } as const;
export const motionEasing = "cubic-bezier(.16,1,.3,1)";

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
