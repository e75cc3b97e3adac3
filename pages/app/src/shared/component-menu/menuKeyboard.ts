// Keyboard and pointer habits of the component menus: which kind of input
// was last used (focus outlines show only for the keyboard) and moving the
// focus among a menu's enabled items.
import { useEffect } from "react";

const KEYBOARD_KEYS = new Set(["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "Enter", " "]);

// Keeps `data-fesk-menu-input` on the root element at "pointer" or
// "keyboard" while mounted.
export function useMenuInputKind(): void {
  useEffect(() => {
    const root = document.documentElement;
    const set = (kind: string) => root.setAttribute("data-fesk-menu-input", kind);
    const onPointer = () => set("pointer");
    const onKey = (event: KeyboardEvent) => {
      if (KEYBOARD_KEYS.has(event.key)) set("keyboard");
    };
    set("pointer");
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);
}

// The item ArrowDown, ArrowUp, Home or End moves to among `items`, wrapping
// at both ends; null for any other key or when there is nothing to move to.
export function nextItem(items: readonly HTMLElement[], current: Element | null, key: string): HTMLElement | null {
  if (items.length === 0) return null;
  const at = items.findIndex((item) => item === current);
  switch (key) {
    case "Home":
      return items[0];
    case "End":
      return items[items.length - 1];
    case "ArrowDown":
      return items[(at + 1) % items.length];
    case "ArrowUp":
      return items[at <= 0 ? items.length - 1 : at - 1];
    default:
      return null;
  }
}

// Moves the focus on a cycling key; true when the key was one.
export function cycleFocus(items: readonly HTMLElement[], key: string): boolean {
  const next = nextItem(items, document.activeElement, key);
  if (!next) return false;
  next.focus();
  return true;
}

// The enabled buttons that are direct children of a menu list: nested
// sections (the data-location box) are not in the cycle.
export function ownItems(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(":scope > button:not(:disabled)")];
}
