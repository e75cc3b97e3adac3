import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Editor } from "@tiptap/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import nativeFixture from "../../../../../tests/text_format/page_documents.json?raw";
import { stubResizeObserver } from "../testing/dom";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { documentFromText, type RichNode } from "./document";
import { loadEditor } from "./lazyEditor";
import { RichTextField, type RichTextFieldProps } from "./RichTextField";
import { RichTextCornerTrigger, RichTextScope } from "./RichTextScope";
import { RichTextView } from "./RichTextView";

// jsdom draws no canvas; this stands in for the browser's colour parser with
// its answers for the colours used below: opaque colours as "#rrggbb",
// translucent ones as rgba(), anything unreadable leaves the old value.
const NAMED: Record<string, string> = { red: "#ff0000", rebeccapurple: "#663399" };
function browserColour(value: string): string | null {
  if (NAMED[value]) return NAMED[value];
  if (/^#[0-9a-f]{6}$/i.test(value)) return value.toLowerCase();
  const rgb = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(value);
  if (!rgb) return null;
  if (rgb[4] !== undefined && Number(rgb[4]) < 1) return `rgba(${rgb[1]}, ${rgb[2]}, ${rgb[3]}, ${rgb[4]})`;
  return `#${[rgb[1], rgb[2], rgb[3]].map((n) => Number(n).toString(16).padStart(2, "0")).join("")}`;
}

beforeAll(async () => {
  // The format toolbar the corner opens comes with the editor's chunk.
  await loadEditor();
  HTMLCanvasElement.prototype.getContext = function () {
    let fill = "#000000";
    return {
      get fillStyle() {
        return fill;
      },
      set fillStyle(value: string) {
        fill = browserColour(value) ?? fill;
      },
    };
  } as unknown as HTMLCanvasElement["getContext"];
  document.elementFromPoint = () => null;
  globalThis.ClipboardEvent ??= class extends Event {} as unknown as typeof ClipboardEvent;
  stubResizeObserver();
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

function editorOf(label: string): Editor {
  return (screen.getByRole("textbox", { name: label }) as unknown as { editor: Editor }).editor;
}

function renderField(props: Partial<RichTextFieldProps> = {}) {
  const changes: [string, RichNode][] = [];
  const page = (more: Partial<RichTextFieldProps>) => (
    <RichTextScope>
      <RichTextField label="待办内容" text="" onChange={(text, doc) => changes.push([text, doc])} {...props} {...more} />
      <RichTextCornerTrigger />
    </RichTextScope>
  );
  const view = render(page({}));
  return {
    view,
    changes,
    editor: editorOf("待办内容"),
    last: () => changes.at(-1)!,
    rerender: (more: Partial<RichTextFieldProps>) => view.rerender(page(more)),
  };
}

// The editor's own focus command waits for an animation frame.
function focusEditor(editor: Editor, position: "all" | "end" | null = null) {
  act(() => {
    if (position === "all") editor.commands.selectAll();
    if (position === "end") editor.commands.setTextSelection(editor.state.doc.content.size);
    editor.view.focus();
  });
}

function marksOf(doc: RichNode): unknown[] {
  const text = doc.content?.[0]?.content?.[0];
  return text?.marks ?? [];
}

describe("pasting into a field", () => {
  it.each([
    ['<span style="font-size: 12pt">字</span>', [{ type: "textStyle", attrs: { color: null, fontSize: "16px" } }]],
    ['<span style="font-size: 60px">字</span>', [{ type: "textStyle", attrs: { color: null, fontSize: "48px" } }]],
    ['<span style="font-size: 7px">字</span>', [{ type: "textStyle", attrs: { color: null, fontSize: "10px" } }]],
    ['<span style="font-size: 1.2em">字</span>', [{ type: "textStyle", attrs: { color: null, fontSize: null } }]],
    ['<span style="color: red">字</span>', [{ type: "textStyle", attrs: { color: "#ff0000", fontSize: null } }]],
    ['<span style="color: rgb(0, 128, 255)">字</span>', [{ type: "textStyle", attrs: { color: "#0080ff", fontSize: null } }]],
    ['<span style="color: rgba(0, 128, 255, 0.5)">字</span>', [{ type: "textStyle", attrs: { color: null, fontSize: null } }]],
  ])("%s is kept as %j", (html, marks) => {
    const { editor, last } = renderField();
    act(() => void editor.view.pasteHTML(html));
    expect(marksOf(last()[1])).toEqual(marks);
  });

  it("flattens headings, lists and links into paragraphs and keeps the marks", () => {
    const { editor, last } = renderField();
    act(
      () =>
        void editor.view.pasteHTML(
          '<h1>标题</h1><ul><li><strong>粗</strong></li><li><em>斜</em></li></ul><p><a href="https://example.invalid/">链接</a><u>下</u><s>删</s></p>',
        ),
    );
    const [text, doc] = last();
    expect(text).toBe("标题\n粗\n斜\n链接下删");
    const types = new Set<string>();
    const walk = (node: RichNode) => {
      types.add(node.type);
      node.marks?.forEach((mark) => types.add(`mark:${mark.type}`));
      node.content?.forEach(walk);
    };
    walk(doc);
    expect([...types].sort()).toEqual(
      ["doc", "paragraph", "text", "mark:bold", "mark:italic", "mark:underline", "mark:strike"].sort(),
    );
  });
});

describe("keys of a field", () => {
  it("submits on Enter, breaks the line on Shift+Enter and cancels on Escape", () => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    const { editor, last } = renderField({ text: "第一行", onSubmit, onCancel });
    focusEditor(editor, "end");
    fireEvent.keyDown(editor.view.dom, { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(editor.view.dom, { key: "Enter", shiftKey: true });
    act(() => void editor.commands.insertContent("第二行"));
    fireEvent.keyDown(editor.view.dom, { key: "Enter", ctrlKey: true });
    act(() => void editor.commands.insertContent("第三行"));
    const [text, doc] = last();
    expect(text).toBe("第一行\n第二行\n第三行");
    expect(doc.content?.[0]?.content?.map((node) => node.type)).toEqual(["text", "hardBreak", "text", "hardBreak", "text"]);
    expect(onSubmit).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(editor.view.dom, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("leaves keys to the input method while it composes and just after", () => {
    const onSubmit = vi.fn();
    const now = vi.spyOn(performance, "now").mockReturnValue(1000);
    const { editor } = renderField({ text: "拼音", onSubmit });
    const dom = editor.view.dom;

    fireEvent.keyDown(dom, { key: "Enter", isComposing: true });
    fireEvent.keyDown(dom, { key: "Enter", keyCode: 229 });
    fireEvent.compositionStart(dom);
    fireEvent.keyDown(dom, { key: "Enter" });
    fireEvent.compositionEnd(dom);
    // In WebKit the editor itself holds Enter back for a while after a
    // composition; its clock is moved past that, so only the field decides.
    vi.spyOn(Date, "now").mockReturnValue(Date.now() + 1000);
    now.mockReturnValue(1029);
    fireEvent.keyDown(dom, { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();

    now.mockReturnValue(1030);
    fireEvent.keyDown(dom, { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});

describe("a field and the page around it", () => {
  it("takes a reloaded document while unfocused and keeps the user's edit while focused", () => {
    const { rerender, editor, changes } = renderField({ text: "旧" });
    rerender({ text: "别处改过" });
    expect(editor.getText()).toBe("别处改过");
    expect(changes).toEqual([]);

    focusEditor(editor, "end");
    act(() => void editor.commands.insertContent("我的"));
    rerender({ text: "又改过" });
    expect(editor.getText()).toBe("别处改过我的");
  });

  it("reports a blur once focus has left the field, its toolbar and the trigger", async () => {
    vi.useFakeTimers();
    const onBlur = vi.fn();
    const { editor } = renderField({ text: "选中我", onBlur });
    const outside = document.body.appendChild(document.createElement("button"));
    focusEditor(editor, "all");

    // Tab with a selection moves to the trigger: still inside.
    fireEvent.keyDown(editor.view.dom, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "文字编辑" }));
    act(() => vi.runAllTimers());
    expect(onBlur).not.toHaveBeenCalled();

    act(() => outside.focus());
    act(() => vi.runAllTimers());
    expect(onBlur).toHaveBeenCalledTimes(1);
    outside.remove();
    vi.useRealTimers();
  });
});

describe("a press on a field", () => {
  it("beside the text puts the caret at the end", async () => {
    const { view, editor } = renderField({ text: "两行\n正文" });
    expect(fireEvent.mouseDown(view.container.querySelector(".rich-text-field")!, { button: 0 })).toBe(false);
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
    expect(editor.isFocused).toBe(true);
    act(() => void editor.commands.insertContent("尾"));
    expect(editor.getText({ blockSeparator: "\n" })).toBe("两行\n正文尾");
  });
});

describe("the format toolbar", () => {
  it("opens empty before any field had focus, and closes when one gains it", () => {
    const bridge = installMockBridge();
    const { editor } = renderField({ text: "正文" });
    fireEvent.click(screen.getByRole("button", { name: "文字编辑" }));
    expect(screen.getByText("先选中文字，再调整格式")).toBeTruthy();
    expect(bridge.argsOf("claim_transient_surface")).toHaveLength(1);

    focusEditor(editor);
    expect(screen.queryByText("先选中文字，再调整格式")).toBeNull();
  });

  it("sets and removes a size on the selection, and does nothing without one", () => {
    const { editor, last } = renderField({ text: "大小" });
    focusEditor(editor, "all");
    fireEvent.click(screen.getByRole("button", { name: "文字编辑" }));
    const size = screen.getByRole("combobox", { name: "选中文字字号" });
    fireEvent.change(size, { target: { value: "24px" } });
    expect(marksOf(last()[1])).toEqual([{ type: "textStyle", attrs: { color: null, fontSize: "24px" } }]);
    fireEvent.change(size, { target: { value: "" } });
    expect(marksOf(last()[1])).toEqual([]);

    act(() => void editor.commands.setTextSelection(1));
    fireEvent.click(screen.getByRole("button", { name: "文字编辑" }));
    fireEvent.click(screen.getByRole("button", { name: "文字编辑" }));
    expect(screen.getByText("先选中文字，再调整格式")).toBeTruthy();
    const changes = last();
    fireEvent.click(screen.getByRole("button", { name: "加粗" }));
    expect(last()).toBe(changes);
  });
});

describe("RichTextView", () => {
  const text = (content: string, marks: RichNode["marks"]) => ({
    type: "doc",
    content: [{ type: "paragraph", content: [{ type: "text", text: content, marks }] }],
  });

  it.each([
    [[{ type: "bold" }, { type: "italic" }], "font-weight: 700; font-style: italic;"],
    [[{ type: "underline" }, { type: "strike" }], "text-decoration-line: underline line-through;"],
    [[{ type: "textStyle", attrs: { color: "#AA3300", fontSize: "48px" } }], "color: rgb(170, 51, 0); font-size: 48px;"],
    [[{ type: "textStyle", attrs: { color: "red", fontSize: "010px" } }], ""],
    [[{ type: "textStyle", attrs: { color: "#aa330080", fontSize: "49px" } }], ""],
  ])("draws the marks %j as %j", (marks, style) => {
    const { container } = render(<RichTextView document={text("字", marks)} text="字" />);
    const span = [...container.querySelectorAll("span")].find((s) => s.textContent === "字" && !s.children.length)!;
    expect(span.getAttribute("style") ?? "").toBe(style);
  });

  it("breaks lines between paragraphs and at hard breaks, and never reads markup", () => {
    const doc = {
      type: "doc",
      content: [
        { type: "paragraph", content: [{ type: "text", text: "<b>甲</b>" }, { type: "hardBreak" }, { type: "text", text: "乙" }] },
        { type: "paragraph" },
        { type: "paragraph", content: [{ type: "text", text: "丙" }] },
      ],
    };
    const { container } = render(<RichTextView document={doc} text="" />);
    expect(container.querySelectorAll("br")).toHaveLength(3);
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toBe("<b>甲</b>乙丙");
    expect(render(<RichTextView text="<i>纯文本</i>" />).container.innerHTML).toBe("&lt;i&gt;纯文本&lt;/i&gt;");
  });
});

// The page half of the round trip with the native plain text: the native
// tests read the documents made here from the fixture, so the fixture must
// be exactly this test's output (rewrite it when the documents change on
// purpose).
const ROUND_TRIP_TEXTS = [
  "买牛奶",
  "第一行\n第二行",
  "  前后有空格  ",
  "\n空行在前\n\n空行在后\n",
  "表情 😀👍🏽 与 👨‍👩‍👧",
  "",
];

describe("plain text and documents", () => {
  it("gives back each text through the editor and matches the native fixture", () => {
    const cases: { text: string; document: RichNode }[] = ROUND_TRIP_TEXTS.map((text) => {
      const document = documentFromText(text);
      const { editor, view } = renderField({ text, document });
      expect(editor.getText({ blockSeparator: "\n" })).toBe(text);
      view.unmount();
      return { text, document };
    });

    const { editor, last } = renderField({ text: "标题" });
    focusEditor(editor, "end");
    fireEvent.keyDown(editor.view.dom, { key: "Enter", shiftKey: true });
    act(() => void editor.commands.insertContent("第二行"));
    act(() => void editor.commands.setTextSelection({ from: 1, to: 3 }));
    act(() => void editor.commands.toggleBold());
    const [text, document] = last();
    cases.push({ text, document });

    expect(nativeFixture).toBe(`${JSON.stringify(cases, null, 2)}\n`);
  });
});
