// What the launcher's orb, pills and menus do: open a detail beside what was
// clicked, open a menu, drag the orb along the edge, run a panel command.
import type { MouseEvent, RefObject } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { screenRectOf } from "../../shared/launcher/screenRect";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { launcherPageApi } from "./api";
import type { FanEntry } from "./entries";
import { controlPanelPosition, entryMenuPosition } from "./geometry";
import type { Menu } from "./launcherState";
import type { AutoHide, LauncherStore } from "./useLauncherEvents";
import { failureText } from "../../shared/shell/failureText";

export interface LauncherCommandDeps extends LauncherStore, AutoHide {
  orb: RefObject<HTMLButtonElement | null>;
  settings: LauncherSettings;
  setMenu: (menu: Menu | null) => void;
  closeMenu: () => void;
  refreshRegions: () => void;
}

export function useLauncherCommands(d: LauncherCommandDeps) {
  const { read, dispatch, orb, settings, setMenu, closeMenu, scheduleHide, cancelHide, refreshRegions } = d;
  const showFailure = (failure: unknown) => dispatch({ type: "error", text: failureText(failure) });

  const focusWindow = () => {
    if (isInShell()) getCurrentWindow().setFocus().catch(showFailure);
  };

  const run = (command: () => Promise<unknown>) => {
    closeMenu();
    command().catch(showFailure);
  };

  const openDetail = async (kind: string, id: string | undefined, element: HTMLElement | null) => {
    if (read().opening) return;
    dispatch({ type: "opening", id: id ?? null });
    cancelHide();
    closeMenu();
    try {
      await launcherApi.detail(kind, id, await screenRectOf(element ?? orb.current));
    } catch (failure) {
      showFailure(failure);
    } finally {
      dispatch({ type: "opened" });
    }
  };

  const openMenu = (menu: Menu) => {
    cancelHide();
    dispatch({ type: "reveal" });
    setMenu(menu);
    focusWindow();
  };

  const openControlPanel = (anchor: HTMLElement) =>
    openMenu({ ...controlPanelPosition(settings.side, settings.orbSize), entry: null, anchor });

  const openEntryMenu = (entry: FanEntry, event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    openMenu({ ...entryMenuPosition(event.clientX, event.clientY, entry.kind), entry, anchor: event.currentTarget });
  };

  const startDrag = async () => {
    dispatch({ type: "dragStarted" });
    cancelHide();
    closeMenu();
    let saved: LauncherSettings | undefined;
    if (isInShell()) {
      try {
        const window = getCurrentWindow();
        await window.setIgnoreCursorEvents(false);
        await window.startDragging();
        await launcherPageApi.finishDrag();
        saved = await launcherApi.settings();
      } catch (failure) {
        showFailure(failure);
      }
    }
    dispatch({ type: "dragEnded", saved });
    refreshRegions();
    scheduleHide();
  };

  return { openDetail, openControlPanel, openEntryMenu, startDrag, run };
}
