// The launcher's own pointer, key and wheel handling: the pointer over the
// launcher holds the auto-hide off, a key marks the keyboard as in use, and
// the arrows and the wheel scroll the fan.
import type { KeyboardEvent, RefObject } from "react";
import { cancelHide, type Live, rootKeyAction, wheelScrollsFan } from "./launcherState";
import type { useFanScroll } from "./useFanScroll";

interface InputDeps {
  live: RefObject<Live>;
  scroll: Pick<ReturnType<typeof useFanScroll>, "step" | "wheel">;
  entryCount: number;
  closeFan: () => void;
  onMenuTab: (event: KeyboardEvent) => void;
  scheduleHide: () => void;
}

export function useLauncherInput({ live, scroll, entryCount, closeFan, onMenuTab, scheduleHide }: InputDeps) {
  const stopHide = () => cancelHide(live.current);

  const onKeyDown = (event: KeyboardEvent) => {
    live.current.keyboardUsed = true;
    stopHide();
    const action = rootKeyAction(live.current, event.key);
    if (action === "menu") onMenuTab(event);
    else if (action === "fold") closeFan();
    else if (action !== null) {
      event.preventDefault();
      scroll.step(action);
    }
  };

  const onFanWheel = (event: WheelEvent) => {
    if (!wheelScrollsFan(live.current, entryCount, event.deltaX, event.deltaY)) return;
    event.preventDefault();
    stopHide();
    scroll.wheel(event.deltaY, event.deltaMode);
  };

  const root = {
    onPointerEnter: () => {
      live.current.inside = true;
      stopHide();
    },
    onPointerLeave: () => {
      live.current.inside = false;
      scheduleHide();
    },
    onPointerDown: () => void (live.current.keyboardUsed = false),
    onKeyDown,
  };
  return { root, onFanWheel };
}
