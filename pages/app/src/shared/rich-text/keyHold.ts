// Keys typed while the field they are meant for is on its way: after Enter
// in a title, say, the title saves and the next field takes the focus a
// moment later. While a hold is on, typed characters, Enter and Backspace
// are kept instead of reaching whatever has the focus meanwhile; once the
// last hold ends they go, in order, to the field that has the focus then.
// An Enter that starts a new hold (the next field submits too) leaves the
// keys after it for the field after that.

import { invoke, isInShell } from "../shell/client";

type HeldKey = { key: string; shiftKey: boolean };

const HOLD_LIMIT_MS = 2000;

const held: HeldKey[] = [];
let holds = 0;

const typedCharacter = (event: KeyboardEvent) =>
  [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;

function keep(event: KeyboardEvent) {
  if (event.isComposing || event.keyCode === 229) return;
  if (!typedCharacter(event) && event.key !== "Enter" && event.key !== "Backspace") return;
  event.preventDefault();
  event.stopImmediatePropagation();
  held.push({ key: event.key, shiftKey: event.shiftKey });
}

function takesText(element: Element | null): element is HTMLElement {
  if (!(element instanceof HTMLElement)) return false;
  if (element.isContentEditable) return true;
  return (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) && !element.disabled;
}

function handOver() {
  while (held.length > 0 && holds === 0) {
    const target = document.activeElement;
    // Nothing that takes text has the focus: the keys have nowhere to go.
    if (!takesText(target)) {
      held.length = 0;
      return;
    }
    const { key, shiftKey } = held.shift()!;
    if (key === "Backspace") document.execCommand("delete");
    else if (key === "Enter")
      target.dispatchEvent(new KeyboardEvent("keydown", { key, code: "Enter", shiftKey, bubbles: true, cancelable: true }));
    else document.execCommand("insertText", false, key);
  }
}

// Starts holding; the answer ends this hold (at the latest after a while,
// should the field never come).
export function holdKeys(): () => void {
  if (holds++ === 0) window.addEventListener("keydown", keep, true);
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    clearTimeout(limit);
    if (--holds > 0) return;
    window.removeEventListener("keydown", keep, true);
    handOver();
  };
  const limit = setTimeout(end, HOLD_LIMIT_MS);
  return end;
}

// Ends `end`'s hold once a field that takes text has the focus (now or at
// its next focus), so that the keys reach it and not the one before.
export function endHoldAtFieldFocus(end: () => void) {
  if (takesText(document.activeElement)) {
    end();
    return;
  }
  const focused = (event: FocusEvent) => {
    if (!takesText(event.target as Element)) return;
    document.removeEventListener("focusin", focused, true);
    // After the field's own focus handling has put its caret.
    queueMicrotask(end);
  };
  document.addEventListener("focusin", focused, true);
  setTimeout(() => document.removeEventListener("focusin", focused, true), HOLD_LIMIT_MS);
}

// The shell's command for a request for a new window, as it concerns the
// keys typed after it.
export const NEW_WINDOW_KEYS_COMMAND = "new_window_keys";

type PassedKey = { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean };

// The page's word to the shell on the keys for a new window.
export const tellShellOfKeys = (payload: object) => {
  if (isInShell()) invoke("new_window_keys", payload).catch(() => {});
};

export interface NewWindowKeys {
  // Asks the shell to hold the keys typed in our windows for the new
  // window; the keys kept back so far, and from now on, go to it.
  ask(): void;
  // Ends the hold here; `failed`: the request came to nothing, and the
  // shell gives back what it held.
  end(failed?: boolean): void;
  // Ends it once no key has come for a moment: the keys typed before the
  // shell's hold began may still be on their way to this page (its view
  // passes them on one at a time, slowly while the page is busy).
  endWhenQuiet(): void;
}

const QUIET_MS = 120;
const QUIET_LIMIT_MS = 900;

// Keys typed right after the user asked for a new window, before the shell
// has heard of the request, still reach this page: they are kept from it
// (an Enter would press the button again) and passed on to the shell, which
// gives them to the new window ahead of the keys it held itself. Call it as
// the request goes out, and ask once the shell is to hold the keys (a menu
// asks after its own request has closed it).
export function holdKeysForNewWindow(): NewWindowKeys {
  let asked = false;
  let batch: PassedKey[] = [];
  const pass = () => {
    if (!asked || batch.length === 0) return;
    const keys = batch;
    batch = [];
    tellShellOfKeys({ keys });
  };
  let lastKey = performance.now();
  const keepBack = (event: KeyboardEvent) => {
    lastKey = performance.now();
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.type !== "keydown") return;
    // Keys read in one go go to the shell in one message.
    if (batch.length === 0) queueMicrotask(pass);
    const { key, shiftKey, ctrlKey, altKey } = event;
    batch.push({ key, shiftKey, ctrlKey, altKey });
  };
  const types = ["keydown", "keypress", "keyup"] as const;
  for (const type of types) window.addEventListener(type, keepBack, true);
  let ended = false;
  const end = (failed = false) => {
    if (ended) return;
    ended = true;
    for (const type of types) window.removeEventListener(type, keepBack, true);
    pass();
    if (asked) tellShellOfKeys(failed ? { ended: true, failed: true } : { ended: true });
  };
  return {
    ask() {
      if (asked || ended) return;
      asked = true;
      tellShellOfKeys({ requested: true });
      pass();
    },
    end,
    endWhenQuiet() {
      const since = performance.now();
      const check = () => {
        const now = performance.now();
        if (now - lastKey >= QUIET_MS || now - since >= QUIET_LIMIT_MS) end();
        else setTimeout(check, QUIET_MS);
      };
      setTimeout(check, QUIET_MS);
    },
  };
}

// Runs `request`, a creation whose window takes the keyboard, with the keys
// typed meanwhile passed on to that window.
export async function forNewWindow<T>(request: () => Promise<T>): Promise<T> {
  const hold = holdKeysForNewWindow();
  hold.ask();
  try {
    const answer = await request();
    hold.end();
    return answer;
  } catch (error) {
    hold.end(true);
    throw error;
  }
}
