// Before the application ends, the native side asks every widget to save
// what it holds (`app-exit-save` with a ticket) and waits for the answers.
// Keys typed just before the quit may still be on their way to the page, so
// the save waits until the typing has been quiet for a moment. Each answer
// names what is still not stored, which the native side keeps as a draft:
// one before the save (`partial`), in case the save outlasts the exit's
// bound, and the final one after it. What is unstored is also told as it is
// typed: a signal that ends the page's process with the application's
// leaves no page to ask.
import { useEffect, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import { currentLabel, emit } from "../../shared/shell/client";

export const EXIT_SAVE_EVENT = "app-exit-save";
export const EXIT_SAVED_EVENT = "app-exit-saved";
export const UNSAVED_TEXT_EVENT = "app-unsaved-text";

const QUIET_MS = 120;
const QUIET_LIMIT_MS = 1000;

// Resolves once no key has reached the page for QUIET_MS, or after QUIET_LIMIT_MS.
export function typingQuiet(): Promise<void> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout>;
    const done = () => {
      clearTimeout(timer);
      clearTimeout(limit);
      window.removeEventListener("keydown", again, true);
      window.removeEventListener("input", again, true);
      resolve();
    };
    const again = () => {
      clearTimeout(timer);
      timer = setTimeout(done, QUIET_MS);
    };
    const limit = setTimeout(done, QUIET_LIMIT_MS);
    window.addEventListener("keydown", again, true);
    window.addEventListener("input", again, true);
    again();
  });
}

// Text the store does not hold yet: a note's body or a task's content.
export interface ExitDraft {
  kind: "note" | "task";
  id: string;
  text: string;
}

export function useExitSave(save: () => Promise<void>, unsaved: () => ExitDraft[]) {
  const latest = useRef({ save, unsaved });
  latest.current = { save, unsaved };
  useEffect(
    () =>
      onNativeEvent<unknown>(EXIT_SAVE_EVENT, (ticket) => {
        if (typeof ticket !== "string" || !ticket) return;
        const answer = (partial: boolean) =>
          emit(EXIT_SAVED_EVENT, { ticket, label: currentLabel(), partial, drafts: latest.current.unsaved() });
        // Answered whatever the save's outcome: the exit waits for the answer,
        // not for a success.
        void typingQuiet()
          .then(() => answer(true))
          .catch(() => {})
          .then(() => latest.current.save())
          .catch(() => {})
          .then(() => answer(false))
          .catch(() => {});
      }),
    [],
  );
  useEffect(() => {
    let pending: ReturnType<typeof setTimeout> | undefined;
    // After the key's own handlers and the edit it made.
    const typed = () => {
      if (pending !== undefined) return;
      pending = setTimeout(() => {
        pending = undefined;
        emit(UNSAVED_TEXT_EVENT, { label: currentLabel(), drafts: latest.current.unsaved() }).catch(() => {});
      }, 0);
    };
    window.addEventListener("keydown", typed, true);
    window.addEventListener("input", typed, true);
    return () => {
      clearTimeout(pending);
      window.removeEventListener("keydown", typed, true);
      window.removeEventListener("input", typed, true);
    };
  }, []);
}
