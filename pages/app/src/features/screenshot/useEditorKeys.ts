// The editor's keys: Escape cancels, Enter copies, Ctrl+Z undoes and
// Shift+Ctrl+Z redoes; while the project picker is open Tab keeps within it.
import { type RefObject, useEffect, useRef } from "react";

export const isTyping = (target: EventTarget | null) =>
  target instanceof HTMLElement && ["INPUT", "TEXTAREA", "SELECT", "BUTTON"].includes(target.tagName);

export interface EditorKeys {
  busy: boolean;
  pickerOpen: boolean;
  windowPending: RefObject<boolean>;
  cancel: () => Promise<void>;
  copy: () => void;
  undo: (again: boolean) => void;
}

export function useEditorKeys(k: EditorKeys) {
  const handlers = useRef({ onKey: (_: KeyboardEvent) => {} });
  handlers.current.onKey = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (k.busy && !k.windowPending.current) return;
      void k.cancel();
      return;
    }
    if (k.busy) return;
    if (k.pickerOpen) {
      if (event.key === "Tab") cycleFocus(event);
      return;
    }
    if (isTyping(event.target)) return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "z") {
      event.preventDefault();
      k.undo(event.shiftKey);
    } else if (event.key === "Enter") {
      event.preventDefault();
      k.copy();
    }
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handlers.current.onKey(event);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

// Moves focus to the next (or, with Shift, previous) enabled control of the
// picker, wrapping around.
function cycleFocus(event: KeyboardEvent) {
  const picker = document.querySelector<HTMLElement>(".screenshot-picker");
  if (!picker) return;
  const items = [
    ...picker.querySelectorAll<HTMLElement>("button:not(:disabled), select:not(:disabled), input:not(:disabled), [tabindex='0']"),
  ];
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
  items[next].focus();
}

