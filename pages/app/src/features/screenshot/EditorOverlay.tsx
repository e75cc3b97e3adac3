// What the editor draws over the frozen screen: the dimmed surroundings, the
// selection and its handles, the size label, the pointer guide and the box a
// text mark is typed in.
import type { PointerEvent as ReactPointerEvent } from "react";
import { HANDLES, type Handle, type Point, type Rect, clamp, textSize } from "./canvas";
import type { TextDraft } from "./editorModel";

type Size = { width: number; height: number };
type Layout = { x: number; y: number; scale: number };

export const box = (r: Rect) => ({ left: r.x, top: r.y, width: r.width, height: r.height });

function handleAt(r: Rect, handle: Handle) {
  const x = handle.includes("w") ? r.x : handle.includes("e") ? r.x + r.width : r.x + r.width / 2;
  const y = handle.includes("n") ? r.y : handle.includes("s") ? r.y + r.height : r.y + r.height / 2;
  return { left: x - 4, top: y - 4 };
}

// The dimmed surroundings and the selection's outline are 1-px elements on
// layers of their own, stretched over their rectangles by a transform alone:
// a drag then changes transforms only, which the compositor applies without
// painting the frozen screen beneath again. Edges fall on device pixels, as
// the engine snaps a box's edges, so strips meet without a seam or a line
// dimmed twice.

const stretch = ({ x, y, width, height }: Rect) => ({
  transform: `translate(${x}px, ${y}px) scale(${width}, ${height})`,
});

const snapper = (ratio: number) => (v: number) => Math.round(v * ratio) / ratio;

// What the dim covers: the whole page, or the four strips around the hole.
export function dimStrips(page: Size, hole: Rect | null, ratio: number): Rect[] {
  if (!hole) return [{ x: 0, y: 0, width: page.width, height: page.height }];
  const snap = snapper(ratio);
  const [left, top] = [snap(hole.x), snap(hole.y)];
  const [right, bottom] = [snap(hole.x + hole.width), snap(hole.y + hole.height)];
  return [
    { x: 0, y: 0, width: page.width, height: top },
    { x: 0, y: bottom, width: page.width, height: page.height - bottom },
    { x: 0, y: top, width: left, height: bottom - top },
    { x: right, y: top, width: page.width - right, height: bottom - top },
  ];
}

// The outline's 1-px ring inside the selection, at least 2 × 2 as a border
// box of that border is; the corners belong to the top and bottom edges.
export function outlineEdges(r: Rect, ratio: number): { at: Rect; edges: Rect[] } {
  const snap = snapper(ratio);
  const [left, top] = [snap(r.x), snap(r.y)];
  const width = snap(r.x + Math.max(r.width, 2)) - left;
  const height = snap(r.y + Math.max(r.height, 2)) - top;
  return {
    at: { x: left, y: top, width, height },
    edges: [
      { x: 0, y: 0, width, height: 1 },
      { x: 0, y: height - 1, width, height: 1 },
      { x: 0, y: 1, width: 1, height: height - 2 },
      { x: width - 1, y: 1, width: 1, height: height - 2 },
    ],
  };
}

export function Dimmer({ page, hole }: { page: Size; hole: Rect | null }) {
  return dimStrips(page, hole, window.devicePixelRatio || 1).map((strip, i) => (
    <div key={i} className="screenshot-dim" style={stretch(strip)} />
  ));
}

// The selection element sits at the outline's corner, its edges inside it.
export function SelectionOutline({ around }: { around: Rect }) {
  const { at, edges } = outlineEdges(around, window.devicePixelRatio || 1);
  return (
    <div className="screenshot-selection" style={{ transform: `translate(${at.x}px, ${at.y}px)` }}>
      {edges.map((edge, i) => (
        <div key={i} className="screenshot-selection-edge" style={stretch(edge)} />
      ))}
    </div>
  );
}

export function PointerGuide({ at }: { at: Point }) {
  return (
    <>
      <div className="screenshot-guide-x" style={{ top: at.y }} />
      <div className="screenshot-guide-y" style={{ left: at.x }} />
      <div className="screenshot-guide-ring" style={{ left: at.x - 10, top: at.y - 10 }} />
    </>
  );
}

export function DimensionLabel({ at, text }: { at: Rect; text: string }) {
  return (
    <div className="screenshot-dimension" data-screenshot-ui style={{ left: at.x, top: at.y < 34 ? at.y + 8 : at.y - 31 }}>
      {text}
    </div>
  );
}

export function ResizeHandles({
  around,
  onStart,
}: {
  around: Rect;
  onStart: (event: ReactPointerEvent<HTMLButtonElement>, handle: Handle) => void;
}) {
  return HANDLES.map((handle) => (
    <button
      key={handle}
      type="button"
      className="screenshot-handle"
      data-screenshot-ui
      aria-label={`调整截图区域 ${handle}`}
      style={handleAt(around, handle)}
      onPointerDown={(e) => onStart(e, handle)}
    />
  ));
}

export function TextDraftBox({
  draft,
  layout,
  page,
  onText,
  onCommit,
}: {
  draft: TextDraft;
  layout: Layout;
  page: Size;
  onText: (text: string) => void;
  onCommit: () => void;
}) {
  return (
    <textarea
      className="screenshot-text"
      data-screenshot-ui
      aria-label="输入标注文字"
      placeholder="输入文字"
      autoFocus
      value={draft.text}
      style={{
        left: clamp(layout.x + draft.point.x * layout.scale, 4, page.width - 240),
        top: clamp(layout.y + draft.point.y * layout.scale, 4, page.height - 90),
        color: draft.color,
        fontSize: textSize(draft.width) * layout.scale,
      }}
      onChange={(e) => onText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
          e.preventDefault();
          onCommit();
        }
      }}
    />
  );
}

// Before the capture is shown a failure is all the editor has to show.
export function EditorFailure({ status }: { status: string }) {
  return (
    <div className="screenshot-editor screenshot-phase-awaiting" aria-label="截图编辑器" data-selection-phase="awaiting">
      <div className="screenshot-status" role="alert" data-screenshot-ui>
        {status}
      </div>
    </div>
  );
}
