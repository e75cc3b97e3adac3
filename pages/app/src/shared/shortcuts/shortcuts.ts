// The global shortcut bindings as pages show them: the list kept current,
// and a shortcut's display text.
import { useEffect, useState } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke } from "../shell/client";

export interface ShortcutBinding {
  action: string;
  label: string;
  shortcut: string; // "control+KeyA"; empty when none is set
  enabled: boolean;
  registered: boolean;
  error?: string | null;
}

export const isMac = () => /mac/i.test(navigator.platform);

const MODIFIERS: Record<string, [mac: string, other: string]> = {
  control: ["⌃", "Ctrl"],
  ctrl: ["⌃", "Ctrl"],
  super: ["⌘", "Super"],
  meta: ["⌘", "Super"],
  command: ["⌘", "Super"],
  alt: ["⌥", "Alt"],
  shift: ["⇧", "Shift"],
};

const KEYS: Record<string, string> = {
  space: "空格",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
};

// "shift+control+KeyS" → "Shift+Ctrl+S" ("⇧⌃S" on a Mac), in the order of
// the text.
export function formatShortcut(shortcut: string): string {
  if (shortcut === "") return "";
  const mac = isMac();
  return shortcut
    .split("+")
    .map((part) => {
      const name = part.toLowerCase();
      const modifier = MODIFIERS[name];
      if (modifier) return mac ? modifier[0] : modifier[1];
      return KEYS[name] ?? part.replace(/^(key|digit)/i, "");
    })
    .join(mac ? "" : "+");
}

// The four bindings in native order, empty until the first answer. Every
// `shortcuts-changed` replaces the list; a failed read leaves it empty, and
// a read that answers after an event would bring back the old list, so it
// is dropped then.
export function useShortcutBindings(): readonly ShortcutBinding[] {
  const [bindings, setBindings] = useState<readonly ShortcutBinding[]>([]);
  useEffect(() => {
    let alive = true;
    let heard = false;
    const stop = onNativeEvent<unknown>("shortcuts-changed", (list) => {
      if (!alive || !Array.isArray(list)) return;
      heard = true;
      setBindings(list);
    });
    invoke<ShortcutBinding[]>("get_shortcuts").then(
      (list) => {
        if (alive && !heard && Array.isArray(list)) setBindings(list);
      },
      () => {},
    );
    return () => {
      alive = false;
      stop();
    };
  }, []);
  return bindings;
}

// The display text of the screenshot shortcut while it is enabled and
// registered, else empty.
export function captureShortcutText(bindings: readonly ShortcutBinding[]): string {
  const capture = bindings.find((binding) => binding?.action === "capture");
  return capture?.enabled === true && capture.registered === true && typeof capture.shortcut === "string"
    ? formatShortcut(capture.shortcut)
    : "";
}

export function useCaptureShortcut(): string {
  return captureShortcutText(useShortcutBindings());
}
