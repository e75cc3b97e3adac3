// The widget's one transient surface: its settings popover or the prompt
// before a close.
import { useCallback } from "react";
import { useTransientSurface } from "../../shared/hooks/useTransientSurface";
import { settingsToggled, withoutSettings, type Surface } from "./widgetModel";

export function useWidgetSurfaces() {
  const [surface, setSurface] = useTransientSurface<Surface>();
  const closeSettings = useCallback(() => setSurface(withoutSettings), [setSurface]);
  return {
    surface,
    closeSettings,
    openSettings: () => setSurface({ kind: "settings" }),
    toggleSettings: () => setSurface(settingsToggled),
    openClosePrompt: () => setSurface({ kind: "close" }),
    closeSurface: () => setSurface(null),
  };
}
