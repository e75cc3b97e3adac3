// The calendar window's look: the stored launcher settings, overlaid by the
// live preview of an open settings window.
import { useEffect, useState } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import { emit, isInShell } from "../../shared/shell/client";
import { calendarApi, type CalendarAppearance } from "./api";

const DEFAULT_APPEARANCE: CalendarAppearance = { opacity: 0.48, fontSize: 14, reduceMotion: false };

interface PreviewMessage {
  sessionId?: unknown;
  revision?: unknown;
  appearance?: Partial<CalendarAppearance> | null;
}

function appearanceOf(settings: Partial<CalendarAppearance> | null | undefined): CalendarAppearance {
  return {
    opacity: typeof settings?.opacity === "number" ? settings.opacity : DEFAULT_APPEARANCE.opacity,
    fontSize: typeof settings?.fontSize === "number" ? settings.fontSize : DEFAULT_APPEARANCE.fontSize,
    reduceMotion: settings?.reduceMotion === true,
  };
}

export function useCalendarAppearance(): CalendarAppearance {
  const [saved, setSaved] = useState(DEFAULT_APPEARANCE);
  const [preview, setPreview] = useState<CalendarAppearance | null>(null);

  useEffect(() => {
    let alive = true;
    let settingsEvents = 0;
    let held: { sessionId: unknown; revision: number } | null = null;
    const readAt = settingsEvents;
    calendarApi.launcherSettings().then(
      (settings) => {
        if (alive && settingsEvents === readAt) setSaved(appearanceOf(settings));
      },
      () => {},
    );
    if (!isInShell()) return () => void (alive = false);

    const stopSettings = onNativeEvent<Partial<CalendarAppearance> | null>("launcher-settings-changed", (settings) => {
      settingsEvents += 1;
      held = null;
      setSaved(appearanceOf(settings));
      setPreview(null);
    });
    const stopPreview = onNativeEvent<PreviewMessage | null>("launcher-appearance-preview", (message) => {
      const sessionId = message?.sessionId;
      const revision = typeof message?.revision === "number" ? message.revision : 0;
      const appearance = message?.appearance ?? null;
      const sameSession = held !== null && held.sessionId === sessionId;
      // Out-of-order previews of one session, and the end of a preview this
      // window never took, change nothing.
      if (sameSession && revision <= held!.revision) return;
      if (!appearance && !sameSession) return;
      held = { sessionId, revision };
      setPreview(appearance ? appearanceOf(appearance) : null);
    });
    emit("launcher-appearance-preview-request").catch((error: unknown) =>
      console.error("外观预览同步失败", error),
    );
    return () => {
      alive = false;
      stopSettings();
      stopPreview();
    };
  }, []);

  return preview ?? saved;
}
