// A rich-text field: the editor, its keys, and its format toolbar. When a
// text is committed is the owner's business; the field reports every change
// and tells when focus has left it, its toolbar and the corner trigger.
import { useImperativeHandle, useRef, type Ref } from "react";
import { createPortal } from "react-dom";
import { EditorContent, type Editor } from "@tiptap/react";
import type { RichNode } from "./document";
import { useRichTextScope } from "./RichTextScope";
import { RichTextToolbar } from "./RichTextToolbar";
import { useFieldContent } from "./useFieldContent";
import { useFieldEditor } from "./useFieldEditor";
import { useFieldFocus } from "./useFieldFocus";

// Where a field given the focus puts its caret: at a point of the page, or
// at the start or the end of its text.
export type CaretTarget = { x: number; y: number } | "start" | "end";

export interface RichTextFieldHandle {
  focus(): void;
  selectAll(): void;
  focusAt(target: CaretTarget): void;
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

export function RichTextField(props: RichTextFieldProps) {
  const { disabled = false, compact = false, ref } = props;
  const latest = useRef(props);
  latest.current = props;
  const scope = useRichTextScope();
  const root = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const { toolbarOpen, remembered, events, closeToolbar } = useFieldFocus(latest, scope, {
    editor: editorRef,
    root,
    toolbar,
  });
  const editor = useFieldEditor(latest, scope, events);
  editorRef.current = editor;
  useFieldContent(editor, latest, { root, toolbar });

  useImperativeHandle(ref, () => ({
    focus: () => editor.commands.focus(),
    selectAll: () => editor.commands.selectAll(),
    // At once, so that a key pressed right after the press or the focus
    // that made the editor reaches it.
    focusAt: (target) => {
      const at =
        typeof target === "string" ? target : (editor.view.posAtCoords({ left: target.x, top: target.y })?.pos ?? "end");
      editor.commands.focus(at);
      editor.view.focus();
    },
  }));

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
