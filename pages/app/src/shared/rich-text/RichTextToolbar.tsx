// The format toolbar of one field (or, without an editor, the empty toolbar
// of the scope). It works on the selection remembered when it opened, since
// the size select and the colour input take focus from the editor.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useEditorState, type ChainedCommands, type Editor } from "@tiptap/react";
import type { TextRange } from "./fieldState";

interface ToolbarProps {
  editor: Editor | null;
  selection: TextRange | null;
  disabled: boolean;
  anchor: HTMLElement | null;
  field: HTMLElement | null;
  // The close button: the owner refocuses its editor and closes.
  onClose(): void;
  // A pointer-down outside the toolbar and the trigger.
  onDismiss(): void;
}

const FONT_SIZES = [12, 14, 16, 18, 20, 24, 28, 32];
const DEFAULT_COLOUR = "#f5f7fb";
const MARGIN = 8;

interface SelectionState {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  fontSize: string;
  color: string | null;
  canUndo: boolean;
  canRedo: boolean;
}

const NOTHING: SelectionState = {
  bold: false,
  italic: false,
  underline: false,
  strike: false,
  fontSize: "",
  color: null,
  canUndo: false,
  canRedo: false,
};

function selectionState(editor: Editor | null): SelectionState {
  if (!editor) return NOTHING;
  const style = editor.getAttributes("textStyle");
  return {
    bold: editor.isActive("bold"),
    italic: editor.isActive("italic"),
    underline: editor.isActive("underline"),
    strike: editor.isActive("strike"),
    fontSize: typeof style.fontSize === "string" ? style.fontSize : "",
    color: typeof style.color === "string" ? style.color : null,
    canUndo: editor.can().undo(),
    canRedo: editor.can().redo(),
  };
}

// The upper limit: 8 px from the window top, or 8 px below the header of the
// component widget the field sits in.
function upperLimit(field: HTMLElement | null): number {
  const header = field?.closest(".todo-widget")?.querySelector(".todo-header");
  return header ? header.getBoundingClientRect().bottom + MARGIN : MARGIN;
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

export function placeToolbar(anchor: DOMRect, toolbar: { width: number; height: number }, limit: number) {
  let top = anchor.top - MARGIN - toolbar.height;
  if (top < limit) top = anchor.bottom + MARGIN;
  return {
    top: clamp(top, MARGIN, window.innerHeight - MARGIN - toolbar.height),
    left: clamp(anchor.right - toolbar.width, MARGIN, window.innerWidth - MARGIN - toolbar.width),
  };
}

function usePlacement(toolbar: HTMLElement | null, anchor: HTMLElement | null, field: HTMLElement | null) {
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  useLayoutEffect(() => {
    if (!toolbar) return;
    const place = () => {
      const target = anchor ?? field;
      if (!target) return;
      setPosition(placeToolbar(target.getBoundingClientRect(), toolbar.getBoundingClientRect(), upperLimit(field)));
    };
    place();
    const sizes = new ResizeObserver(place);
    sizes.observe(toolbar);
    if (field) sizes.observe(field);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      sizes.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [toolbar, anchor, field]);
  return position;
}

function MarkButton(props: { label: string; pressed?: boolean; title?: string; onApply(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.title ?? props.label}
      aria-pressed={props.pressed}
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onApply}
    >
      {props.children}
    </button>
  );
}

export function RichTextToolbar({ editor, selection, disabled, anchor, field, onClose, onDismiss }: ToolbarProps) {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const position = usePlacement(element, anchor, field);
  const state = useEditorState({ editor, selector: ({ editor }) => selectionState(editor) }) ?? NOTHING;
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useLayoutEffect(() => {
    if (!element) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (element.contains(target) || anchor?.contains(target)) return;
      dismiss.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [element, anchor]);

  const hasSelection = selection !== null && selection.from !== selection.to;
  const apply = (command: (chain: ChainedCommands) => ChainedCommands) => {
    if (!editor || !hasSelection || editor.state.selection.empty || disabled) return;
    command(editor.chain().focus(undefined, { scrollIntoView: false }).setTextSelection(selection)).run();
  };
  const paper = field !== null && field.closest(".is-paper") !== null;

  return (
    <div
      ref={setElement}
      className={`rich-toolbar${paper ? " is-paper" : ""}`}
      style={position ? { top: position.top, left: position.left } : { visibility: "hidden" }}
      onContextMenu={(event) => event.preventDefault()}
      onMouseDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
    >
      {!hasSelection && <p className="rich-toolbar-hint">先选中文字，再调整格式</p>}
      <div className="rich-toolbar-options">
        <select
          aria-label="选中文字字号"
          value={state.fontSize}
          onChange={(event) => {
            const size = event.target.value;
            apply((chain) => (size ? chain.setFontSize(size) : chain.unsetFontSize()));
          }}
        >
          <option value="">默认字号</option>
          {FONT_SIZES.map((size) => (
            <option key={size} value={`${size}px`}>
              {size}
            </option>
          ))}
        </select>
        <label className="rich-toolbar-colour" title="文字颜色">
          <span style={{ color: state.color ?? "inherit" }}>A</span>
          <input
            type="color"
            aria-label="选中文字颜色"
            value={state.color ?? DEFAULT_COLOUR}
            onChange={(event) => {
              const colour = event.target.value;
              apply((chain) => chain.setColor(colour));
            }}
          />
        </label>
        <span className="rich-toolbar-spacer" />
        <button
          type="button"
          aria-label="撤销"
          title="撤销"
          disabled={!hasSelection || !state.canUndo}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => apply((chain) => chain.undo())}
        >
          ↶
        </button>
        <button
          type="button"
          aria-label="重做"
          title="重做"
          disabled={!hasSelection || !state.canRedo}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => apply((chain) => chain.redo())}
        >
          ↷
        </button>
        <button
          type="button"
          aria-label="收起文字格式"
          title="收起"
          onMouseDown={(event) => event.preventDefault()}
          onClick={onClose}
        >
          ×
        </button>
      </div>
      <div className="rich-toolbar-marks" role="toolbar" aria-label="文字样式">
        <MarkButton label="加粗" pressed={state.bold} onApply={() => apply((chain) => chain.toggleBold())}>
          B
        </MarkButton>
        <MarkButton label="斜体" pressed={state.italic} onApply={() => apply((chain) => chain.toggleItalic())}>
          I
        </MarkButton>
        <MarkButton label="下划线" pressed={state.underline} onApply={() => apply((chain) => chain.toggleUnderline())}>
          U
        </MarkButton>
        <MarkButton label="删除线" pressed={state.strike} onApply={() => apply((chain) => chain.toggleStrike())}>
          S
        </MarkButton>
        <MarkButton label="清除格式" title="清除选中文字格式" onApply={() => apply((chain) => chain.unsetAllMarks())}>
          Tx
        </MarkButton>
      </div>
    </div>
  );
}
