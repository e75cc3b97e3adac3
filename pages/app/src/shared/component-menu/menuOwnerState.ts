// The widget's component menu, decided without a page: where the in-page
// menu stands, what the native menu is asked with, which native result still
// counts, and what each chosen item does to the menu and its failures.
import type { ComponentRecord } from "../records";
import type { ComponentKind, MenuAction } from "./ComponentActionsMenu";

// The menu's size keeps it inside the widget's window.
const MENU_ROOM = { width: 210, height: 320 };
const EDGE = 6;
// With the data-location box open the menu stands at the top, where the
// taller list fits.
const STORAGE_OPEN_TOP = 5;

export interface MenuPoint {
  x: number;
  y: number;
}

export function menuPoint(clientX: number, clientY: number, width: number, height: number): MenuPoint {
  return {
    x: Math.max(EDGE, Math.min(clientX, width - MENU_ROOM.width)),
    y: Math.max(EDGE, Math.min(clientY, height - MENU_ROOM.height)),
  };
}

export function menuPlacement(point: MenuPoint, storageOpen: boolean): { left: number; top: number } {
  return { left: point.x, top: storageOpen ? STORAGE_OPEN_TOP : point.y };
}

// A folded component has no settings to show; before the component is
// loaded the item is offered.
export function settingsEnabled(component: ComponentRecord | null): boolean {
  return component ? !component.collapsed : true;
}

const isLight = (component: ComponentRecord | null) => {
  const colour = component?.appearance?.backgroundColor;
  return typeof colour === "string" && colour.toLowerCase() === "#faf7f1";
};

export function nativeMenuRequest(token: string, point: MenuPoint, component: ComponentRecord | null, captureShortcut: string) {
  return {
    token,
    x: point.x,
    y: point.y,
    light: isLight(component),
    settingsEnabled: settingsEnabled(component),
    captureShortcut,
  };
}

export type MenuChoice =
  | { kind: "create"; component: ComponentKind }
  | { kind: "list"; component: ComponentKind }
  | { kind: "action"; action: MenuAction };

// The menu window names the branch items by kind; every other item by its
// action.
const BRANCH_CHOICES: Readonly<Record<string, MenuChoice>> = {
  "create-todo": { kind: "create", component: "daily" },
  "create-project": { kind: "create", component: "project" },
  "create-note": { kind: "create", component: "note" },
  "todo-list": { kind: "list", component: "daily" },
  "project-list": { kind: "list", component: "project" },
  "note-list": { kind: "list", component: "note" },
};

function choiceOf(action: unknown): MenuChoice | null {
  if (typeof action !== "string") return null;
  if (Object.hasOwn(BRANCH_CHOICES, action)) return BRANCH_CHOICES[action];
  if (Object.hasOwn(IN_PAGE_EFFECTS, action)) return { kind: "action", action: action as MenuAction };
  return null;
}

export interface NativeOutcome {
  // Shown on the widget's error line; empty when the menu window sent none.
  error: string;
  // Null when the menu closed without a choice.
  choice: MenuChoice | null;
}

// What a result of the menu window means, or null when it is not for the
// menu this page still waits for: a withdrawn token's late result, or a
// second result for one already taken.
export function nativeOutcome(result: unknown, pending: string | null): NativeOutcome | null {
  if (pending === null || typeof result !== "object" || result === null) return null;
  const { token, action, error } = result as { token?: unknown; action?: unknown; error?: unknown };
  if (token !== pending) return null;
  return { error: typeof error === "string" ? error : "", choice: choiceOf(action) };
}

export interface ActionEffect {
  // The menu closes before the action runs.
  closes: boolean;
  // A failure of the action reaches the widget's error line.
  showsFailure: boolean;
}

// The in-page menu stays up for showing or hiding every widget, for the
// data-location items, whose dialogs follow, and for quit, which ends the
// page anyway. A failed show-all is left quiet.
const IN_PAGE_EFFECTS: Readonly<Record<MenuAction, ActionEffect>> = {
  screenshot: { closes: true, showsFailure: true },
  "toggle-components": { closes: false, showsFailure: false },
  "toggle-launcher": { closes: true, showsFailure: true },
  settings: { closes: true, showsFailure: true },
  "storage-change": { closes: false, showsFailure: true },
  "storage-default": { closes: false, showsFailure: true },
  "storage-reveal": { closes: false, showsFailure: true },
  quit: { closes: false, showsFailure: true },
};

// The native menu has closed by the time its result arrives.
const NATIVE_EFFECT: ActionEffect = { closes: true, showsFailure: true };

export function actionEffect(action: MenuAction, from: "native" | "page"): ActionEffect {
  return from === "native" ? NATIVE_EFFECT : IN_PAGE_EFFECTS[action];
}
