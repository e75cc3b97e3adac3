// The markup the editor draws for a stored document, made without the
// editor: a field at rest shows exactly what the editor will show once it
// is made. Marks nest in the editor's order, and a run of text nodes shares
// the elements of the marks they begin with, as the editor's serializer does.
import type { RichMark, RichNode } from "./document";

const MARK_ORDER = ["textStyle", "bold", "italic", "strike", "underline"];
const MARK_TAGS: Record<string, string> = { textStyle: "span", bold: "strong", italic: "em", strike: "s", underline: "u" };

function markElement(mark: RichMark): HTMLElement {
  const element = document.createElement(MARK_TAGS[mark.type]);
  if (mark.type === "textStyle") {
    const { color, fontSize } = mark.attrs ?? {};
    const style = [color ? `color: ${color}` : "", fontSize ? `font-size: ${fontSize}` : ""].filter(Boolean);
    // Set through the style object, as the editor does, so that it serialises the same way.
    if (style.length > 0) element.style.cssText = style.join("; ");
  }
  return element;
}

// Marks are the same when their type and, for a text style, its values are.
const markKey = (mark: RichMark) =>
  mark.type === "textStyle" ? `textStyle:${mark.attrs?.color ?? ""}:${mark.attrs?.fontSize ?? ""}` : mark.type;

function sortedMarks(node: RichNode): RichMark[] {
  return (node.marks ?? [])
    .filter((mark) => mark.type in MARK_TAGS)
    .sort((a, b) => MARK_ORDER.indexOf(a.type) - MARK_ORDER.indexOf(b.type));
}

function inlineNode(node: RichNode): Node {
  if (node.type === "hardBreak") return document.createElement("br");
  return document.createTextNode(typeof node.text === "string" ? node.text : "");
}

function paragraph(node: RichNode): HTMLElement {
  const element = document.createElement("p");
  const open: [RichMark, Node][] = [];
  let top: Node = element;
  for (const child of node.content ?? []) {
    const marks = sortedMarks(child);
    let keep = 0;
    while (keep < open.length && keep < marks.length && markKey(open[keep][0]) === markKey(marks[keep])) keep++;
    while (open.length > keep) top = open.pop()![1];
    for (const mark of marks.slice(keep)) {
      const wrapper = markElement(mark);
      top.appendChild(wrapper);
      open.push([mark, top]);
      top = wrapper;
    }
    top.appendChild(inlineNode(child));
  }
  return element;
}

export function restingFragment(doc: RichNode): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const node of doc.content ?? []) fragment.appendChild(paragraph(node));
  return fragment;
}
