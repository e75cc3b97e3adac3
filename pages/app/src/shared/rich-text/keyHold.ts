// Keys typed while the field they are meant for is on its way: after Enter
// in a title, say, the title saves and the next field takes the focus a
// moment later. While a hold is on, typed characters, Enter and Backspace
// are kept instead of reaching whatever has the focus meanwhile; once the
// last hold ends they go, in order, to the field that has the focus then.
// An Enter that starts a new hold (the next field submits too) leaves the
// keys after it for the field after that.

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
