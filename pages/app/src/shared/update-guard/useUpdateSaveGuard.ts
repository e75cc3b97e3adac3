// Before an update installs, every widget page is asked to save what it
// holds. The guard locks the page against input, runs the page's save
// routine and answers whether everything is stored; the page stays locked
// until the update is paused or the application restarts.
import { useEffect, useRef } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke, isInShell } from "../shell/client";

export const UPDATE_PREPARE_EVENT = "app-update-prepare";
export const UPDATE_RESUME_EVENT = "app-update-resume";

// A failure as the update's message shows it: a thrown error as its usual
// "Error: message" form, and a thrown text in that same form.
export function guardFailureText(failure: unknown): string {
  return failure instanceof Error ? String(failure) : `Error: ${String(failure)}`;
}

const reply = (ticket: string, error: string | null) => invoke<null>("app_update_guard_reply", { ticket, error });

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// `flush` completes once everything of the page is saved, or fails with the
// text that tells the user what is not.
export function useUpdateSaveGuard(flush: () => Promise<void>): void {
  const latest = useRef(flush);
  latest.current = flush;

  useEffect(() => {
    if (!isInShell()) return;
    const root = document.documentElement;
    let mounted = true;
    let ticket = "";
    let inertBefore = false;

    const release = () => {
      if (!ticket) return;
      root.toggleAttribute("inert", inertBefore);
      ticket = "";
    };

    const prepare = async (payload: unknown) => {
      if (!mounted || typeof payload !== "string" || !payload || payload === ticket) return;
      // A newer request while one is held keeps the setting from before the first.
      if (!ticket) inertBefore = root.hasAttribute("inert");
      ticket = payload;
      const held = () => mounted && ticket === payload;
      const focused = document.activeElement;
      if (focused instanceof HTMLElement) focused.blur();
      root.setAttribute("inert", "");
      await nextTask();
      try {
        if (!held()) return;
        await latest.current();
        if (held()) await reply(payload, null);
      } catch (failure) {
        if (held()) await reply(payload, guardFailureText(failure)).catch(() => {});
      }
    };

    const stopPrepare = onNativeEvent<unknown>(UPDATE_PREPARE_EVENT, (payload) => void prepare(payload));
    const stopResume = onNativeEvent<unknown>(UPDATE_RESUME_EVENT, release);
    return () => {
      mounted = false;
      release();
      stopPrepare();
      stopResume();
    };
  }, []);
}
