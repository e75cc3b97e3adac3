// The launcher's own pointer, key and wheel handling: the pointer over the
// launcher holds the auto-hide off, a key marks the keyboard as in use, and
// the arrows and the wheel scroll the fan.
import type { KeyboardEvent } from "react";
import { rootKeyAction, wheelScrollsFan } from "./launcherState";
import type { AutoHide, LauncherStore } from "./useLauncherEvents";
import type { useFanScroll } from "./useFanScroll";

interface InputDeps extends LauncherStore, AutoHide {
  scroll: Pick<ReturnType<typeof useFanScroll>, "step" | "wheel">;
  closeFan: () => void;
  onMenuTab: (event: KeyboardEvent) => void;
}

export function useLauncherInput(d: InputDeps) {
  const { read, dispatch, scroll, closeFan, onMenuTab, scheduleHide, cancelHide } = d;

  const onKeyDown = (event: KeyboardEvent) => {
    dispatch({ type: "keyboard", used: true });
    cancelHide();
    const action = rootKeyAction(read(), event.key);
    if (action === "menu") onMenuTab(event);
    else if (action === "fold") closeFan();
    else if (action !== null) {
      event.preventDefault();
      scroll.step(action);
    }
  };

  const onFanWheel = (event: WheelEvent) => {
    if (!wheelScrollsFan(read(), event.deltaX, event.deltaY)) return;
    event.preventDefault();
    cancelHide();
    scroll.wheel(event.deltaY, event.deltaMode);
  };

  const root = {
    onPointerEnter: () => {
      dispatch({ type: "pointer", inside: true });
      cancelHide();
    },
    onPointerLeave: () => {
      dispatch({ type: "pointer", inside: false });
      scheduleHide();
    },
    onPointerDown: () => dispatch({ type: "keyboard", used: false }),
    onKeyDown,
  };
  return { root, onFanWheel };
}
