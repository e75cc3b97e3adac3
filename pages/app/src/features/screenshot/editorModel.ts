// The editor's decisions that need no page: where a gesture leaves the
// selection, which mark a gesture or a typed text commits, and what the label
// beside the selection says.
import type { CaptureMode, CaptureSession } from "./api";
import { type Annotation, type Handle, type Point, type Rect, resize, span } from "./canvas";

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
