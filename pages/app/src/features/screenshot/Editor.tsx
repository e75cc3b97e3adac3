// One capture's editor: the frozen screen, the selection, the annotations and
// the actions that hand the final image to the native side.
import { useMotionPreference } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { ProjectPicker } from "./ProjectPicker";
import {
  DimensionLabel,
  Dimmer,
  EditorFailure,
  PointerGuide,
  ResizeHandles,
  SelectionOutline,
  TextDraftBox,
  box,
} from "./EditorOverlay";
import { EditorToolbar } from "./EditorToolbar";
import { editorScene } from "./editorModel";
import { useEditorSession } from "./useEditorSession";

export function Editor({ sessionId }: { sessionId: string }) {
  useMotionPreference();
  const editor = useEditorSession(sessionId);
  const { frame, page, layout, marks, status, setStatus, pointer, actions, gestures } = editor;
  const { tool, draft, setDraft, history, commitText, preview } = marks;
  const { session, shown, mode, phase } = frame;
  const { busy, pickerOpen } = actions;

  if (!shown || !layout) return status ? <EditorFailure status={status} /> : null;

  const scene = editorScene(frame, layout, page, editor.toolbarSize);
  const { editable, screenSelection, hoverRect, labelRect, dimension, toolbarAt } = scene;
  const classes = ["screenshot-editor", `screenshot-phase-${phase}`, tool ? `screenshot-tool-${tool}` : ""];
  const canvasStyle = { left: layout.x, top: layout.y, width: layout.width, height: layout.height };

  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      aria-label="截图编辑器"
      data-selection-phase={phase}
      {...gestures.surface}
    >
      <canvas ref={editor.base} className="screenshot-canvas" style={canvasStyle} />
      {/* Cleared while no mark is being drawn: hidden then, the engine has
          one screen-sized layer less to composite on every frame. */}
      <canvas
        ref={editor.previewCanvas}
        className="screenshot-canvas"
        style={{ ...canvasStyle, visibility: preview ? undefined : "hidden" }}
      />
      <Dimmer page={page} hole={screenSelection} />
      {hoverRect && <div className="screenshot-window-hover" style={box(hoverRect)} />}
      {screenSelection && <SelectionOutline around={screenSelection} />}
      {phase === "awaiting" && mode === "region" && pointer && (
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
          color={marks.color}
          width={marks.width}
          busy={busy}
          canUndo={history.past.length > 0}
          canRedo={history.future.length > 0}
          onElement={editor.setToolbarElement}
          pickerButton={actions.pickerButton}
          onMode={editor.resetForMode}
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
          target={session?.target?.componentId ?? ""}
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
