// The editor's decisions that need no page: what a capture, a mode change or
// a window's own capture does to the frame, where a gesture leaves the
// selection, which mark a gesture or a typed text commits, and what the
// editor shows over the frozen screen.
import type { CaptureMode, CaptureSession } from "./api";
import {
  type Annotation,
  type Handle,
  type Point,
  type Rect,
  type Size,
  resize,
  span,
  toPixels,
  toolbarPosition,
} from "./canvas";
import type { Shown } from "./useCapture";

export type Phase = "awaiting" | "selecting" | "selected";

export interface TextDraft {
  point: Point;
  text: string;
  color: string;
  width: number;
}

export type Gesture =
  | { kind: "select"; pointerId: number; start: Point }
  | { kind: "resize"; pointerId: number; handle: Handle; from: Rect }
  | { kind: "draw"; pointerId: number; annotation: Annotation };

export interface Framed {
  selection: Rect | null;
  phase: Phase;
}

const MIN_REGION = 6;
const MIN_SHAPE = 2;

type CapturedWindow = CaptureSession["windows"][number];

// What the editor is framing: the frozen screen, the image being edited (the
// screen or a window's own capture), the mode and the selection on it.
export interface EditorFrame {
  session: CaptureSession | null;
  display: Shown | null;
  shown: Shown | null;
  mode: CaptureMode;
  selection: Rect | null;
  phase: Phase;
  windowCaptured: boolean;
  hover: CapturedWindow | null;
}

export const INITIAL_FRAME: EditorFrame = {
  session: null,
  display: null,
  shown: null,
  mode: "region",
  selection: null,
  phase: "awaiting",
  windowCaptured: false,
  hover: null,
};

export type FrameAction =
  | { type: "loaded"; session: CaptureSession; shown: Shown }
  | { type: "mode"; mode: CaptureMode }
  | { type: "window"; shown: Shown }
  | { type: "selection"; selection: Rect | null }
  | { type: "phase"; phase: Phase }
  | { type: "hover"; hover: CapturedWindow | null };

export function frameReducer(frame: EditorFrame, action: FrameAction): EditorFrame {
  switch (action.type) {
    case "loaded": {
      const { session, shown } = action;
      const framed = session.mode === "fullscreen" ? modeStart("fullscreen", shown) : {};
      return { ...frame, session, display: shown, shown, mode: session.mode, ...framed };
    }
    // A new mode starts over on the frozen screen, a window taken before
    // dropped.
    case "mode":
      return {
        ...frame,
        ...modeStart(action.mode, frame.display),
        shown: frame.display,
        mode: action.mode,
        windowCaptured: false,
        hover: null,
      };
    // A window's own capture replaces the frozen screen, all of it selected.
    case "window":
      return { ...frame, ...modeStart("fullscreen", action.shown), shown: action.shown, windowCaptured: true, hover: null };
    case "selection":
      return { ...frame, selection: action.selection };
    case "phase":
      return { ...frame, phase: action.phase };
    case "hover":
      return { ...frame, hover: action.hover };
  }
}

// Marks, the toolbar and the actions need a settled selection of at least
// 2 × 2.
export const isEditable = ({ phase, selection }: EditorFrame) =>
  phase === "selected" && selection !== null && selection.width >= 2 && selection.height >= 2;

const isRegion = (r: Rect | null): r is Rect => r !== null && r.width >= MIN_REGION && r.height >= MIN_REGION;

// A full-screen capture starts with everything selected; the other modes wait
// for a drag or a click.
export function modeStart(mode: CaptureMode, size: { width: number; height: number } | null): Framed {
  return mode === "fullscreen" && size
    ? { selection: { x: 0, y: 0, width: size.width, height: size.height }, phase: "selected" }
    : { selection: null, phase: "awaiting" };
}

// The mark a text draft becomes, or null for one left blank.
export function textMark(draft: TextDraft): Annotation | null {
  if (draft.text.trim() === "") return null;
  return { tool: "text", start: draft.point, end: draft.point, color: draft.color, width: draft.width, text: draft.text };
}

// Where a selecting or resizing gesture leaves the selection; `at` is null
// when the gesture was abandoned or ended off the image.
export function settleFrame(
  gesture: Exclude<Gesture, { kind: "draw" }>,
  at: Point | null,
  size: { width: number; height: number },
): Framed {
  if (gesture.kind === "select") {
    const rect = at ? span(gesture.start, at) : null;
    return isRegion(rect) ? { selection: rect, phase: "selected" } : { selection: null, phase: "awaiting" };
  }
  const rect = at ? resize(gesture.from, gesture.handle, at, size.width, size.height) : gesture.from;
  return { selection: isRegion(rect) ? rect : gesture.from, phase: "selected" };
}

// A pen stroke is always kept; a shape only once it is longer than a slip.
export const keepsMark = (a: Annotation) =>
  a.tool === "pen" || Math.hypot(a.end.x - a.start.x, a.end.y - a.start.y) >= MIN_SHAPE;

// A drawing gesture's mark moved on to `to`, a pen keeping every point.
export const extendMark = (a: Annotation, to: Point): Annotation => ({
  ...a,
  end: to,
  ...(a.points ? { points: [...a.points, to] } : {}),
});

// The label beside the selection: its size in pixels, or in window mode
// before a window was taken, the window under the pointer.
export function dimensionText(
  pixels: Rect | null,
  mode: CaptureMode,
  windowCaptured: boolean,
  hover: CaptureSession["windows"][number] | null,
): string {
  if (pixels) return `${pixels.width} × ${pixels.height}`;
  if (mode === "window" && !windowCaptured) return hover?.title || "点击截取窗口";
  return "";
}

// A rect on the image placed on the page by the image's layout.
export const onScreen = (layout: { x: number; y: number; scale: number }, r: Rect): Rect => ({
  x: layout.x + r.x * layout.scale,
  y: layout.y + r.y * layout.scale,
  width: r.width * layout.scale,
  height: r.height * layout.scale,
});

type Layout = { x: number; y: number; scale: number };

// What the editor draws over the image laid out on the page: the selection
// and the window under the pointer on screen, the size label and where it
// sits, and where the toolbar goes once the selection can be edited.
export function editorScene(frame: EditorFrame, layout: Layout, page: Size, toolbar: Size) {
  const { shown, selection, mode, windowCaptured, hover } = frame;
  const editable = isEditable(frame);
  const screenSelection = selection ? onScreen(layout, selection) : null;
  const pixels =
    shown && selection && selection.width > 0 && selection.height > 0
      ? toPixels(selection, shown.width, shown.height, shown.image.naturalWidth, shown.image.naturalHeight)
      : null;
  const hoverRect = hover && mode === "window" && !windowCaptured ? onScreen(layout, hover) : null;
  return {
    editable,
    screenSelection,
    hoverRect,
    labelRect: screenSelection ?? hoverRect,
    dimension: dimensionText(pixels, mode, windowCaptured, hover),
    toolbarAt: screenSelection && editable ? toolbarPosition(screenSelection, page, toolbar) : null,
  };
}
