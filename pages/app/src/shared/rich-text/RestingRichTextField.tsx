// A rich-text field that, until it is first used, shows its text as the
// editor draws it without making the editor: a field at rest costs the page
// only its text. The editor is made once the pointer comes over the field,
// or on a press or a focus that arrives first; it then takes that press with
// the caret where it was, or that focus.
import { useCallback, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { documentFromText } from "./document";
import type { RichNode } from "./document";
import { EditorLoadFailure, useEditorModule } from "./lazyEditor";
import { restingFragment } from "./restingMarkup";
import type { CaretTarget, RichTextFieldHandle, RichTextFieldProps } from "./RichTextField";

// The editor's markup of a document: an empty last line (an empty paragraph,
// or one that ends in a line break) keeps its height through a trailing break.
function restingMarkup(props: RichTextFieldProps): string {
  const holder = document.createElement("template");
  holder.content.append(restingFragment(props.document ?? documentFromText(props.text)));
  for (const paragraph of holder.content.querySelectorAll("p")) {
    if (paragraph.lastChild === null || paragraph.lastChild.nodeName === "BR") {
      const end = document.createElement("br");
      end.className = "ProseMirror-trailingBreak";
      paragraph.append(end);
    }
  }
  return holder.innerHTML;
}

// The text the editor counts to tell an empty field: line breaks are none.
function textOf(node: RichNode): string {
  return (node.text ?? "") + (node.content ?? []).map(textOf).join("");
}

export function RestingRichTextField(props: RichTextFieldProps) {
  const [awake, setAwake] = useState(false);
  const { editor, failure } = useEditorModule(awake);
  const take = useRef<CaretTarget | null>(null);
  const made = editor !== null && awake;
  const markup = useMemo(() => (made ? "" : restingMarkup(props)), [made, props.text, props.document]);

  // The press or focus that woke the field goes to the editor as it is made,
  // which may be a little later when its chunk has still to arrive.
  const field = useCallback((handle: RichTextFieldHandle | null) => {
    if (handle === null || take.current === null) return;
    handle.focusAt(take.current);
    take.current = null;
  }, []);

  if (made) return <editor.RichTextField {...props} ref={field} />;

  const wake = (target: CaretTarget | null) => {
    take.current = target;
    flushSync(() => setAwake(true));
  };
  const empty = (props.document ? textOf(props.document) : props.text.replaceAll("\n", "")) === "";
  return (
    <div
      className="rich-text-field"
      onPointerEnter={() => setAwake(true)}
      onMouseDown={(event) => {
        event.stopPropagation();
        if (event.button !== 0 || props.disabled) return;
        event.preventDefault();
        const onText = (event.target as HTMLElement).closest(".tiptap") !== null;
        wake(onText ? { x: event.clientX, y: event.clientY } : "end");
      }}
      onClick={(event) => event.stopPropagation()}
    >
      <div>
        <div
          className="tiptap ProseMirror is-resting"
          role="textbox"
          tabIndex={props.disabled ? -1 : 0}
          translate="no"
          aria-label={props.label}
          aria-multiline={props.compact ? "false" : "true"}
          data-placeholder={props.placeholder ?? ""}
          data-empty={empty ? "true" : "false"}
          onFocus={() => wake("start")}
          dangerouslySetInnerHTML={{ __html: markup }}
        />
      </div>
      <EditorLoadFailure failure={failure} />
    </div>
  );
}
