// The one menu the launcher shows at a time, a pill's or the control panel:
// it takes the focus when it opens, keeps Tab within itself, and closes when
// the window loses the focus.
import { type KeyboardEvent, type RefObject, useCallback, useEffect, useLayoutEffect } from "react";
import { useTransientSurface } from "../../shared/hooks/useTransientSurface";
import { type LauncherAction, type Menu, tabWrap } from "./launcherState";

const SURFACES = ".vael-context, .vael-controls";

export function useLauncherMenu(root: RefObject<HTMLDivElement | null>, dispatch: (action: LauncherAction) => void) {
  const [menu, setMenu] = useTransientSurface<Menu>();
  const closeMenu = useCallback(() => setMenu(null), [setMenu]);
  // The launcher's state follows the menu before the next paint, also when
  // Escape or another window's surface closed it.
  useLayoutEffect(() => dispatch({ type: "menu", open: menu !== null }), [menu]);

  useEffect(() => {
    if (!menu) return;
    const frame = requestAnimationFrame(() => {
      const surface = root.current?.querySelector(SURFACES);
      const target =
        surface?.querySelector<HTMLElement>('[data-initial-focus="true"]') ?? surface?.querySelector("button");
      target?.focus();
    });
    const onBlur = () => {
      dispatch({ type: "keyboard", used: false });
      closeMenu();
    };
    window.addEventListener("blur", onBlur);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("blur", onBlur);
    };
  }, [menu, closeMenu]);

  // Tab wraps from the menu's last button to its first and back.
  const onMenuTab = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const surface = root.current?.querySelector(SURFACES);
    const buttons = [...(surface?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (buttons.length === 0) return;
    const wrapTo = tabWrap(buttons.indexOf(document.activeElement as HTMLButtonElement), buttons.length, event.shiftKey);
    if (wrapTo !== null) {
      event.preventDefault();
      buttons[wrapTo].focus();
    }
  };

  return { menu, setMenu, closeMenu, onMenuTab };
}
