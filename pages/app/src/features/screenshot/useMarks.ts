// The marks on the capture: the chosen tool, colour and width, the history of
// committed marks, the text being typed and the mark being drawn.
import { useState } from "react";
import { type Annotation, EMPTY_HISTORY, type History, type Tool, push, redo, undo } from "./canvas";
import { type TextDraft, textMark } from "./editorModel";
import { COLORS } from "./EditorToolbar";

export function useMarks() {
  const [tool, setTool] = useState<Tool | null>(null);
  const [color, setColor] = useState(COLORS[0]);
  const [width, setWidth] = useState(3);
  const [history, setHistory] = useState<History>(EMPTY_HISTORY);
  const [draft, setDraft] = useState<TextDraft | null>(null);
  const [preview, setPreview] = useState<Annotation | null>(null);

  // Commits the text being typed and answers the resulting history.
  const commitText = (): History => {
    if (!draft) return history;
    setDraft(null);
    const mark = textMark(draft);
    if (!mark) return history;
    const next = push(history, mark);
    setHistory(next);
    return next;
  };

  const chooseTool = (next: Tool) => {
    commitText();
    setTool((current) => (current === next ? null : next));
  };

  const undoMark = () => {
    commitText();
    setHistory(undo);
  };

  const redoMark = () => setHistory(redo);

  return {
    ...{ tool, setTool, color, setColor, width, setWidth, chooseTool, undoMark, redoMark },
    ...{ history, setHistory, draft, setDraft, preview, setPreview, commitText },
  };
}
