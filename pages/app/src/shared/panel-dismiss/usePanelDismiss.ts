// Closing a temporary panel (a list or detail window) when the user clicks
// anywhere outside it. The native side sends `panel-outside-click` to the
// panel's own window; the page turns it into the window event
// `nimbrett-panel-outside` and runs its dismissal action.
import { useEffect, useRef } from "react";
import { currentLabel, invoke, isInShell, listen } from "../shell/client";

declare global {
  interface Window {
    // The page's one registration, pending or done.
    __nimbrettPanelDismiss?: Promise<void>;
  }
}

export const PANEL_OUTSIDE_EVENT = "nimbrett-panel-outside";

const PANEL_LABELS = new Set(["todo-list", "note-list", "project-list", "task-detail-active"]);

export function isPanelLabel(label: string): boolean {
  return PANEL_LABELS.has(label) || label.startsWith("vael-detail-");
}

function registerOnce(): void {
  if (window.__nimbrettPanelDismiss) return;
  const registration = (async () => {
    const stop = await listen<null>("panel-outside-click", () => {
      window.dispatchEvent(new Event(PANEL_OUTSIDE_EVENT));
    });
    try {
      await invoke<null>("register_panel_dismiss");
    } catch (error) {
      stop();
      throw error;
    }
  })();
  window.__nimbrettPanelDismiss = registration;
  registration.catch((error: unknown) => {
    if (window.__nimbrettPanelDismiss === registration) delete window.__nimbrettPanelDismiss;
    console.error("外部点击关闭未就绪", error);
  });
}

// Something modal in the page must be answered first: an outside click does
// not close the panel behind an open dialog.
function showsModal(): boolean {
  return [...document.querySelectorAll("dialog[open], [aria-modal='true']")].some(
    (element) => !element.closest("[inert]"),
  );
}

export function usePanelDismiss(dismiss: () => unknown): void {
  const action = useRef(dismiss);
  action.current = dismiss;

  useEffect(() => {
    if (isInShell() && !isPanelLabel(currentLabel())) return;
    let running = false;
    const onOutside = async () => {
      const root = document.querySelector("#root > *");
      if (running || (root ?? document.body).closest("[inert]")) return;
      if (showsModal()) return;
      running = true;
      try {
        await action.current();
      } catch (error) {
        console.error("面板关闭未完成", error);
      } finally {
        running = false;
      }
    };
    window.addEventListener(PANEL_OUTSIDE_EVENT, onOutside);
    if (isInShell()) registerOnce();
    return () => window.removeEventListener(PANEL_OUTSIDE_EVENT, onOutside);
  }, []);
}
