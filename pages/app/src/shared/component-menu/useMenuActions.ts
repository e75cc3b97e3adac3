// What the component menu's items do, whichever menu they were chosen in:
// creating a component (one of each kind at a time), opening a list, the
// screenshot, the settings and the data-location flows.
import { useCallback, useRef, useState, type RefObject } from "react";
import type { PageApi } from "../pageApi";
import type { StorageStatus } from "../records";
import { forNewWindow } from "../rich-text/keyHold";
import { invoke } from "../shell/client";
import type { ComponentKind, MenuAction } from "./ComponentActionsMenu";
import { actionEffect, settingsEnabled, type MenuChoice } from "./menuOwnerState";
import { changeStorageLocation, restoreDefaultStorage } from "./storageFlows";
import type { ComponentMenuOwnerOptions } from "./useComponentMenuOwner";
import { failureText } from "../shell/failureText";


export interface MenuActions {
  choose: (choice: MenuChoice, from: "native" | "page") => void;
  // A creation is running.
  creating: boolean;
  // A data-location change is running.
  storageBusy: boolean;
}

export function useMenuActions(
  api: PageApi,
  latest: RefObject<ComponentMenuOwnerOptions>,
  closeMenu: () => void,
  storageStatus: StorageStatus | null,
): MenuActions {
  const [creating, setCreating] = useState<ReadonlySet<ComponentKind>>(new Set());
  const [storageBusy, setStorageBusy] = useState(false);
  const running = useRef(new Set<ComponentKind>());

  const report = useCallback(
    (action: Promise<unknown>, shown: boolean) => {
      action.catch((error: unknown) => {
        if (shown) latest.current.showError(failureText(error));
      });
    },
    [latest],
  );

  const create = useCallback(
    async (kind: ComponentKind) => {
      if (running.current.has(kind)) return;
      running.current.add(kind);
      setCreating(new Set(running.current));
      closeMenu();
      try {
        await forNewWindow(() =>
          kind === "daily" ? api.createTodo() : kind === "project" ? api.createProject() : api.createNote(),
        );
        latest.current.showError("");
      } catch (error) {
        latest.current.showError(failureText(error));
      } finally {
        running.current.delete(kind);
        setCreating(new Set(running.current));
      }
    },
    [api, closeMenu, latest],
  );

  const perform = useCallback(
    (action: MenuAction, shown: boolean) => {
      const component = latest.current.component;
      switch (action) {
        case "screenshot": {
          const target = component?.kind === "project" ? { target: { componentId: component.id } } : {};
          return report(invoke("screenshot_start", { mode: "region", ...target }), shown);
        }
        case "toggle-components":
          return report(api.toggleAll(), shown);
        case "toggle-launcher":
          return report(api.toggleLauncher(), shown);
        case "settings":
          if (settingsEnabled(component)) latest.current.openSettings();
          return;
        case "storage-change":
          return void changeStorageLocation(api, setStorageBusy);
        case "storage-default":
          return void restoreDefaultStorage(api, storageStatus, setStorageBusy);
        case "storage-reveal":
          return report(api.revealStorage(), shown);
        case "quit":
          return report(api.quit(), shown);
      }
    },
    [api, latest, report, storageStatus],
  );

  const choose = useCallback(
    (choice: MenuChoice, from: "native" | "page") => {
      if (choice.kind === "create") return void create(choice.component);
      if (choice.kind === "list") {
        closeMenu();
        const kind = choice.component;
        return report(kind === "daily" ? api.openTodoList() : kind === "project" ? api.openProjectList() : api.openNoteList(), true);
      }
      const effect = actionEffect(choice.action, from);
      if (effect.closes) closeMenu();
      perform(choice.action, effect.showsFailure);
    },
    [api, closeMenu, create, perform, report],
  );

  return { choose, creating: creating.size > 0, storageBusy };
}
