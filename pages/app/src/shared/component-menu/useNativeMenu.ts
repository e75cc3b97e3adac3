// The native menu window for the point the widget set inside the shell: each
// new point asks for it under a fresh token, and a new point, clearing it or
// leaving the page withdraws that menu. Where the native menu cannot serve,
// `nativeActive` turns false and the page draws its own.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke, isInShell } from "../shell/client";
import { MENU_UNAVAILABLE } from "./ComponentActionsMenu";
import { nativeMenuRequest, nativeOutcome, type MenuPoint, type NativeOutcome } from "./menuOwnerState";
import type { ComponentMenuOwnerOptions } from "./useComponentMenuOwner";

export function useNativeMenu(
  point: MenuPoint | null,
  latest: RefObject<ComponentMenuOwnerOptions>,
  onOutcome: (outcome: NativeOutcome) => void,
) {
  const [nativeActive, setNativeActive] = useState(isInShell);
  const pending = useRef<string | null>(null);

  useEffect(() => {
    if (!point || !isInShell()) return;
    const token = crypto.randomUUID();
    pending.current = token;
    setNativeActive(true);
    const { component, captureShortcut } = latest.current;
    const fallBack = () => {
      if (pending.current !== token) return false;
      pending.current = null;
      setNativeActive(false);
      return true;
    };
    invoke<boolean>("open_component_context_menu", nativeMenuRequest(token, point, component, captureShortcut)).then(
      (opened) => {
        if (opened !== true) fallBack();
      },
      () => {
        if (fallBack()) latest.current.showError(MENU_UNAVAILABLE);
      },
    );
    return () => {
      if (pending.current === token) pending.current = null;
      invoke("finish_component_menu", { token }).catch(() => {});
    };
  }, [latest, point]);

  // The action the menu window chose, for the menu this page still waits for.
  useEffect(
    () =>
      onNativeEvent<unknown>("component-menu-result", (result) => {
        const outcome = nativeOutcome(result, pending.current);
        if (!outcome) return;
        pending.current = null;
        onOutcome(outcome);
      }),
    [onOutcome],
  );

  const nativePending = useCallback(() => pending.current !== null, []);
  return { nativeActive, nativePending };
}
