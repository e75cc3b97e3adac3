// One capture's editor: the frozen screen, the selection, the annotations and
// the actions that hand the final image to the native side.
import { useRef, useState } from "react";
import { useMotionPreference } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { ProjectPicker } from "./ProjectPicker";
import type { CaptureMode, CaptureSession } from "./api";
import { EMPTY_HISTORY, type Point, type Rect, clampPoint, fit, toPixels, toolbarPosition } from "./canvas";
import { DimensionLabel, Dimmer, EditorFailure, PointerGuide, ResizeHandles, TextDraftBox, box } from "./EditorOverlay";
import { EditorToolbar } from "./EditorToolbar";
import { type Gesture, type Phase, dimensionText, modeStart, onScreen } from "./editorModel";
import { useCanvases } from "./useCanvases";
import { useEditorActions } from "./useEditorActions";
import { useEditorGestures } from "./useEditorGestures";
import { type Shown, useBoxSize, useCapture, usePageSize } from "./useCapture";
import { useMarks } from "./useMarks";

const DEFAULT_TOOLBAR = { width: 626, height: 108 };

export function Editor({ sessionId }: { sessionId: string }) {
  useMotionPreference();
  const [capture, setCapture] = useState<CaptureSession | null>(null);
  const [display, setDisplay] = useState<Shown | null>(null);
  const page = usePageSize(display && { width: display.width, height: display.height });
  const [shown, setShown] = useState<Shown | null>(null);
  const [mode, setMode] = useState<CaptureMode>("region");
  const [selection, setSelection] = useState<Rect | null>(null);
  const [phase, setPhase] = useState<Phase>("awaiting");
  const marks = useMarks();
  const { tool, setTool, color, width, history, setHistory, draft, setDraft, preview, setPreview, commitText } = marks;
  const [hover, setHover] = useState<CaptureSession["windows"][number] | null>(null);
  const [windowCaptured, setWindowCaptured] = useState(false);
  const [status, setStatus] = useState("");
  const [pointer, setPointer] = useState<Point | null>(null);
  const [toolbarElement, setToolbarElement] = useState<HTMLDivElement | null>(null);
  const toolbarSize = useBoxSize(toolbarElement, DEFAULT_TOOLBAR);

  const gesture = useRef<Gesture | null>(null);

  const frame = (framed: { selection: Rect | null; phase: Phase }) => {
    setSelection(framed.selection);
    setPhase(framed.phase);
  };

  const { captureId, fail, drawn } = useCapture(sessionId, setStatus, (session, shownImage) => {
    setCapture(session);
    setDisplay(shownImage);
    setShown(shownImage);
    setMode(session.mode);
    actions.aim(session.target);
    if (session.mode === "fullscreen") frame(modeStart("fullscreen", shownImage));
  });

  const { base, previewCanvas } = useCanvases(shown, history.present, preview, fail, drawn);

  const layout = shown ? fit(shown.width, shown.height, page.width, page.height) : null;
  const editable = phase === "selected" && selection !== null && selection.width >= 2 && selection.height >= 2;

  const toImage = (clientX: number, clientY: number): Point | null => {
    if (!layout || !shown) return null;
    const p = { x: (clientX - layout.x) / layout.scale, y: (clientY - layout.y) / layout.scale };
    return clampPoint(p, { x: 0, y: 0, width: shown.width, height: shown.height });
  };

  const toScreen = (r: Rect) => (layout ? onScreen(layout, r) : r);

  const resetForMode = (next: CaptureMode) => {
    if (busy) return;
    commitText();
    gesture.current = null;
    setPreview(null);
    setDraft(null);
    setHistory(EMPTY_HISTORY);
    setShown(display);
    setWindowCaptured(false);
    setHover(null);
    setTool(null);
    setStatus("");
    setMode(next);
    frame(modeStart(next, display));
  };

  // A window's own capture replaces the frozen screen, all of it selected.
  const showWindow = (next: Shown) => {
    setShown(next);
    frame(modeStart("fullscreen", next));
    setWindowCaptured(true);
    setHover(null);
    setHistory(EMPTY_HISTORY);
  };

  const actions = useEditorActions({
    ...{ captureId, gesture, base, shown, display, selection, history, editable },
    ...{ commitText, setStatus, setPreview, setHistory, showWindow },
  });
  const { busy, pickerOpen } = actions;

  const gestures = useEditorGestures({
    ...{ gesture, shown, mode, tool, color, width, busy, editable, selection, history, windowCaptured },
    ...{ windows: capture?.windows ?? [], toImage, commitText, captureWindow: (id) => void actions.captureWindow(id) },
    ...{ setDraft, setPreview, setSelection, setPhase, setHistory, setPointer, setHover },
  });

  if (!shown || !layout) return status ? <EditorFailure status={status} /> : null;

  const screenSelection = selection ? toScreen(selection) : null;
  const pixels =
    selection && selection.width > 0 && selection.height > 0
      ? toPixels(selection, shown.width, shown.height, shown.image.naturalWidth, shown.image.naturalHeight)
      : null;
  const dimension = dimensionText(pixels, mode, windowCaptured, hover);
  const toolbarAt = screenSelection && editable ? toolbarPosition(screenSelection, page, toolbarSize) : null;
  const classes = ["screenshot-editor", `screenshot-phase-${phase}`, tool ? `screenshot-tool-${tool}` : ""];
  const hoverRect = hover && mode === "window" && !windowCaptured ? toScreen(hover) : null;
  const labelRect = screenSelection ?? hoverRect;
  const canvasStyle = { left: layout.x, top: layout.y, width: layout.width, height: layout.height };

  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      aria-label="截图编辑器"
      data-selection-phase={phase}
      {...gestures.surface}
    >
      <canvas ref={base} className="screenshot-canvas" style={canvasStyle} />
      <canvas ref={previewCanvas} className="screenshot-canvas" style={canvasStyle} />
      <Dimmer page={page} hole={screenSelection} />
      {hoverRect && <div className="screenshot-window-hover" style={box(hoverRect)} />}
      {screenSelection && <div className="screenshot-selection" style={box(screenSelection)} />}
      {phase === "awaiting" && mode === "region" && pointer && layout && (
        <PointerGuide at={{ x: layout.x + pointer.x * layout.scale, y: layout.y + pointer.y * layout.scale }} />
      )}
      {labelRect && dimension && <DimensionLabel at={labelRect} text={dimension} />}
      {mode === "region" && editable && !tool && !busy && screenSelection && (
        <ResizeHandles around={screenSelection} onStart={gestures.startResize} />
      )}
      {draft && (
        <TextDraftBox
          draft={draft}
          layout={layout}
          page={page}
          onText={(text) => setDraft({ ...draft, text })}
          onCommit={commitText}
        />
      )}
      {toolbarAt && (
        <EditorToolbar
          at={toolbarAt}
          compact={page.width < 581}
          mode={mode}
          tool={tool}
          color={color}
          width={width}
          busy={busy}
          canUndo={history.past.length > 0}
          canRedo={history.future.length > 0}
          onElement={setToolbarElement}
          pickerButton={actions.pickerButton}
          onMode={resetForMode}
          onTool={marks.chooseTool}
          onUndo={marks.undoMark}
          onRedo={marks.redoMark}
          onColor={marks.setColor}
          onWidth={marks.setWidth}
          onPicker={actions.openPicker}
          onFinish={(action) => void actions.finish(action)}
          onCancel={() => void actions.cancel()}
        />
      )}
      <Presence present={pickerOpen} kind="dialog">
        <ProjectPicker
          target={capture?.target?.componentId ?? ""}
          project={actions.project}
          task={actions.task}
          busy={busy}
          attached={actions.attached}
          onProject={actions.chooseProject}
          onTask={actions.setTask}
          onError={setStatus}
          onConfirm={() => void actions.attach()}
          onClose={actions.closePicker}
        />
      </Presence>
      {(status || busy) && (
        <div className="screenshot-status" role="alert" data-screenshot-ui>
          {status || "正在处理…"}
        </div>
      )}
    </div>
  );
}
