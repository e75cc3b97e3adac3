// The global shortcut bindings as the launcher shows them: read once, then
// kept current by every change the native side announces.
import { useEffect, useState } from "react";
import { listenNative } from "../../shared/motion/motion";
import { launcherPageApi, type ShortcutBinding } from "./api";

const KEY_NAMES: Record<string, string> = {
  control: "Ctrl",
  ctrl: "Ctrl",
  super: "Win",
  meta: "Win",
  command: "Win",
  alt: "Alt",
  shift: "Shift",
  space: "空格",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
};

// "control+KeyA" reads "Ctrl+A".
export function formatShortcut(shortcut: string): string {
  return shortcut
    .split("+")
    .map((part) => KEY_NAMES[part.toLowerCase()] ?? part.replace(/^(Key|Digit)/, ""))
    .join("+");
}

export function useShortcutBindings(): readonly ShortcutBinding[] {
  const [bindings, setBindings] = useState<readonly ShortcutBinding[]>([]);
  useEffect(() => {
    let changed = false;
    const stop = listenNative<ShortcutBinding[]>("shortcuts-changed", (next) => {
      changed = true;
      setBindings(Array.isArray(next) ? next : []);
    });
    // An answer that arrives after a change would bring back the old list;
    // a failed read leaves the list empty, as if no shortcut were set.
    launcherPageApi.shortcuts().then(
      (list) => changed || setBindings(Array.isArray(list) ? list : []),
      () => {},
    );
    return stop;
  }, []);
  return bindings;
}

export function captureBinding(bindings: readonly ShortcutBinding[]): ShortcutBinding | undefined {
  return bindings.find((binding) => binding.action === "capture");
}
