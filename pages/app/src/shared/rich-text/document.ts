// The stored rich-text document: exactly the editor's own JSON. Nodes are
// `doc`, `paragraph`, `text` and `hardBreak`; marks `bold`, `italic`,
// `underline`, `strike` and `textStyle` (with `color` and `fontSize`).

export interface RichMark {
  type: string;
  attrs?: Record<string, unknown>;
}

export interface RichNode {
  type: string;
  text?: string;
  marks?: RichMark[];
  attrs?: Record<string, unknown>;
  content?: RichNode[];
}

// One paragraph per line; a line without text is an empty paragraph.
export function documentFromText(text: string): RichNode {
  return {
    type: "doc",
    content: text.split("\n").map((line) =>
      line === "" ? { type: "paragraph" } : { type: "paragraph", content: [{ type: "text", text: line }] },
    ),
  };
}
