// A view takes a press only once its page has taken the pointer's moves
// before it, which on a busy page (the launcher, the widget menu) can be a
// second after the keys typed after the click have come and gone. The shell keeps back the
// keys typed in the window after a press until the page says the press, and
// the click it made, have reached it, so that no key typed after a click
// reaches the page before the click does. Answers the undo.
import { tellShellOfKeys as tellShell } from "./keyHold";
import { isInShell } from "../shell/client";

export function reportPresses(): () => void {
  if (!isInShell()) return () => {};
  tellShell({ reportsPresses: true });
  // After the click the release makes, and a request that click starts.
  const seen = () => void setTimeout(() => tellShell({ pressSeen: true }), 0);
  const types = ["pointerup", "pointercancel"] as const;
  for (const type of types) window.addEventListener(type, seen, true);
  return () => {
    for (const type of types) window.removeEventListener(type, seen, true);
  };
}
