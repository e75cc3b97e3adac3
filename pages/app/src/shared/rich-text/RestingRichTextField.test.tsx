import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { Editor } from "@tiptap/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubResizeObserver } from "../testing/dom";
import type { RichNode } from "./document";
import { loadEditor } from "./lazyEditor";
import { RestingRichTextField } from "./RestingRichTextField";
import { RichTextCornerTrigger, RichTextScope } from "./RichTextScope";

beforeAll(() => {
  stubResizeObserver();
  document.elementFromPoint = () => null;
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

afterEach(cleanup);

const box = () => screen.getByRole("textbox", { name: "笔记正文" });
const editorOf = () => (box() as unknown as { editor?: Editor }).editor;

function renderNote(text: string, document: RichNode | null, onBlur = () => {}) {
  return render(
    <RichTextScope>
      <RestingRichTextField label="笔记正文" placeholder="输入笔记…" text={text} document={document} onBlur={onBlur} />
      <button type="button">别处</button>
      <RichTextCornerTrigger />
    </RichTextScope>,
  );
}

const para = (...content: RichNode[]): RichNode => (content.length ? { type: "paragraph", content } : { type: "paragraph" });
const text = (value: string, marks?: RichNode["marks"]): RichNode => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });

// The editor's chunk is transformed on its first import, which takes a while
// on a busy machine.
const ARRIVAL = 4000;

// Runs first: until then no test has loaded the editor's chunk.
describe("a rich-text field pressed before the editor has arrived", () => {
  it("hands the press to the editor once it is there", async () => {
    renderNote("等编辑器", null);
    fireEvent.mouseDown(box().closest(".rich-text-field")!, { button: 0 });
    expect(editorOf()).toBeUndefined();
    await waitFor(() => expect(editorOf()).toBeDefined(), { timeout: ARRIVAL });
    const editor = editorOf()!;
    expect(document.activeElement).toBe(editor.view.dom);
    expect(editor.state.selection.from).toBe(editor.state.doc.content.size - 1);
  });
});

describe("the format corner pressed before the editor has arrived", () => {
  it("opens the empty toolbar once the editor is there", async () => {
    vi.resetModules();
    const fresh = await import("./RichTextScope");
    render(
      <fresh.RichTextScope>
        <fresh.RichTextCornerTrigger />
      </fresh.RichTextScope>,
    );
    fireEvent.click(screen.getByRole("button", { name: "文字编辑" }));
    expect(screen.queryByText("先选中文字，再调整格式")).toBeNull();
    expect(await screen.findByText("先选中文字，再调整格式", {}, { timeout: ARRIVAL })).toBeTruthy();
  });
});

describe("a rich-text field at rest", () => {
  beforeAll(() => loadEditor());

  // What the page shows before the editor exists is the editor's own markup.
  it.each([
    ["plain lines", "第一行\n\n第三行", null],
    ["an empty body", "", null],
    ["a line break at the end", "a\n", { type: "doc", content: [para(text("a"), { type: "hardBreak" })] }],
    [
      "marks, colour and size",
      "粗体 红色",
      {
        type: "doc",
        content: [
          para(
            text("粗体", [{ type: "bold" }, { type: "underline" }]),
            text(" 红色", [{ type: "textStyle", attrs: { color: "#ff0000", fontSize: "18px" } }]),
          ),
          para(),
        ],
      },
    ],
    [
      "marks that runs of text share, and characters markup escapes",
      "a<b & c>d",
      {
        type: "doc",
        content: [
          para(
            text("a<", [{ type: "italic" }, { type: "bold" }]),
            text("b & c", [{ type: "bold" }, { type: "strike" }]),
            { type: "hardBreak", marks: [{ type: "bold" }] },
            text(">d", [{ type: "textStyle", attrs: { color: null, fontSize: "12px" } }]),
            text("e", [{ type: "textStyle", attrs: { color: "#00ff00" } }, { type: "underline" }]),
          ),
        ],
      },
    ],
  ] as [string, string, RichNode | null][])("draws %s as the editor does", (_name, body, document) => {
    renderNote(body, document);
    expect(editorOf()).toBeUndefined();
    const resting = { html: box().innerHTML, empty: box().dataset.empty };
    fireEvent.pointerEnter(box().closest(".rich-text-field")!);
    const editor = editorOf()!;
    expect(editor).toBeDefined();
    expect(resting).toEqual({ html: editor.view.dom.innerHTML, empty: editor.view.dom.dataset.empty });
    expect(editor.isFocused).toBe(false);
  });

  it("takes its first focus into the editor, which reports the blur later", async () => {
    let blurs = 0;
    renderNote("笔记", null, () => blurs++);
    act(() => box().focus());
    const editor = editorOf()!;
    expect(document.activeElement).toBe(editor.view.dom);
    expect(editor.state.selection.from).toBe(1);
    act(() => screen.getByRole("button", { name: "别处" }).focus());
    await waitFor(() => expect(blurs).toBe(1));
  });

  it("takes a press beside its text with the caret at the end, and shows a later reload", () => {
    const { rerender } = renderNote("旧的", null);
    rerender(
      <RichTextScope>
        <RestingRichTextField label="笔记正文" text="新的正文" document={null} />
      </RichTextScope>,
    );
    expect(box().textContent).toBe("新的正文");
    fireEvent.mouseDown(box().closest(".rich-text-field")!, { button: 0 });
    const editor = editorOf()!;
    expect(editor.getText()).toBe("新的正文");
    expect(document.activeElement).toBe(editor.view.dom);
    expect(editor.state.selection.from).toBe(editor.state.doc.content.size - 1);
  });
});
