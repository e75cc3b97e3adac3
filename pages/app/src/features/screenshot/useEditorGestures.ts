// The pointer on the frozen screen: a drag selects or resizes the region or
// draws a mark, a click in window mode takes the window under it.
import { type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type RefObject, useRef } from "react";
import type { CaptureMode, CaptureSession } from "./api";
import {
  type Annotation,
  EMPTY_HISTORY,
  type Handle,
  type History,
  type Point,
  type Rect,
  type Tool,
  clampPoint,
  contains,
  push,
  resize,
  span,
} from "./canvas";
import { type Gesture, type Phase, type TextDraft, extendMark, keepsMark, settleFrame } from "./editorModel";
import type { Shown } from "./useCapture";

export interface GestureContext {
  gesture: RefObject<Gesture | null>;
  shown: Shown | null;
  mode: CaptureMode;
  tool: Tool | null;
  color: string;
  width: number;
  busy: boolean;
  editable: boolean;
  selection: Rect | null;
  history: History;
  windowCaptured: boolean;
  windows: CaptureSession["windows"];
  toImage: (clientX: number, clientY: number) => Point | null;
  commitText: () => History;
  captureWindow: (id: number) => void;
  setDraft: (draft: TextDraft) => void;
  setPreview: (annotation: Annotation | null) => void;
  setSelection: (selection: Rect | null) => void;
  setPhase: (phase: Phase) => void;
  setHistory: (history: History) => void;
  setPointer: (point: Point | null) => void;
  setHover: (hover: CaptureSession["windows"][number] | null) => void;
}

export function useEditorGestures(c: GestureContext) {
  const latestPoint = useRef<Point | null>(null);
  const frame = useRef(0);
  const { gesture, shown } = c;
  const windowAt = (p: Point) => c.windows.find((w) => contains(w, p)) ?? null;

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as Element).closest("[data-screenshot-ui]")) return;
    const p = c.toImage(event.clientX, event.clientY);
    if (!p || !shown || c.busy) return;
    c.commitText();
    const { tool, color, width } = c;
    if (tool) {
      if (!c.editable || !c.selection || !contains(c.selection, p)) return;
      if (tool === "text") {
        c.setDraft({ point: p, text: "", color, width });
        return;
      }
      const annotation: Annotation = { tool, start: p, end: p, color, width, ...(tool === "pen" ? { points: [p] } : {}) };
      gesture.current = { kind: "draw", pointerId: event.pointerId, annotation };
      c.setPreview(annotation);
    } else if (c.mode === "window" && !c.windowCaptured) {
      const target = windowAt(p);
      if (target) c.captureWindow(target.id);
      return;
    } else if (c.mode === "region" && !c.windowCaptured) {
      gesture.current = { kind: "select", pointerId: event.pointerId, start: p };
      c.setSelection({ x: p.x, y: p.y, width: 0, height: 0 });
      c.setPhase("selecting");
      c.setHistory(EMPTY_HISTORY);
    } else return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const startResize = (event: ReactPointerEvent<HTMLButtonElement>, handle: Handle) => {
    if (event.button !== 0 || !c.selection || c.busy) return;
    event.stopPropagation();
    c.commitText();
    gesture.current = { kind: "resize", pointerId: event.pointerId, handle, from: c.selection };
    c.setPhase("selecting");
    event.currentTarget.closest<HTMLElement>(".screenshot-editor")?.setPointerCapture?.(event.pointerId);
  };

  const applyPoint = (p: Point) => {
    const g = gesture.current;
    if (!g || !shown) return;
    if (g.kind === "select") c.setSelection(span(g.start, p));
    else if (g.kind === "resize") c.setSelection(resize(g.from, g.handle, p, shown.width, shown.height));
    else c.setPreview({ ...g.annotation });
  };

  // Moves are coalesced to one state update per frame; a draw keeps every
  // pen point though.
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = c.toImage(event.clientX, event.clientY);
    if (!p) return;
    const g = gesture.current;
    if (g?.kind === "draw" && c.selection) g.annotation = extendMark(g.annotation, clampPoint(p, c.selection));
    latestPoint.current = p;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const latest = latestPoint.current;
      if (!latest) return;
      c.setPointer(latest);
      if (gesture.current) applyPoint(latest);
      else if (c.mode === "window" && !c.windowCaptured) c.setHover(windowAt(latest));
    });
  };

  const endGesture = (event: ReactPointerEvent<HTMLDivElement>, abandoned: boolean) => {
    const g = gesture.current;
    if (!g || g.pointerId !== event.pointerId || !shown) return;
    gesture.current = null;
    cancelAnimationFrame(frame.current);
    frame.current = 0;
    if (g.kind === "draw") {
      if (!abandoned && keepsMark(g.annotation)) c.setHistory(push(c.history, g.annotation));
      c.setPreview(null);
      return;
    }
    const framed = settleFrame(g, abandoned ? null : c.toImage(event.clientX, event.clientY), shown);
    c.setSelection(framed.selection);
    c.setPhase(framed.phase);
  };

  // The handlers of the editor's surface.
  const surface = {
    onPointerDown,
    onMouseDown: (e: ReactMouseEvent) => {
      // The press that places a text box leaves the keyboard with the box.
      if (c.tool === "text" && !(e.target as Element).closest("[data-screenshot-ui]")) e.preventDefault();
    },
    onPointerMove,
    onPointerUp: (e: ReactPointerEvent<HTMLDivElement>) => endGesture(e, false),
    onPointerCancel: (e: ReactPointerEvent<HTMLDivElement>) => endGesture(e, true),
    onLostPointerCapture: (e: ReactPointerEvent<HTMLDivElement>) => endGesture(e, true),
    onPointerLeave: () => !gesture.current && c.setPointer(null),
    onContextMenu: (e: ReactMouseEvent) => e.preventDefault(),
  };

  return { surface, startResize };
}
