// The launcher's start: its settings, the native events that show, hide and
// restyle it, and the welcome on a fresh store; and the auto-hide timer they
// drive.
import { type RefObject, useCallback, useEffect } from "react";
import { launcherApi, type AppearancePreview } from "../../shared/launcher/launcherApi";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { listenNative } from "../../shared/motion/motion";
import { isInShell } from "../../shared/shell/client";
import { launcherPageApi } from "./api";
import { acceptsPreview, cancelHide, type Live, mayHideNow, mayStartHide } from "./launcherState";
import { failureText } from "../../shared/shell/failureText";

export function useAutoHide(live: RefObject<Live>, closeFan: () => void, setHidden: (hidden: boolean) => void) {
  return useCallback(() => {
    const state = live.current;
    if (!mayStartHide(state, document.hasFocus())) return;
    state.hideTimer = window.setTimeout(() => {
      state.hideTimer = 0;
      if (!mayHideNow(state)) return;
      closeFan();
      setHidden(true);
    }, state.saved.hideDelay);
  }, [closeFan]);
}

export interface LauncherEvents {
  live: RefObject<Live>;
  setSaved: (settings: LauncherSettings) => void;
  setPreview: (preview: AppearancePreview | null) => void;
  setHidden: (hidden: boolean) => void;
  setError: (text: string) => void;
  openFan: () => void;
  closeFan: () => void;
  closeMenu: () => void;
  showWelcome: () => void;
  scheduleHide: () => void;
  resetScroll: () => void;
}

export function useLauncherEvents(e: LauncherEvents) {
  useEffect(() => {
    const { live, setSaved, setHidden, setError, openFan, closeFan, closeMenu, showWelcome, scheduleHide } = e;
    let alive = true;
    launcherApi.settings().then(
      (answer) => {
        if (!alive) return;
        live.current.saved = answer;
        setSaved(answer);
        setHidden(answer.autoHide);
        if (new URLSearchParams(window.location.search).get("expanded") === "1") openFan();
      },
      (failure: unknown) => alive && setError(failureText(failure)),
    );
    const stops = [listenNative("welcome-reopen", showWelcome)];
    if (isInShell()) {
      stops.push(
        listenNative<{ open?: boolean }>("floating-detail-state", (payload) => {
          live.current.detailOpen = payload?.open === true;
          if (live.current.detailOpen) {
            cancelHide(live.current);
            setHidden(false);
          } else {
            scheduleHide();
          }
        }),
        listenNative<LauncherSettings>("launcher-settings-changed", (next) => {
          live.current.saved = next;
          setSaved(next);
          e.setPreview(null);
          if (!next.autoHide) setHidden(false);
        }),
        listenNative<AppearancePreview>("launcher-appearance-preview", (payload) => {
          if (!acceptsPreview(live.current.lastPreview, payload)) return;
          live.current.lastPreview = payload;
          e.setPreview(payload.appearance ? payload : null);
        }),
        listenNative<{ expanded?: boolean }>("launcher-reveal", (payload) => {
          closeMenu();
          if (payload?.expanded) {
            openFan();
            return;
          }
          closeFan();
          setHidden(false);
          cancelHide(live.current);
          scheduleHide();
        }),
        listenNative("launcher-hidden", () => {
          closeMenu();
          closeFan();
          setHidden(true);
          e.resetScroll();
          cancelHide(live.current);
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
      cancelHide(live.current);
    };
    // Set up once; everything it calls reads the live state.
  }, []);
}
