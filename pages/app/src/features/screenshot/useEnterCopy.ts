// Enter's copy as the editor window makes it: the page tells the native side
// which area an Enter would copy as the grabbed pixels (none while the key
// would do anything else here), and the window acts on the key before this
// page hears of it. The page's word counts only when it was given after the
// page had heard every key, press and release the window passed on, so the
// window never acts on anything older than what the user sees.
import { type RefObject, useEffect, useRef } from "react";
import { listen } from "../../shared/shell/client";
import { type FinishedCrop, screenshotApi } from "./api";

export interface EnterCopyNotice {
  sessionId: string;
  error: string | null;
}

// `crop` is read whenever the page reports: the area an Enter copies now, or
// null. `onNotice` hears of the window's own copies.
export function useEnterCopy(
  captureId: RefObject<string>,
  crop: () => FinishedCrop | null,
  onNotice: (notice: EnterCopyNotice) => void,
) {
  const latest = useRef({ crop, onNotice, seen: 0, sent: "" });
  Object.assign(latest.current, { crop, onNotice });

  const report = () => {
    const l = latest.current;
    const area = l.crop();
    const key = JSON.stringify([area, l.seen]);
    if (key === l.sent || !captureId.current) return;
    l.sent = key;
    screenshotApi.enterCopies(captureId.current, area, l.seen).catch(console.error);
  };

  // The inputs are counted once the page has handled them: a timer runs
  // after the event's listeners and the render they caused. A focus moved
  // by the page itself is reported too.
  useEffect(() => {
    const types = ["keydown", "mousedown", "mouseup", "focusin"];
    const heard = (event: Event) =>
      void setTimeout(() => {
        if (event.type !== "focusin") latest.current.seen += 1;
        report();
      });
    for (const type of types) window.addEventListener(type, heard, true);
    const stop = listen<EnterCopyNotice>("screenshot-enter-copy", ({ payload }) => {
      if (payload.sessionId === captureId.current) latest.current.onNotice(payload);
    });
    return () => {
      void stop.then((unlisten) => unlisten(), console.error);
      for (const type of types) window.removeEventListener(type, heard, true);
    };
  }, [captureId]);

  // And after every render, for what changed without an input.
  useEffect(report);
}
