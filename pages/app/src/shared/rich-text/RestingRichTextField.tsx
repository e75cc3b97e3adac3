// A rich-text field that, until it is first used, shows its text as the
// editor draws it without making the editor: a field at rest costs the page
// only its text. The editor is made once the pointer comes over the field,
// or on a press or a focus that arrives first; it then takes that press with
// the caret where it was, or that focus.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { generateHTML } from "@tiptap/core";
import { documentFromText } from "./document";
import { richTextExtensions } from "./extensions";
import type { RichNode } from "./document";
import { RichTextField, type CaretTarget, type RichTextFieldHandle, type RichTextFieldProps } from "./RichTextField";

// The editor's markup of a document: an empty last line (an empty paragraph,
// or one that ends in a line break) keeps its height through a trailing break.
function restingMarkup(props: RichTextFieldProps): string {
  const html = generateHTML(props.document ?? documentFromText(props.text), richTextExtensions);
  const holder = document.createElement("template");
  holder.innerHTML = html;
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
  const field = useRef<RichTextFieldHandle>(null);
  const take = useRef<CaretTarget | null>(null);
  const markup = useMemo(() => (awake ? "" : restingMarkup(props)), [awake, props.text, props.document]);

  useLayoutEffect(() => {
    if (!awake || take.current === null) return;
    field.current?.focusAt(take.current);
    take.current = null;
  }, [awake]);

  if (awake) return <RichTextField {...props} ref={field} />;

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
    </div>
  );
}
