// The widget's side of the component menu: a right-click asks the native
// side for the menu window under a fresh token and carries out the action
// that comes back; where the native menu cannot serve, the same menu is
// drawn inside the widget and acts directly.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactElement } from "react";
import { useTransientSurface } from "../hooks/useTransientSurface";
import { Presence } from "../motion/Presence";
import { onNativeEvent } from "../nativeEvents";
import { usePageApi } from "../pageApi";
import type { ComponentRecord, StorageStatus } from "../records";
import { invoke, isInShell } from "../shell/client";
import { ComponentMenuList, MENU_UNAVAILABLE, type ComponentKind, type MenuAction } from "./ComponentActionsMenu";
import { changeStorageLocation, restoreDefaultStorage } from "./storageFlows";

// The menu's size keeps it inside the widget's window.
const MENU_ROOM = { width: 210, height: 320 };
const EDGE = 6;

interface MenuPoint {
  x: number;
  y: number;
}

interface MenuResult {
  token?: unknown;
  action?: unknown;
  error?: unknown;
}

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

export function menuPoint(clientX: number, clientY: number, width: number, height: number): MenuPoint {
  return {
    x: Math.max(EDGE, Math.min(clientX, width - MENU_ROOM.width)),
    y: Math.max(EDGE, Math.min(clientY, height - MENU_ROOM.height)),
  };
}

const isLight = (component: ComponentRecord | null) => {
  const colour = component?.appearance?.backgroundColor;
  return typeof colour === "string" && colour.toLowerCase() === "#faf7f1";
};

const failureText = (error: unknown) => String(error);

type CreationKind = ComponentKind;

export function useComponentMenuOwner(options: ComponentMenuOwnerOptions): ComponentMenuOwner {
  const api = usePageApi();
  const [point, setPoint] = useTransientSurface<MenuPoint>();
  const [nativeActive, setNativeActive] = useState(isInShell);
  const [storageOpen, setStorageOpen] = useState(false);
  const [storageStatus, setStorageStatus] = useState<StorageStatus | null>(null);
  const [storageBusy, setStorageBusy] = useState(false);
  const [creating, setCreating] = useState<ReadonlySet<CreationKind>>(new Set());
  const running = useRef(new Set<CreationKind>());
  const pending = useRef<string | null>(null);
  const latest = useRef(options);
  latest.current = options;

  // Each point set inside the shell asks for the native menu; a new point,
  // clearing it or leaving the page withdraws that menu.
  useEffect(() => {
    if (!point || !isInShell()) return;
    const token = crypto.randomUUID();
    pending.current = token;
    setNativeActive(true);
    const { component, captureShortcut } = latest.current;
    const fallBack = () => {
      if (pending.current !== token) return false;
      pending.current = null;
      setNativeActive(false);
      return true;
    };
    invoke<boolean>("open_component_context_menu", {
      token,
      x: point.x,
      y: point.y,
      light: isLight(component),
      settingsEnabled: component ? !component.collapsed : true,
      captureShortcut,
    }).then(
      (opened) => {
        if (opened !== true) fallBack();
      },
      () => {
        if (fallBack()) latest.current.showError(MENU_UNAVAILABLE);
      },
    );
    return () => {
      if (pending.current === token) pending.current = null;
      invoke("finish_component_menu", { token }).catch(() => {});
    };
  }, [point]);

  const report = useCallback((action: Promise<unknown>, shown = true) => {
    action.catch((error: unknown) => {
      if (shown) latest.current.showError(failureText(error));
    });
  }, []);

  const create = useCallback(
    async (kind: CreationKind) => {
      if (running.current.has(kind)) return;
      running.current.add(kind);
      setCreating(new Set(running.current));
      setPoint(null);
      try {
        await (kind === "daily" ? api.createTodo() : kind === "project" ? api.createProject() : api.createNote());
        latest.current.showError("");
      } catch (error) {
        latest.current.showError(failureText(error));
      } finally {
        running.current.delete(kind);
        setCreating(new Set(running.current));
      }
    },
    [api, setPoint],
  );

  const openList = useCallback(
    (kind: ComponentKind) => {
      setPoint(null);
      report(kind === "daily" ? api.openTodoList() : kind === "project" ? api.openProjectList() : api.openNoteList());
    },
    [api, report, setPoint],
  );

  const screenshot = useCallback(() => {
    const component = latest.current.component;
    const target = component?.kind === "project" ? { target: { componentId: component.id } } : {};
    report(invoke("screenshot_start", { mode: "region", ...target }));
  }, [report]);

  const openSettings = useCallback(() => {
    if (latest.current.component?.collapsed) return;
    latest.current.openSettings();
  }, []);

  const storageChange = useCallback(() => void changeStorageLocation(api, setStorageBusy), [api]);
  const storageDefault = useCallback(
    () => void restoreDefaultStorage(api, storageStatus, setStorageBusy),
    [api, storageStatus],
  );

  // The action the menu window chose, for the menu this page still waits for.
  useEffect(
    () =>
      onNativeEvent<MenuResult | null>("component-menu-result", (result) => {
        if (!result || result.token !== pending.current || pending.current === null) return;
        pending.current = null;
        setPoint(null);
        if (typeof result.error === "string" && result.error) latest.current.showError(result.error);
        switch (result.action) {
          case "create-todo":
            return void create("daily");
          case "create-project":
            return void create("project");
          case "create-note":
            return void create("note");
          case "todo-list":
            return openList("daily");
          case "project-list":
            return openList("project");
          case "note-list":
            return openList("note");
          case "settings":
            return openSettings();
          case "toggle-components":
            return report(api.toggleAll());
          case "toggle-launcher":
            return report(api.toggleLauncher());
          case "screenshot":
            return screenshot();
          case "storage-change":
            return storageChange();
          case "storage-default":
            return storageDefault();
          case "storage-reveal":
            return report(api.revealStorage());
          case "quit":
            return report(api.quit());
        }
      }),
    [api, create, openList, openSettings, report, screenshot, setPoint, storageChange, storageDefault],
  );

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

  const act = (action: MenuAction) => {
    switch (action) {
      case "screenshot":
        setPoint(null);
        return screenshot();
      case "toggle-components":
        return report(api.toggleAll(), false);
      case "toggle-launcher":
        setPoint(null);
        return report(api.toggleLauncher());
      case "settings":
        setPoint(null);
        return openSettings();
      case "storage-change":
        return storageChange();
      case "storage-default":
        return storageDefault();
      case "storage-reveal":
        return report(api.revealStorage());
      case "quit":
        return report(api.quit());
    }
  };

  const shown = point !== null && !nativeActive;
  // With the data-location box open the menu stands at the top, where the
  // taller list fits.
  const style = point ? ({ left: point.x, top: storageOpen ? 5 : point.y } as CSSProperties) : undefined;
  const menu = (
    <Presence present={shown} kind="menu" style={{ "--motion-origin": "top left" } as CSSProperties}>
      <ComponentMenuList
        inPage
        style={style}
        busy={creating.size > 0}
        captureShortcut={options.captureShortcut}
        settingsEnabled={options.component ? !options.component.collapsed : true}
        storageOpen={storageOpen}
        storageStatus={storageStatus}
        storageBusy={storageBusy}
        onCreate={(kind) => void create(kind)}
        onList={openList}
        onAction={act}
        onToggleStorage={toggleStorage}
      />
    </Presence>
  );
  const nativePending = useCallback(() => pending.current !== null, []);
  return { openAt, close, nativePending, menu };
}
