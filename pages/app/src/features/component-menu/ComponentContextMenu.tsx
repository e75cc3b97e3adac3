// The context-menu window's page: it draws the menu the native side asks
// for, shows it once the glass under it is in place, and reports the chosen
// action under the menu's token.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  ComponentMenuList,
  MENU_UNAVAILABLE,
  type ComponentKind,
  type MenuAction,
} from "../../shared/component-menu/ComponentActionsMenu";
import { MOTION_DURATIONS, MOTION_EASING, motionAllowed } from "../../shared/motion/motion";
import { onNativeEvent } from "../../shared/nativeEvents";
import { holdKeysForNewWindow } from "../../shared/rich-text/keyHold";
import { reportPresses } from "../../shared/rich-text/pressReport";
import type { StorageStatus } from "../../shared/records";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { menuApi, type MenuRequest } from "./api";
import { failureText } from "../../shared/shell/failureText";

const CREATE_ACTIONS: Record<ComponentKind, string> = {
  daily: "create-todo",
  project: "create-project",
  note: "create-note",
};
const CREATING = new Set(Object.values(CREATE_ACTIONS));
const LIST_ACTIONS: Record<ComponentKind, string> = {
  daily: "todo-list",
  project: "project-list",
  note: "note-list",
};


function isRequest(value: unknown): value is MenuRequest {
  return typeof value === "object" && value !== null && typeof (value as MenuRequest).token === "string";
}

// The menu's items settle in from just above.
function enterItems(items: Element[]): Animation[] {
  return items.map((item) =>
    item.animate(
      [
        { opacity: 0.35, transform: "translateY(-4px)" },
        { opacity: 1, transform: "translateY(0)" },
      ],
      { id: "fesk-component-menu-in", duration: MOTION_DURATIONS.menu, easing: MOTION_EASING },
    ),
  );
}

// The open submenus slide away and the menu fades, holding their end state.
function fadeOut(root: HTMLElement | null): { submenuFades: Animation[]; rootFade: Animation | undefined } {
  const fade = { duration: MOTION_DURATIONS.exit, easing: MOTION_EASING, fill: "forwards" } as const;
  const submenuFades = [...document.querySelectorAll(".component-submenu")].map((submenu) =>
    submenu.animate(
      [
        { opacity: 1, transform: "translateX(0)" },
        { opacity: 0, transform: "translateX(-4px)" },
      ],
      fade,
    ),
  );
  return { submenuFades, rootFade: root?.animate([{ opacity: 1 }, { opacity: 0 }], fade) };
}

// Hands every menu request to `apply`: the one the native side holds now,
// then each that arrives. A request event always beats the first read,
// however late that answers.
function useMenuRequests(apply: (next: MenuRequest) => void) {
  useEffect(() => {
    let eventArrived = false;
    const stop = onNativeEvent<unknown>("component-menu-request", (next) => {
      if (!isRequest(next)) return;
      eventArrived = true;
      apply(next);
    });
    menuApi.current().then(
      (answer) => {
        if (!eventArrived && isRequest(answer)) apply(answer);
      },
      () => {},
    );
    return stop;
  }, [apply]);
}

// Escape anywhere in the page, except in a part that takes it for itself,
// finishes the menu with "cancel".
function useEscapeCancels(finish: (action: string) => Promise<void>) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      if (event.target instanceof Element && event.target.closest("[data-local-escape]")) return;
      event.preventDefault();
      void finish("cancel");
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [finish]);
}

