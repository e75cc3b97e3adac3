// The global shortcut bindings as pages show them: the list kept current,
// and a shortcut's display text.
import { useEffect, useState } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke } from "../shell/client";

export interface ShortcutBinding {
  action: string;
  label: string;
  shortcut: string; // "Control+A"; empty when none is set
  enabled: boolean;
  registered: boolean;
  error?: string | null;
}

const isMac = () => /mac/i.test(navigator.platform);

const MODIFIERS: Record<string, [mac: string, other: string]> = {
  control: ["⌃", "Ctrl"],
  ctrl: ["⌃", "Ctrl"],
  super: ["⌘", "Win"],
  meta: ["⌘", "Win"],
  command: ["⌘", "Win"],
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

// "Control+Shift+KeyS" → "Ctrl+Shift+S" ("⌃⇧S" on a Mac).
export function formatShortcut(shortcut: string): string {
  const mac = isMac();
  const parts = shortcut
    .split("+")
    .filter((part) => part !== "")
    .map((part) => {
      const name = part.toLowerCase();
      const modifier = MODIFIERS[name];
      if (modifier) return mac ? modifier[0] : modifier[1];
      return KEYS[name] ?? part.replace(/^(Key|Digit)/, "");
    });
  return parts.join(mac ? "" : "+");
}

// The display text of the screenshot shortcut while it is enabled and
// registered, else empty. The list is read once and replaced by every
// `shortcuts-changed`; a failed read leaves it empty.
export function useCaptureShortcut(): string {
  const [bindings, setBindings] = useState<ShortcutBinding[]>([]);
  useEffect(() => {
    let alive = true;
    let heard = false;
    const stop = onNativeEvent<unknown>("shortcuts-changed", (list) => {
      if (!Array.isArray(list)) return;
      heard = true;
      setBindings(list);
    });
    invoke<ShortcutBinding[]>("get_shortcuts").then(
      (list) => {
        if (alive && !heard) setBindings(Array.isArray(list) ? list : []);
      },
      () => {},
    );
    return () => {
      alive = false;
      stop();
    };
  }, []);
  const capture = bindings.find((binding) => binding?.action === "capture");
  return capture?.enabled === true && capture.registered === true && typeof capture.shortcut === "string"
    ? formatShortcut(capture.shortcut)
    : "";
}
