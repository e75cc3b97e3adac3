// What the owner's props do to a live editor: whether it is editable, a
// document reloaded from outside, and the first focus.
import { useEffect, type RefObject } from "react";
import type { Editor } from "@tiptap/react";
import { outsideContent } from "./fieldState";
import type { RichTextFieldProps } from "./RichTextField";

export function useFieldContent(
  editor: Editor,
  latest: RefObject<RichTextFieldProps>,
  parts: { root: RefObject<HTMLDivElement | null>; toolbar: RefObject<HTMLDivElement | null> },
) {
  const { text, document: given, disabled = false, autoFocus = false } = latest.current;
  const { root, toolbar } = parts;

  useEffect(() => editor.setEditable(!disabled, false), [editor, disabled]);

  // A change from outside (a reload) replaces the content only while the user
  // is not editing here.
  useEffect(() => {
    const active = document.activeElement;
    if (editor.isFocused || root.current?.contains(active) || toolbar.current?.contains(active)) return;
    const wanted = outsideContent(editor.getJSON(), text, given);
    if (wanted) editor.commands.setContent(wanted, { emitUpdate: false });
  }, [editor, text, given, root, toolbar]);

  useEffect(() => {
    if (!autoFocus) return;
    const frame = requestAnimationFrame(() => {
      if (!editor.isFocused) editor.commands.focus(latest.current.selectAll ? "all" : "end");
    });
    return () => cancelAnimationFrame(frame);
  }, [editor, autoFocus, latest]);
}
