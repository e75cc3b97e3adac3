// The editor's drawing and geometry layer: stateless functions on the shown
// image's logical space (points, origin top-left). The page owns all state.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Tool = "arrow" | "rectangle" | "text" | "pen" | "mosaic" | "redact";

export interface Annotation {
  tool: Tool;
  start: Point;
  end: Point;
  color: string;
  width: number;
  text?: string;
  points?: Point[];
}

export interface History {
  past: Annotation[][];
  present: Annotation[];
  future: Annotation[][];
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const HISTORY_DEPTH = 100;
export const EMPTY_HISTORY: History = { past: [], present: [], future: [] };
export const SCREEN_MARGIN = 12;
const MOSAIC_CELL = 12;
const REDACT_FILL = "#17191c";
const TEXT_FONT = '-apple-system, BlinkMacSystemFont, "Noto Sans CJK SC", sans-serif';

export const textSize = (width: number) => 15 + 2 * width;
export const textLineStep = (width: number) => textSize(width) * 1.35;

// lo wins when the range is empty, so a box larger than the page hugs its start.
export const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export const clampPoint = (p: Point, r: Rect): Point => ({
  x: clamp(p.x, r.x, r.x + r.width),
  y: clamp(p.y, r.y, r.y + r.height),
});

export const span = (a: Point, b: Point): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(a.x - b.x),
  height: Math.abs(a.y - b.y),
});

export function clampRect(r: Rect, w: number, h: number): Rect {
  const bounds = { x: 0, y: 0, width: w, height: h };
  return span(clampPoint({ x: r.x, y: r.y }, bounds), clampPoint({ x: r.x + r.width, y: r.y + r.height }, bounds));
}

export const contains = (r: Rect, p: Point) =>
  p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;

const positive = (...values: number[]) => values.every((v) => Number.isFinite(v) && v > 0);

// Partly covered pixels at the edges belong to the result: floor at the
// start, ceiling at the end.
export function toPixels(r: Rect, w: number, h: number, pw: number, ph: number): Rect {
  if (!positive(w, h, pw, ph)) throw new Error("截图尺寸无效");
  const c = clampRect(r, w, h);
  const x0 = Math.floor((c.x * pw) / w);
  const y0 = Math.floor((c.y * ph) / h);
  const x1 = Math.min(pw, Math.ceil(((c.x + c.width) * pw) / w));
  const y1 = Math.min(ph, Math.ceil(((c.y + c.height) * ph) / h));
  return { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) };
}

export function fit(w: number, h: number, pageWidth: number, pageHeight: number) {
  const scale = Math.min(1, pageWidth / w, pageHeight / h);
  const width = w * scale;
  const height = h * scale;
  return { x: (pageWidth - width) / 2, y: (pageHeight - height) / 2, width, height, scale };
}

export interface Size {
  width: number;
  height: number;
}

// Below the selection, else above it, else inside near its top.
export function toolbarPosition(s: Rect, page: Size, box: Size): Point {
  const m = SCREEN_MARGIN;
  const x = clamp(s.x + s.width - box.width, m, page.width - box.width - m);
  const below = s.y + s.height + m;
  const above = s.y - box.height - m;
  if (below + box.height <= page.height - m) return { x, y: below };
  if (above >= m) return { x, y: above };
  return { x, y: clamp(s.y + 16, m, page.height - box.height - m) };
}

// A handle dragged past the opposite edge flips the rectangle.
export function resize(r: Rect, handle: Handle, point: Point, w: number, h: number): Rect {
  const p = clampPoint(point, { x: 0, y: 0, width: w, height: h });
  const left = handle.includes("w") ? p.x : r.x;
  const right = handle.includes("e") ? p.x : r.x + r.width;
  const top = handle.includes("n") ? p.y : r.y;
  const bottom = handle.includes("s") ? p.y : r.y + r.height;
  return span({ x: left, y: top }, { x: right, y: bottom });
}

export const push = (history: History, annotation: Annotation): History => ({
  past: [...history.past.slice(-(HISTORY_DEPTH - 1)), history.present],
  present: [...history.present, annotation],
  future: [],
});

export function undo(history: History): History {
  if (history.past.length === 0) return history;
  return {
    past: history.past.slice(0, -1),
    present: history.past[history.past.length - 1],
    future: [history.present, ...history.future],
  };
}

export function redo(history: History): History {
  if (history.future.length === 0) return history;
  return {
    past: [...history.past, history.present],
    present: history.future[0],
    future: history.future.slice(1),
  };
}

type Drawable = HTMLCanvasElement;

function context(canvas: Drawable, failure: string): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(failure);
  return ctx;
}

// Resizing clears the backing store, so it happens only when the size differs.
function sizeTo(canvas: Drawable, width: number, height: number) {
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
}

export function drawBase(canvas: Drawable, image: HTMLImageElement, w: number, h: number, list: Annotation[]) {
  sizeTo(canvas, image.naturalWidth, image.naturalHeight);
  const ctx = context(canvas, "无法创建截图画布");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(image, 0, 0);
  drawAnnotations(canvas, w, h, list);
}

