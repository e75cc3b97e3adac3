// The screenshot editor window's page. The reusable window stays loaded
// between captures and learns each capture from the session notices; every
// capture id gets a fresh editor.
import { useEffect, useState } from "react";
import { listen } from "../../shared/shell/client";
import { Editor } from "./Editor";
import { screenshotApi } from "./api";
import "./ScreenshotEditor.css";

export { ScreenshotIcon } from "./ScreenshotIcon";
export { screenshotApi } from "./api";
export { clamp } from "./canvas";

export const CAPTURE_SESSION_EVENT = "fesk-capture-session";

export interface SessionNotice {
  generation: number;
  sessionId: string | null;
}

declare global {
  interface Window {
    __feskCaptureListener?: Promise<() => void>;
  }
}

// One shell subscription per page, re-dispatched as a window event.
function captureListener(): Promise<() => void> {
  window.__feskCaptureListener ??= listen<SessionNotice>("screenshot-session", (event) => {
    window.dispatchEvent(new CustomEvent(CAPTURE_SESSION_EVENT, { detail: event.payload }));
  });
  const registration = window.__feskCaptureListener;
  registration.catch(() => {
    if (window.__feskCaptureListener === registration) delete window.__feskCaptureListener;
  });
  return registration;
}

// Notices older than the newest seen are stale; an equal generation repeats
// the current one and is taken.
export function nextSession(highest: number, notice: SessionNotice): { highest: number; accepted: boolean } {
  if (notice.generation < highest) return { highest, accepted: false };
  return { highest: notice.generation, accepted: true };
}

function ReusableEditor() {
  const [sessionId, setSessionId] = useState<string | null>(null);

  useEffect(() => {
    let highest = Number.NEGATIVE_INFINITY;
    let mounted = true;
    const onNotice = (event: Event) => {
      const notice = (event as CustomEvent<SessionNotice>).detail;
      const next = nextSession(highest, notice);
      highest = next.highest;
      if (next.accepted) setSessionId(notice.sessionId);
    };
    // The window covers the display with the grabbed picture and takes the
    // keyboard before the capture's session is open, and before its editor
    // listens: an Escape no editor took ends the capture being opened, as an
    // editor ends its own.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.isComposing) screenshotApi.cancel("").catch(console.error);
    };
    window.addEventListener(CAPTURE_SESSION_EVENT, onNotice);
    window.addEventListener("keydown", onKey);
    captureListener()
      .then(() => (mounted ? screenshotApi.editorBooted() : null))
      .catch((error: unknown) => console.error("截图编辑器准备失败", error));
    return () => {
      mounted = false;
      window.removeEventListener(CAPTURE_SESSION_EVENT, onNotice);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return sessionId === null ? null : <Editor key={sessionId} sessionId={sessionId} />;
}

export default function ScreenshotEditor() {
  const params = new URLSearchParams(window.location.search);
  if (params.get("reusable") === "1") return <ReusableEditor />;
  return <Editor sessionId={params.get("session") ?? ""} />;
}
