// The widget's side of the component menu: a right-click asks the native
// side for the menu window under a fresh token and carries out the action
// that comes back; where the native menu cannot serve, the same menu is
// drawn inside the widget and acts directly.
import { useCallback, useRef, useState, type CSSProperties, type ReactElement } from "react";
import { useTransientSurface } from "../hooks/useTransientSurface";
import { Presence } from "../motion/Presence";
import { usePageApi } from "../pageApi";
import type { ComponentRecord, StorageStatus } from "../records";
import { ComponentMenuList } from "./ComponentActionsMenu";
import { menuPlacement, menuPoint, settingsEnabled, type MenuPoint, type NativeOutcome } from "./menuOwnerState";
import { useMenuActions } from "./useMenuActions";
import { useNativeMenu } from "./useNativeMenu";

export interface ComponentMenuOwnerOptions {
  component: ComponentRecord | null;
  // Display text of the screenshot shortcut; empty when there is none.
  captureShortcut: string;
  // The widget's error line; an empty text clears it.
  showError: (text: string) => void;
  openSettings: () => void;
}

export interface ComponentMenuOwner {
  // A right-click at this viewport point (the caller suppresses the
  // browser's menu and decides where a right-click counts).
  openAt: (clientX: number, clientY: number) => void;
  // A click anywhere on the widget.
  close: () => void;
  // The native menu of this page is asked for or showing.
  nativePending: () => boolean;
  // The in-page menu, to be rendered inside the widget.
  menu: ReactElement;
}

export function useComponentMenuOwner(options: ComponentMenuOwnerOptions): ComponentMenuOwner {
  const api = usePageApi();
  const [point, setPoint] = useTransientSurface<MenuPoint>();
  const [storageOpen, setStorageOpen] = useState(false);
  const [storageStatus, setStorageStatus] = useState<StorageStatus | null>(null);
  const latest = useRef(options);
  latest.current = options;

  const closeMenu = useCallback(() => setPoint(null), [setPoint]);
  const { choose, creating, storageBusy } = useMenuActions(api, latest, closeMenu, storageStatus);
  const onOutcome = useCallback(
    ({ error, choice }: NativeOutcome) => {
      setPoint(null);
      if (error) latest.current.showError(error);
      if (choice) choose(choice, "native");
    },
    [choose, setPoint],
  );
  const { nativeActive, nativePending } = useNativeMenu(point, latest, onOutcome);

  const openAt = useCallback(
    (clientX: number, clientY: number) => {
      setStorageOpen(false);
      setPoint(menuPoint(clientX, clientY, window.innerWidth, window.innerHeight));
    },
    [setPoint],
  );

  const close = useCallback(() => {
    setStorageOpen(false);
    setPoint(null);
  }, [setPoint]);

  const toggleStorage = () => {
    setStorageOpen((open) => !open);
    api.storageStatus().then(setStorageStatus, () => {});
  };

  const menu = (
    <Presence present={point !== null && !nativeActive} kind="menu" style={{ "--motion-origin": "top left" } as CSSProperties}>
      <ComponentMenuList
        inPage
        style={point ? menuPlacement(point, storageOpen) : undefined}
        busy={creating}
        captureShortcut={options.captureShortcut}
        settingsEnabled={settingsEnabled(options.component)}
        storageOpen={storageOpen}
        storageStatus={storageStatus}
        storageBusy={storageBusy}
        onCreate={(component) => choose({ kind: "create", component }, "page")}
        onList={(component) => choose({ kind: "list", component }, "page")}
        onAction={(action) => choose({ kind: "action", action }, "page")}
        onToggleStorage={toggleStorage}
      />
    </Presence>
  );
  return { openAt, close, nativePending, menu };
}
