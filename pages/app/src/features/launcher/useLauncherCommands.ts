// What the launcher's orb, pills and menus do: open a detail beside what was
// clicked, open a menu, drag the orb along the edge, run a panel command.
import { type MouseEvent, type RefObject, useState } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { screenRectOf } from "../../shared/launcher/screenRect";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { launcherPageApi } from "./api";
import type { FanEntry } from "./entries";
import { controlPanelPosition, entryMenuPosition } from "./geometry";
import { cancelHide, type Live, type Menu } from "./launcherState";
import { failureText } from "../../shared/shell/failureText";

export interface LauncherCommandDeps {
  live: RefObject<Live>;
  orb: RefObject<HTMLButtonElement | null>;
  settings: LauncherSettings;
  setHidden: (hidden: boolean) => void;
  setSaved: (settings: LauncherSettings) => void;
  setError: (text: string) => void;
  setMenu: (menu: Menu | null) => void;
  closeMenu: () => void;
  closeFan: () => void;
  scheduleHide: () => void;
}

export function useLauncherCommands(d: LauncherCommandDeps) {
  const { live, orb, settings, setHidden, setSaved, setError, setMenu, closeMenu, closeFan, scheduleHide } = d;
  // The entry whose detail is being opened.
  const [opening, setOpening] = useState<string | null>(null);

    const focusWindow = () => {
      if (isInShell()) getCurrentWindow().setFocus().catch((failure: unknown) => setError(failureText(failure)));
    };

    const run = (command: () => Promise<unknown>) => {
      closeMenu();
      command().catch((failure: unknown) => setError(failureText(failure)));
    };

    const openDetail = async (kind: string, id: string | undefined, element: HTMLElement | null) => {
      if (live.current.openingDetail) return;
      live.current.openingDetail = true;
      setOpening(id ?? null);
      cancelHide(live.current);
      closeMenu();
      try {
        await launcherApi.detail(kind, id, await screenRectOf(element ?? orb.current));
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        live.current.openingDetail = false;
        setOpening(null);
      }
    };

    const openControlPanel = (anchor: HTMLElement) => {
      cancelHide(live.current);
      setHidden(false);
      setMenu({ ...controlPanelPosition(settings.side, settings.orbSize), entry: null, anchor });
      focusWindow();
    };

    const openEntryMenu = (entry: FanEntry, event: MouseEvent<HTMLButtonElement>) => {
      event.preventDefault();
      cancelHide(live.current);
      setHidden(false);
      setMenu({ ...entryMenuPosition(event.clientX, event.clientY, entry.kind), entry, anchor: event.currentTarget });
      focusWindow();
    };

    const startDrag = async () => {
      const state = live.current;
      state.dragging = true;
      cancelHide(live.current);
      closeFan();
      closeMenu();
      if (isInShell()) {
        try {
          const window = getCurrentWindow();
          await window.setIgnoreCursorEvents(false);
          await window.startDragging();
          await launcherPageApi.finishDrag();
          const next = await launcherApi.settings();
          state.saved = next;
          setSaved(next);
        } catch (failure) {
          setError(failureText(failure));
        }
      }
      state.dragging = false;
      state.refreshRegions();
      scheduleHide();
    };

  return { opening, openDetail, openControlPanel, openEntryMenu, startDrag, run };
}
