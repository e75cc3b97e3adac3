// Before the application ends, the native side asks every widget to save
// what it holds (`app-exit-save` with a ticket) and waits for the answers.
// Keys typed just before the quit may still be on their way to the page, so
// the save waits until the typing has been quiet for a moment.
import { useEffect, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import { currentLabel, emit } from "../../shared/shell/client";

export const EXIT_SAVE_EVENT = "app-exit-save";
export const EXIT_SAVED_EVENT = "app-exit-saved";

const QUIET_MS = 120;
const QUIET_LIMIT_MS = 1000;

// Resolves once no key has reached the page for QUIET_MS, or after QUIET_LIMIT_MS.
function typingQuiet(): Promise<void> {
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

export function useExitSave(save: () => Promise<void>) {
  const latest = useRef(save);
  latest.current = save;
  useEffect(
    () =>
      onNativeEvent<unknown>(EXIT_SAVE_EVENT, (ticket) => {
        if (typeof ticket !== "string" || !ticket) return;
        // Answered whatever the save's outcome: the exit waits for the answer,
        // not for a success.
        void typingQuiet()
          .then(() => latest.current())
          .catch(() => {})
          .then(() => emit(EXIT_SAVED_EVENT, { ticket, label: currentLabel() }))
          .catch(() => {});
      }),
    [],
  );
}
