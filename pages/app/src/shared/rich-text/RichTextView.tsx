// A stored document drawn read-only. Styles come only from values the
// widgets can show; everything is rendered as text.
import type { CSSProperties, ReactNode } from "react";
import type { RichMark, RichNode } from "./document";

const HEX_COLOUR = /^#[0-9a-f]{6}$/i;
const FONT_SIZE = /^[1-4][0-9]px$/;

function styleOf(marks: RichMark[] | undefined): CSSProperties {
  const style: CSSProperties = {};
  const lines: string[] = [];
  for (const mark of marks ?? []) {
    if (mark.type === "bold") style.fontWeight = 700;
    else if (mark.type === "italic") style.fontStyle = "italic";
    else if (mark.type === "underline") lines.push("underline");
    else if (mark.type === "strike") lines.push("line-through");
    else if (mark.type === "textStyle") {
      const { color, fontSize } = mark.attrs ?? {};
      if (typeof color === "string" && HEX_COLOUR.test(color)) style.color = color;
      // "010px" would pass a looser test; only 10px to 48px are shown.
      if (typeof fontSize === "string" && FONT_SIZE.test(fontSize) && parseInt(fontSize, 10) <= 48) {
        style.fontSize = fontSize;
      }
    }
  }
  if (lines.length > 0) style.textDecorationLine = lines.join(" ");
  return style;
}

function renderNode(node: RichNode, key: number): ReactNode {
  if (node.type === "hardBreak") return <br key={key} />;
  if (node.type === "text") {
    return (
      <span key={key} style={styleOf(node.marks)}>
        {typeof node.text === "string" ? node.text : ""}
      </span>
    );
  }
  const children = Array.isArray(node.content) ? node.content : [];
  return (
    <span key={key}>
      {children.flatMap((child, index) =>
        node.type === "doc" && index > 0 ? [<br key={`br${index}`} />, renderNode(child, index)] : [renderNode(child, index)],
      )}
    </span>
  );
}

export function RichTextView({ document, text }: { document?: RichNode | null; text: string }) {
  if (!document) return <>{text}</>;
  return renderNode(document, 0);
}
