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

  // A page whose window is not shown yet draws no frames, and its window
  // shows only once its field has the focus: there the focus comes at once.
  useEffect(() => {
    if (!autoFocus) return;
    const take = () => {
      if (!editor.isFocused) editor.commands.focus(latest.current.selectAll ? "all" : "end");
    };
    if (document.visibilityState === "hidden" && editor.view.dom?.isConnected) {
      // The editor's own focus waits for a frame too.
      take();
      editor.view.focus();
      return;
    }
    const frame = requestAnimationFrame(take);
    return () => cancelAnimationFrame(frame);
  }, [editor, autoFocus, latest]);
}
