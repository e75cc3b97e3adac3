// The decisions of a rich-text field that need no page: which keys are the
// field's rather than the editor's or the input method's, when Tab moves on to
// the format trigger, which selection the toolbar keeps, and when a document
// from outside replaces what the field shows.
import { documentFromText, type RichNode } from "./document";

export interface TextRange {
  from: number;
  to: number;
}

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  isComposing: boolean;
  keyCode: number;
}

// Where the input method is: composing now, or when it last finished.
export interface Composition {
  composing: boolean;
  endedAt: number;
}

// An input method may still be finishing its composition when its last
// keys arrive.
const AFTER_COMPOSITION_MS = 30;

export type FieldKey = "tab" | "submit" | "cancel" | null;

// What a key press does in the field, or null to leave it to the editor.
// Shift+Enter and Mod+Enter stay the editor's: a hard break.
export function fieldKey(
  press: KeyPress,
  composition: Composition,
  now: number,
  owner: { submits: boolean; cancels: boolean },
): FieldKey {
  const inputMethod =
    press.isComposing || press.keyCode === 229 || composition.composing || now - composition.endedAt < AFTER_COMPOSITION_MS;
  if (inputMethod) return null;
  if (press.key === "Tab") return "tab";
  if (press.key === "Enter" && !press.shiftKey && !press.metaKey && !press.ctrlKey && owner.submits) return "submit";
  if (press.key === "Escape" && owner.cancels) return "cancel";
  return null;
}

// Tab with text selected goes on to the format trigger; otherwise focus
// moves on as usual.
export const tabReachesTrigger = (range: TextRange, shiftKey: boolean) => range.from !== range.to && !shiftKey;

// The selection the toolbar works on: none for a bare caret.
export const rememberedRange = (range: TextRange): TextRange | null => (range.from === range.to ? null : range);

// The document a change from outside brings, or null when the field already
// shows it. The stored document wins over the plain text.
export function outsideContent(shown: RichNode, text: string, given: RichNode | null | undefined): RichNode | null {
  const wanted = given ?? documentFromText(text);
  return JSON.stringify(shown) === JSON.stringify(wanted) ? null : wanted;
}
