// The editor of one rich-text field: its schema, its accessible attributes,
// and the keys it hands to the field's owner.
import { useRef, type RefObject } from "react";
import { useEditor, type Editor } from "@tiptap/react";
import { documentFromText, type RichNode } from "./document";
import { richTextExtensions } from "./extensions";
import { fieldKey, rememberedRange, tabReachesTrigger, type Composition, type TextRange } from "./fieldState";
import type { RichTextFieldProps } from "./RichTextField";
import type { ScopeValue } from "./RichTextScope";

// The plain text the store keeps beside the document: paragraphs and hard
// breaks both end a line.
export function plainTextOf(editor: Editor): string {
  return editor.getText({ blockSeparator: "\n" });
}

// Brings the page selection into the editor when it lies inside it, and
// answers the editor's selection.
export function takeSelection(editor: Editor): TextRange {
  const view = editor.view;
  const page = window.getSelection();
  if (page && page.rangeCount > 0 && view.dom.contains(page.anchorNode) && view.dom.contains(page.focusNode)) {
    const anchor = view.posAtDOM(page.anchorNode!, page.anchorOffset);
    const head = view.posAtDOM(page.focusNode!, page.focusOffset);
    editor.commands.setTextSelection({ from: Math.min(anchor, head), to: Math.max(anchor, head) });
  }
  const { from, to } = editor.state.selection;
  return { from, to };
}

export interface FieldEvents {
  focused(): void;
  // A selection made in the focused editor, null for a bare caret.
  selected(range: TextRange | null): void;
}

export function useFieldEditor(
  latest: RefObject<RichTextFieldProps>,
  scope: ScopeValue | null,
  events: FieldEvents,
): Editor {
  const { text, document: given, disabled = false, compact = false } = latest.current;
  const composition = useRef<Composition>({ composing: false, endedAt: -Infinity });

  const editor = useEditor({
    extensions: richTextExtensions,
    content: given ?? documentFromText(text),
    editable: !disabled,
    editorProps: {
      attributes: (state) => ({
        role: "textbox",
        "aria-label": latest.current.label,
        "aria-multiline": compact ? "false" : "true",
        "data-placeholder": latest.current.placeholder ?? "",
        "data-empty": state.doc.textContent === "" ? "true" : "false",
      }),
      handleDOMEvents: {
        compositionstart: () => {
          composition.current.composing = true;
          return false;
        },
        compositionend: () => {
          composition.current = { composing: false, endedAt: performance.now() };
          return false;
        },
      },
      handleKeyDown: (_view, event) => {
        const { onSubmit, onCancel } = latest.current;
        const owner = { submits: Boolean(onSubmit), cancels: Boolean(onCancel) };
        switch (fieldKey(event, composition.current, performance.now(), owner)) {
          case "tab": {
            const range = takeSelection(editor);
            const trigger = scope?.trigger.current;
            if (!trigger || !tabReachesTrigger(range, event.shiftKey)) return false;
            trigger.focus();
            return true;
          }
          case "submit":
            onSubmit!();
            return true;
          case "cancel":
            onCancel!();
            return true;
          default:
            return false;
        }
      },
    },
    onUpdate: ({ editor }) => latest.current.onChange?.(plainTextOf(editor), editor.getJSON() as RichNode),
    onSelectionUpdate: ({ editor }) => {
      if (!editor.isFocused) return;
      const { from, to } = editor.state.selection;
      events.selected(rememberedRange({ from, to }));
    },
    onFocus: events.focused,
  });
  return editor;
}
