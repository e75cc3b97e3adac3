// Outside-click dismissal for panel pages (the list windows, the floating
// details, the task detail). The native side reports a press outside the
// front-most panel as `panel-outside-click`; the page re-raises it as the
// window event `nimbrett-panel-outside` and runs its own dismissal, unless
// something inside the page has to go first: an interceptor (a preview over
// the panel) or an open modal.
import { useEffect, useRef } from "react";
import { currentLabel, invoke, isInShell, listen } from "../shell/client";

export const PANEL_OUTSIDE_EVENT = "nimbrett-panel-outside";
const NATIVE_EVENT = "panel-outside-click";

declare global {
  interface Window {
    // The page's one registration, pending or done.
    __nimbrettPanelDismiss?: Promise<void>;
  }
}

type Action = () => void | Promise<void>;

// The same labels the native side accepts.
export function isPanelLabel(label: string): boolean {
  return (
    label.startsWith("vael-detail-") ||
    label === "todo-list" ||
    label === "note-list" ||
    label === "project-list" ||
    label === "task-detail-active"
  );
}

// Page-wide, most recent last.
const interceptors: { readonly current: Action }[] = [];

function registerOnce(): void {
  if (window.__nimbrettPanelDismiss) return;
  let stop: (() => void) | undefined;
  const registration = (async () => {
    stop = await listen<null>(NATIVE_EVENT, () => {
      window.dispatchEvent(new Event(PANEL_OUTSIDE_EVENT));
    });
    await invoke<null>("register_panel_dismiss");
  })();
  window.__nimbrettPanelDismiss = registration;
  registration.catch((error: unknown) => {
    stop?.();
    // A later mount tries again.
    if (window.__nimbrettPanelDismiss === registration) delete window.__nimbrettPanelDismiss;
    console.error("外部点击关闭未就绪", error);
  });
}

function isInert(element: Element | null): boolean {
  return element?.hasAttribute("inert") ?? false;
}

function showsModal(): boolean {
  const modals = document.querySelectorAll('dialog[open], [aria-modal="true"]');
  return [...modals].some((modal) => !modal.closest("[inert]"));
}

// Runs `dismiss` on every press outside this panel window. Inside the shell
// a window that is no panel gets nothing; outside it only the window event
// is listened to.
export function usePanelDismiss(dismiss: Action): void {
  const action = useRef(dismiss);
  action.current = dismiss;

  useEffect(() => {
    if (isInShell() && !isPanelLabel(currentLabel())) return;
    let running = false;
    const onOutside = async () => {
      if (running || isInert(document.documentElement) || isInert(document.body)) return;
      running = true;
      try {
        const interceptor = interceptors.at(-1);
        if (interceptor) await interceptor.current();
        else if (!showsModal()) await action.current();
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

// While mounted, an outside click runs `intercept` instead of the panel's
// dismissal (the most recently mounted interceptor only).
export function useOutsideClickInterceptor(intercept: Action): void {
  const action = useRef(intercept);
  action.current = intercept;

  useEffect(() => {
    interceptors.push(action);
    return () => {
      const at = interceptors.indexOf(action);
      if (at >= 0) interceptors.splice(at, 1);
    };
  }, []);
}