export default function ComponentContextMenu() {
  const [request, setRequest] = useState<MenuRequest | null>(null);
  const [presented, setPresented] = useState(false);
  const [storageOpen, setStorageOpen] = useState(false);
  const [storageStatus, setStorageStatus] = useState<StorageStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const current = useRef<MenuRequest | null>(null);
  const finishing = useRef(false);
  const root = useRef<HTMLElement>(null);
  const list = useRef<HTMLElement>(null);
  const entry = useRef<Animation[]>([]);

  const apply = useCallback((next: MenuRequest) => {
    document.body.removeAttribute("inert");
    document.documentElement.classList.toggle("is-light-menu", next.light === true);
    for (const animation of document.getAnimations?.() ?? []) animation.cancel();
    current.current = next;
    finishing.current = false;
    setRequest(next);
    setPresented(false);
    setStorageOpen(false);
    setBusy(false);
    setError("");
  }, []);

  useMenuRequests(apply);
  // Keys typed right after a click on 新建笔记 come after that click.
  useEffect(() => reportPresses(), []);

  const token = request?.token ?? "";
  const glassReady = useSurfaceMaterial(token);

  useEffect(() => {
    if (!request || !glassReady) return;
    const mine = request.token;
    const stillCurrent = () => current.current?.token === mine;
    // After the layout pass, so the list is where the glass was reported.
    queueMicrotask(() => {
      if (!stillCurrent()) return;
      menuApi.ready(mine).then(
        (answer) => {
          if (answer === false || !stillCurrent()) return;
          setPresented(true);
          entry.current = motionAllowed() ? enterItems([...(list.current?.children ?? [])]) : [];
        },
        () => {
          if (!stillCurrent()) return;
          setError(MENU_UNAVAILABLE);
          menuApi.finish(mine, "dismiss", MENU_UNAVAILABLE).catch(() => {});
        },
      );
    });
  }, [request, glassReady]);

  // The list takes the keyboard once the menu is presented: until the page
  // has drawn that, the menu is inert and nothing in it can take the focus.
  useLayoutEffect(() => {
    if (presented) list.current?.focus({ preventScroll: true });
  }, [presented]);

  const finish = useCallback(async (action: string) => {
    const mine = current.current;
    if (!mine || finishing.current) return;
    finishing.current = true;
    // A new component takes the keyboard: what is typed from the click on is
    // for it. Until the menu has closed, the keys reach this page, which
    // keeps them back and passes them on; from then on the shell holds those
    // that reach our windows. Its owner's creation ends the hold, or gives
    // it up.
    const keyHold = CREATING.has(action) ? holdKeysForNewWindow() : undefined;
    setBusy(true);
    document.body.setAttribute("inert", "");
    const { submenuFades, rootFade } = motionAllowed() ? fadeOut(root.current) : { submenuFades: [], rootFade: undefined };
    try {
      await rootFade?.finished.catch(() => undefined);
      try {
        await menuApi.finish(mine.token, action);
        keyHold?.ask();
        keyHold?.endWhenQuiet();
        if (current.current === mine) {
          current.current = null;
          setRequest(null);
        }
      } catch (failure) {
        keyHold?.end(true);
        if (current.current === mine) {
          setError(failureText(failure));
          setBusy(false);
        }
      } finally {
        rootFade?.cancel();
      }
    } finally {
      for (const submenuFade of submenuFades) submenuFade.cancel();
      if (!current.current || current.current === mine) {
        finishing.current = false;
        document.body.removeAttribute("inert");
      }
    }
  }, []);

  // Escape anywhere and a click outside the list cancel the menu.
  useEscapeCancels(finish);

  const toggleStorage = () => {
    setStorageOpen((open) => !open);
    menuApi.storageStatus().then(setStorageStatus, (failure) => setError(failureText(failure)));
  };

  const stopEntry = () => {
    for (const animation of entry.current) animation.cancel();
    entry.current = [];
  };

  if (!request) return null;
  return (
    <main
      ref={root}
      className={`widget-shell mac-widget component-menu-window${request.light ? " is-light-menu" : ""}`}
      data-presented={presented}
      inert={!presented || busy}
      onClick={() => void finish("cancel")}
    >
      <ComponentMenuList
        key={request.token}
        ref={list}
        inPage={false}
        busy={busy}
        captureShortcut={request.captureShortcut ?? ""}
        settingsEnabled={request.settingsEnabled !== false}
        storageOpen={storageOpen}
        storageStatus={storageStatus}
        error={error}
        onCreate={(kind) => void finish(CREATE_ACTIONS[kind])}
        onList={(kind) => void finish(LIST_ACTIONS[kind])}
        onAction={(action: MenuAction) => void finish(action)}
        onToggleStorage={toggleStorage}
        onKeyDown={stopEntry}
        onPointerDown={stopEntry}
      />
    </main>
  );
}
