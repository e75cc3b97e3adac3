// A rich-text field: the editor, its keys, and its format toolbar. When a
// text is committed is the owner's business; the field reports every change
// and tells when focus has left it, its toolbar and the corner trigger.
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { createPortal } from "react-dom";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { useTransientSurface } from "../hooks/useTransientSurface";
import { documentFromText, type RichNode } from "./document";
import { richTextExtensions } from "./extensions";
import { useRichTextScope, type FieldController } from "./RichTextScope";
import { RichTextToolbar, type TextRange } from "./RichTextToolbar";
import "./richText.css";

export interface RichTextFieldHandle {
  focus(): void;
  selectAll(): void;
}

export interface RichTextFieldProps {
  text: string;
  document?: RichNode | null;
  disabled?: boolean;
  label: string;
  placeholder?: string;
  compact?: boolean;
  autoFocus?: boolean;
  selectAll?: boolean;
  onChange?(text: string, document: RichNode): void;
  onBlur?(): void;
  onSubmit?(): void;
  onCancel?(): void;
  ref?: Ref<RichTextFieldHandle>;
}

// An input method may still be finishing its composition when its last
// keys arrive.
const AFTER_COMPOSITION_MS = 30;

// The plain text the store keeps beside the document: paragraphs and hard
// breaks both end a line.
export function plainTextOf(editor: Editor): string {
  return editor.getText({ blockSeparator: "\n" });
}

// Brings the page selection into the editor when it lies inside it, and
// answers the editor's selection.
function takeSelection(editor: Editor): TextRange {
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

export function RichTextField(props: RichTextFieldProps) {
  const { text, document: given, disabled = false, compact = false, autoFocus = false, ref } = props;
  const latest = useRef(props);
  latest.current = props;
  const scope = useRichTextScope();
  const root = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const composing = useRef(false);
  const compositionEndedAt = useRef(-Infinity);
  const hasFocus = useRef(false);
  const [remembered, setRemembered] = useState<TextRange | null>(null);
  const [toolbarOpen, setToolbarOpen] = useTransientSurface<true>(() => editor.commands.focus());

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
          composing.current = true;
          return false;
        },
        compositionend: () => {
          composing.current = false;
          compositionEndedAt.current = performance.now();
          return false;
        },
      },
      handleKeyDown: (_view, event) => {
        if (
          event.isComposing ||
          event.keyCode === 229 ||
          composing.current ||
          performance.now() - compositionEndedAt.current < AFTER_COMPOSITION_MS
        ) {
          return false;
        }
        const { onSubmit, onCancel } = latest.current;
        if (event.key === "Tab") {
          const range = takeSelection(editor);
          const trigger = scope?.trigger.current;
          if (range.from === range.to || event.shiftKey || !trigger) return false;
          trigger.focus();
          return true;
        }
        // Shift+Enter and Mod+Enter stay the editor's: a hard break.
        if (event.key === "Enter" && !event.shiftKey && !event.metaKey && !event.ctrlKey && onSubmit) {
          onSubmit();
          return true;
        }
        if (event.key === "Escape" && onCancel) {
          onCancel();
          return true;
        }
        return false;
      },
    },
    onUpdate: ({ editor }) => latest.current.onChange?.(plainTextOf(editor), editor.getJSON() as RichNode),
    onSelectionUpdate: ({ editor }) => {
      if (!editor.isFocused) return;
      const { from, to, empty } = editor.state.selection;
      setRemembered(empty ? null : { from, to });
    },
    onFocus: () => {
      hasFocus.current = true;
      scope?.activate(controller.current);
    },
  });

  const toggleToolbar = () => {
    if (toolbarOpen) {
      setToolbarOpen(null);
      editor.commands.focus();
      return;
    }
    const range = takeSelection(editor);
    setRemembered(range.from === range.to ? null : range);
    setToolbarOpen(true);
  };
  const controller = useRef<FieldController>({ toggleToolbar });
  controller.current.toggleToolbar = toggleToolbar;

  useImperativeHandle(ref, () => ({
    focus: () => editor.commands.focus(),
    selectAll: () => editor.commands.selectAll(),
  }));

  useEffect(() => {
    const field = controller.current;
    return () => scope?.release(field);
  }, [scope]);

  useEffect(() => editor.setEditable(!disabled, false), [editor, disabled]);

  // A change from outside (a reload) replaces the content only while the user
  // is not editing here.
  useEffect(() => {
    const active = document.activeElement;
    if (editor.isFocused || root.current?.contains(active) || toolbar.current?.contains(active)) return;
    const wanted = given ?? documentFromText(text);
    if (JSON.stringify(editor.getJSON()) !== JSON.stringify(wanted)) {
      editor.commands.setContent(wanted, { emitUpdate: false });
    }
  }, [editor, text, given]);

  useEffect(() => {
    if (!autoFocus) return;
    const frame = requestAnimationFrame(() => {
      if (!editor.isFocused) editor.commands.focus(latest.current.selectAll ? "all" : "end");
    });
    return () => cancelAnimationFrame(frame);
  }, [editor, autoFocus]);

  // Focus may move between the editor, the toolbar and the trigger; only
  // when it has left all three is the field blurred, and then once.
  const checkBlur = useRef<() => void>(() => {});
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!hasFocus.current) return;
        const active = document.activeElement;
        const inside =
          root.current?.contains(active) ||
          toolbar.current?.contains(active) ||
          (scope?.trigger.current?.contains(active) ?? false);
        if (inside) return;
        hasFocus.current = false;
        setToolbarOpen(null);
        latest.current.onBlur?.();
      }, 0);
    };
    document.addEventListener("focusout", check, true);
    checkBlur.current = check;
    return () => {
      clearTimeout(timer);
      document.removeEventListener("focusout", check, true);
    };
  }, [scope, setToolbarOpen]);

  const closeToolbar = () => {
    setToolbarOpen(null);
    checkBlur.current();
  };

  return (
    <div
      ref={root}
      className={`rich-text-field${compact ? " is-compact" : ""}`}
      onMouseDown={(event) => {
        event.stopPropagation();
        // A press on the field beside its text (the room below the last
        // line) puts the caret at the end.
        const target = event.target as Node;
        if (event.button !== 0 || disabled || editor.view.dom.contains(target) || toolbar.current?.contains(target))
          return;
        event.preventDefault();
        editor.commands.focus("end");
      }}
      onClick={(event) => event.stopPropagation()}
    >
      <EditorContent editor={editor} />
      {toolbarOpen &&
        createPortal(
          <div ref={toolbar} className="rich-toolbar-host">
            <RichTextToolbar
              editor={editor}
              selection={remembered}
              disabled={disabled}
              anchor={scope?.trigger.current ?? null}
              field={root.current}
              onClose={() => {
                editor.commands.focus();
                closeToolbar();
              }}
              onDismiss={closeToolbar}
            />
          </div>,
          document.body,
        )}
    </div>
  );
}
