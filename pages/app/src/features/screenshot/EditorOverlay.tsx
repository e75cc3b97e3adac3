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

export function Dimmer({ page, hole }: { page: Size; hole: Rect | null }) {
  if (!hole) return <div className="screenshot-dim" style={{ left: 0, top: 0, width: page.width, height: page.height }} />;
  const right = hole.x + hole.width;
  const bottom = hole.y + hole.height;
  return (
    <>
      <div className="screenshot-dim" style={{ left: 0, top: 0, width: page.width, height: hole.y }} />
      <div className="screenshot-dim" style={{ left: 0, top: bottom, width: page.width, height: page.height - bottom }} />
      <div className="screenshot-dim" style={{ left: 0, top: hole.y, width: hole.x, height: hole.height }} />
      <div className="screenshot-dim" style={{ left: right, top: hole.y, width: page.width - right, height: hole.height }} />
    </>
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