export function drawPreview(preview: Drawable, base: Drawable, w: number, h: number, annotation: Annotation | null) {
  sizeTo(preview, base.width, base.height);
  const ctx = context(preview, "无法创建截图标注画布");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, preview.width, preview.height);
  if (annotation) drawAnnotations(preview, w, h, [annotation], base);
}

// The mosaic reads the canvas as drawn so far, so it pixelates the image and
// every earlier mark beneath it; a preview passes the base as its source.
function drawMosaic(ctx: CanvasRenderingContext2D, canvas: Drawable, r: Rect, w: number, h: number, source?: Drawable) {
  const p = toPixels(r, w, h, canvas.width, canvas.height);
  if (p.width === 0 || p.height === 0) return;
  const sx = canvas.width / w;
  const sy = canvas.height / h;
  const small = document.createElement("canvas");
  small.width = Math.max(1, Math.ceil(p.width / (MOSAIC_CELL * sx)));
  small.height = Math.max(1, Math.ceil(p.height / (MOSAIC_CELL * sy)));
  const cells = small.getContext("2d");
  if (!cells) throw new Error("无法创建马赛克画布");
  if (source) cells.drawImage(source, p.x, p.y, p.width, p.height, 0, 0, small.width, small.height);
  cells.drawImage(canvas, p.x, p.y, p.width, p.height, 0, 0, small.width, small.height);
  ctx.save();
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, small.width, small.height, p.x, p.y, p.width, p.height);
  ctx.restore();
}

function drawArrow(ctx: CanvasRenderingContext2D, a: Annotation) {
  const angle = Math.atan2(a.end.y - a.start.y, a.end.x - a.start.x);
  const head = 10 + 2 * a.width;
  ctx.beginPath();
  ctx.moveTo(a.start.x, a.start.y);
  ctx.lineTo(a.end.x, a.end.y);
  ctx.moveTo(a.end.x - head * Math.cos(angle - Math.PI / 6), a.end.y - head * Math.sin(angle - Math.PI / 6));
  ctx.lineTo(a.end.x, a.end.y);
  ctx.lineTo(a.end.x - head * Math.cos(angle + Math.PI / 6), a.end.y - head * Math.sin(angle + Math.PI / 6));
  ctx.stroke();
}

function drawPen(ctx: CanvasRenderingContext2D, a: Annotation) {
  ctx.beginPath();
  ctx.moveTo(a.start.x, a.start.y);
  const points = a.points ?? [];
  // A click without a drag still leaves a dot.
  if (points.length === 0) ctx.lineTo(a.start.x + 0.01, a.start.y);
  for (const p of points) ctx.lineTo(p.x, p.y);
  ctx.stroke();
}

function drawText(ctx: CanvasRenderingContext2D, a: Annotation) {
  const size = textSize(a.width);
  ctx.font = `500 ${size}px ${TEXT_FONT}`;
  ctx.textBaseline = "top";
  (a.text ?? "").split("\n").forEach((line, i) => ctx.fillText(line, a.start.x, a.start.y + i * textLineStep(a.width)));
}

export function drawAnnotations(canvas: Drawable, w: number, h: number, list: Annotation[], source?: Drawable) {
  const ctx = context(canvas, "无法创建截图画布");
  const sx = canvas.width / w;
  const sy = canvas.height / h;
  for (const a of list) {
    const r = span(a.start, a.end);
    if (a.tool === "mosaic") {
      drawMosaic(ctx, canvas, r, w, h, source);
      continue;
    }
    ctx.save();
    ctx.scale(sx, sy);
    ctx.strokeStyle = a.color;
    ctx.fillStyle = a.color;
    ctx.lineWidth = a.width;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    if (a.tool === "rectangle") ctx.strokeRect(r.x, r.y, r.width, r.height);
    else if (a.tool === "redact") {
      ctx.fillStyle = REDACT_FILL;
      ctx.fillRect(r.x, r.y, r.width, r.height);
    } else if (a.tool === "text") drawText(ctx, a);
    else if (a.tool === "pen") drawPen(ctx, a);
    else drawArrow(ctx, a);
    ctx.restore();
  }
}

export function exportSelection(canvas: Drawable, selection: Rect, w: number, h: number): string {
  const p = toPixels(selection, w, h, canvas.width, canvas.height);
  if (p.width < 1 || p.height < 1) throw new Error("请先选择截图区域");
  if (p.width === canvas.width && p.height === canvas.height) return canvas.toDataURL("image/png");
  const out = document.createElement("canvas");
  out.width = p.width;
  out.height = p.height;
  const ctx = out.getContext("2d");
  if (!ctx) throw new Error("无法导出截图");
  ctx.drawImage(canvas, p.x, p.y, p.width, p.height, 0, 0, p.width, p.height);
  return out.toDataURL("image/png");
}
