// The launcher's start: its settings, the native events that show, hide and
// restyle it, and the welcome on a fresh store; and the auto-hide timer they
// drive.
import { useCallback, useEffect, useRef } from "react";
import { launcherApi, type AppearancePreview } from "../../shared/launcher/launcherApi";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { listenNative } from "../../shared/motion/motion";
import { isInShell } from "../../shared/shell/client";
import { launcherPageApi } from "./api";
import { type LauncherAction, type LauncherState, mayHideNow, mayStartHide } from "./launcherState";
import { failureText } from "../../shared/shell/failureText";

export interface LauncherStore {
  // The state as the last action left it, for timers and native events.
  read: () => LauncherState;
  dispatch: (action: LauncherAction) => void;
}

export interface AutoHide {
  scheduleHide: () => void;
  cancelHide: () => void;
}

export function useAutoHide({ read, dispatch }: LauncherStore): AutoHide {
  // The running timer's handle: no state the page shows, only whether a
  // timer runs, which no one but this timer asks.
  const timer = useRef(0);
  const cancelHide = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = 0;
  }, []);
  const scheduleHide = useCallback(() => {
    if (timer.current !== 0 || !mayStartHide(read(), document.hasFocus())) return;
    timer.current = window.setTimeout(() => {
      timer.current = 0;
      if (mayHideNow(read())) dispatch({ type: "hide" });
    }, read().saved.hideDelay);
  }, []);
  useEffect(() => cancelHide, []);
  return { scheduleHide, cancelHide };
}

export interface LauncherEvents extends LauncherStore, AutoHide {
  openFan: () => void;
  closeMenu: () => void;
  showWelcome: () => void;
  resetScroll: () => void;
}

export function useLauncherEvents(e: LauncherEvents) {
  useEffect(() => {
    const { dispatch, openFan, closeMenu, showWelcome, scheduleHide, cancelHide } = e;
    let alive = true;
    launcherApi.settings().then(
      (saved) => {
        if (!alive) return;
        dispatch({ type: "settingsRead", saved });
        if (new URLSearchParams(window.location.search).get("expanded") === "1") openFan();
      },
      (failure: unknown) => alive && dispatch({ type: "error", text: failureText(failure) }),
    );
    const stops = [listenNative("welcome-reopen", showWelcome)];
    if (isInShell()) {
      stops.push(
        listenNative<{ open?: boolean }>("floating-detail-state", (payload) => {
          const open = payload?.open === true;
          dispatch({ type: "detail", open });
          if (open) cancelHide();
          else scheduleHide();
        }),
        listenNative<LauncherSettings>("launcher-settings-changed", (saved) => {
          dispatch({ type: "settingsChanged", saved });
        }),
        listenNative<AppearancePreview>("launcher-appearance-preview", (preview) => {
          dispatch({ type: "preview", preview });
        }),
        listenNative<{ expanded?: boolean }>("launcher-reveal", (payload) => {
          closeMenu();
          if (payload?.expanded) {
            openFan();
            return;
          }
          dispatch({ type: "closeFan" });
          dispatch({ type: "reveal" });
          cancelHide();
          scheduleHide();
        }),
        listenNative("launcher-hidden", () => {
          closeMenu();
          dispatch({ type: "hide" });
          e.resetScroll();
          cancelHide();
        }),
      );
    }
    launcherPageApi.preferences().then(
      (preferences) => alive && !preferences.onboardingComplete && showWelcome(),
      // The welcome waits for the next start or for a reopen.
      () => {},
    );
    return () => {
      alive = false;
      for (const stop of stops) stop();
      cancelHide();
    };
    // Set up once; everything it calls is stable and reads the state as it
    // is now.
  }, []);
}
