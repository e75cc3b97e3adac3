// One capture's editor state and the hooks it drives: the capture loaded
// from the native side, its frame, the marks, the canvases, the actions that
// end it and the pointer on it.
import { useReducer, useRef, useState } from "react";
import type { CaptureMode } from "./api";
import { EMPTY_HISTORY, type Point, clampPoint, fit } from "./canvas";
import { type Gesture, INITIAL_FRAME, frameReducer, isEditable } from "./editorModel";
import { useCanvases } from "./useCanvases";
import { useEditorActions } from "./useEditorActions";
import { useEditorGestures } from "./useEditorGestures";
import { type Shown, useBoxSize, useCapture, usePageSize } from "./useCapture";
import { useMarks } from "./useMarks";

const DEFAULT_TOOLBAR = { width: 626, height: 108 };

export function useEditorSession(sessionId: string) {
  const [frame, dispatch] = useReducer(frameReducer, INITIAL_FRAME);
  const { session, display, shown, mode, selection, windowCaptured } = frame;
  const page = usePageSize(display && { width: display.width, height: display.height });
  const marks = useMarks();
  const { tool, setTool, color, width, history, setHistory, setDraft, preview, setPreview, commitText } = marks;
  const [status, setStatus] = useState("");
  const [pointer, setPointer] = useState<Point | null>(null);
  const [toolbarElement, setToolbarElement] = useState<HTMLDivElement | null>(null);
  const toolbarSize = useBoxSize(toolbarElement, DEFAULT_TOOLBAR);
  const gesture = useRef<Gesture | null>(null);

  const { captureId, fail, drawn } = useCapture(sessionId, setStatus, (loaded, shownImage) => {
    dispatch({ type: "loaded", session: loaded, shown: shownImage });
    actions.aim(loaded.target);
  });

  const { base, previewCanvas } = useCanvases(shown, history.present, preview, fail, drawn);

  const layout = shown ? fit(shown.width, shown.height, page.width, page.height) : null;
  const editable = isEditable(frame);

  const toImage = (clientX: number, clientY: number): Point | null => {
    if (!layout || !shown) return null;
    const p = { x: (clientX - layout.x) / layout.scale, y: (clientY - layout.y) / layout.scale };
    return clampPoint(p, { x: 0, y: 0, width: shown.width, height: shown.height });
  };

  const resetForMode = (next: CaptureMode) => {
    if (busy) return;
    commitText();
    gesture.current = null;
    setPreview(null);
    setDraft(null);
    setHistory(EMPTY_HISTORY);
    setTool(null);
    setStatus("");
    dispatch({ type: "mode", mode: next });
  };

  const showWindow = (next: Shown) => {
    dispatch({ type: "window", shown: next });
    setHistory(EMPTY_HISTORY);
  };

  const actions = useEditorActions({
    ...{ captureId, gesture, base, shown, display, selection, history, editable, drafting: marks.draft !== null },
    ...{ commitText, setStatus, setPreview, setHistory, showWindow },
  });
  const { busy } = actions;

  const gestures = useEditorGestures({
    ...{ gesture, shown, mode, tool, color, width, busy, editable, selection, history, windowCaptured },
    ...{ windows: session?.windows ?? [], toImage, commitText, captureWindow: (id) => void actions.captureWindow(id) },
    ...{ setDraft, setPreview, setHistory, setPointer },
    setSelection: (next) => dispatch({ type: "selection", selection: next }),
    setPhase: (phase) => dispatch({ type: "phase", phase }),
    setHover: (hover) => dispatch({ type: "hover", hover }),
  });

  return {
    ...{ frame, page, layout, marks, status, setStatus, pointer, toolbarSize, setToolbarElement },
    ...{ base, previewCanvas, resetForMode, actions, gestures },
  };
}
