// One capture's editor: the frozen screen, the selection, the annotations and
// the actions that hand the final image to the native side.
import { type PointerEvent as ReactPointerEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useMotionPreference } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { save } from "../../shared/shell/dialog";
import { ProjectPicker } from "./ProjectPicker";
import { ScreenshotIcon } from "./ScreenshotIcon";
import { type CaptureMode, type CaptureSession, type FinishAction, errorText, screenshotApi } from "./api";
import {
  type Annotation,
  EMPTY_HISTORY,
  HANDLES,
  type Handle,
  type History,
  type Point,
  type Rect,
  type Tool,
  clamp,
  clampPoint,
  contains,
  drawBase,
  drawPreview,
  exportSelection,
  fit,
  push,
  redo,
  resize,
  span,
  textSize,
  toPixels,
  toolbarPosition,
  undo,
} from "./canvas";

type Phase = "awaiting" | "selecting" | "selected";

interface Shown {
  image: HTMLImageElement;
  width: number;
  height: number;
}

interface TextDraft {
  point: Point;
  text: string;
  color: string;
  width: number;
}

type Gesture =
  | { kind: "select"; pointerId: number; start: Point }
  | { kind: "resize"; pointerId: number; handle: Handle; from: Rect }
  | { kind: "draw"; pointerId: number; annotation: Annotation };

export const TOOLS: readonly { tool: Tool; label: string; hint: string }[] = [
  { tool: "arrow", label: "箭头", hint: "箭头" },
  { tool: "rectangle", label: "矩形", hint: "矩形" },
  { tool: "text", label: "文字", hint: "文字 · Enter 确认" },
  { tool: "pen", label: "画笔", hint: "画笔" },
  { tool: "mosaic", label: "马赛克", hint: "马赛克" },
  { tool: "redact", label: "实色遮挡", hint: "实色遮挡：完全覆盖敏感信息" },
];
const COLORS = ["#fa6b65", "#ffd66d", "#77ddb7", "#81bfff", "#ffffff"];
const WIDTHS = [
  { width: 2, label: "细" },
  { width: 3, label: "中" },
  { width: 5, label: "粗" },
];
const MODES: readonly { mode: CaptureMode; label: string }[] = [
  { mode: "region", label: "区域" },
  { mode: "window", label: "窗口" },
  { mode: "fullscreen", label: "全屏" },
];
const MIN_REGION = 6;
const MIN_SHAPE = 2;
const DEFAULT_TOOLBAR = { width: 626, height: 108 };
const ATTACHED_PREFIX = "图片已保存到项目，关闭截图时遇到问题。";

const isRegion = (r: Rect | null) => r !== null && r.width >= MIN_REGION && r.height >= MIN_REGION;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("截图图像加载失败，请取消后重试"));
    image.src = url;
  });
}

// "Nimbrett待办_截图_2026-12-19T09-20-16-123Z.png"
export function defaultSaveName(now: Date): string {
  return `Nimbrett待办_截图_${now.toISOString().replace(/[:.]/g, "-")}.png`;
}

export const withPngExtension = (path: string) => (/\.png$/i.test(path) ? path : `${path}.png`);

const isTyping = (target: EventTarget | null) =>
  target instanceof HTMLElement && ["INPUT", "TEXTAREA", "SELECT", "BUTTON"].includes(target.tagName);

// The window's inner size. A hidden window keeps its old size until it has
// been shown and its resize has reached the page, so until then the page lays
// itself out for `placed`, the size the native side has given the window over
// the captured display: the first frame shown is then already right, and so
// is a press that comes before that resize.
function usePageSize(placed: { width: number; height: number } | null) {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [settled, setSettled] = useState(document.visibilityState !== "hidden");
  useEffect(() => {
    const onResize = () => {
      setSize({ width: window.innerWidth, height: window.innerHeight });
      if (document.visibilityState !== "hidden") setSettled(true);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return !settled && placed ? placed : size;
}

export function Editor({ sessionId }: { sessionId: string }) {
  useMotionPreference();
  const [capture, setCapture] = useState<CaptureSession | null>(null);
  const [display, setDisplay] = useState<Shown | null>(null);
  const page = usePageSize(display && { width: display.width, height: display.height });
  const [shown, setShown] = useState<Shown | null>(null);
  const [mode, setMode] = useState<CaptureMode>("region");
  const [selection, setSelection] = useState<Rect | null>(null);
  const [phase, setPhase] = useState<Phase>("awaiting");
  const [tool, setTool] = useState<Tool | null>(null);
  const [color, setColor] = useState(COLORS[0]);
  const [width, setWidth] = useState(3);
  const [history, setHistory] = useState<History>(EMPTY_HISTORY);
  const [draft, setDraft] = useState<TextDraft | null>(null);
  const [preview, setPreview] = useState<Annotation | null>(null);
  const [hover, setHover] = useState<CaptureSession["windows"][number] | null>(null);
  const [windowCaptured, setWindowCaptured] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [pointer, setPointer] = useState<Point | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [project, setProject] = useState("");
  const [task, setTask] = useState("");
  const [attached, setAttached] = useState(false);
  const [toolbarSize, setToolbarSize] = useState(DEFAULT_TOOLBAR);
  const [toolbarElement, setToolbarElement] = useState<HTMLDivElement | null>(null);

  const captureId = useRef(sessionId);
  const base = useRef<HTMLCanvasElement>(null);
  const previewCanvas = useRef<HTMLCanvasElement>(null);
  const pickerButton = useRef<HTMLButtonElement>(null);
  const gesture = useRef<Gesture | null>(null);
  const latestPoint = useRef<Point | null>(null);
  const frame = useRef(0);
  const windowRequest = useRef(0);
  const windowPending = useRef(false);
  const timings = useRef({ loadMs: 0, decodeMs: 0, drawMs: 0, decodedAt: 0 });
  const readySent = useRef(false);
  const readyAcknowledged = useRef(false);
  const failureReported = useRef(false);

  // Before the native side acknowledged ready a failure ends the capture;
  // afterwards it only shows.
  const fail = useCallback((error: unknown) => {
    const text = errorText(error);
    setStatus(text);
    if (readyAcknowledged.current || failureReported.current) return;
    failureReported.current = true;
    const id = captureId.current;
    screenshotApi.editorFailed(id, text).catch((notifyError: unknown) => {
      const message = `截图准备失败：${text}；无法通知截图服务：${errorText(notifyError)}`;
      setStatus(message);
      console.error(message);
      if (!id) screenshotApi.cancel("").catch((e: unknown) => console.error("无法结束未初始化的截图会话", e));
    });
  }, []);

  useEffect(() => {
    let live = true;
    const started = performance.now();
    (async () => {
      const session = await screenshotApi.session(sessionId);
      timings.current.loadMs = performance.now() - started;
      captureId.current = session.id;
      const decodeStart = performance.now();
      const image = await loadImage(session.imageDataUrl);
      timings.current.decodeMs = performance.now() - decodeStart;
      timings.current.decodedAt = performance.now();
      if (!live) return;
      const shownImage = { image, width: session.logicalWidth, height: session.logicalHeight };
      setCapture(session);
      setDisplay(shownImage);
      setShown(shownImage);
      setMode(session.mode);
      setProject(session.target?.componentId ?? "");
      setTask(session.target?.taskId ?? "");
      if (session.mode === "fullscreen") {
        setSelection({ x: 0, y: 0, width: session.logicalWidth, height: session.logicalHeight });
        setPhase("selected");
      }
    })().catch((error: unknown) => live && fail(error));
    return () => {
      live = false;
    };
  }, [sessionId, fail]);

  useLayoutEffect(() => {
    if (!shown || !base.current) return;
    try {
      drawBase(base.current, shown.image, shown.width, shown.height, history.present);
    } catch (error) {
      fail(error);
      return;
    }
    if (readySent.current) return;
    readySent.current = true;
    timings.current.drawMs = performance.now() - timings.current.decodedAt;
    const { loadMs, decodeMs, drawMs } = timings.current;
    queueMicrotask(() => {
      if (failureReported.current) return;
      screenshotApi
        .editorReady(captureId.current, { loadMs, decodeMs, drawMs })
        .then(() => {
          readyAcknowledged.current = true;
        })
        .catch(fail);
    });
  }, [shown, history.present, fail]);

  useLayoutEffect(() => {
    if (!shown || !base.current || !previewCanvas.current) return;
    try {
      drawPreview(previewCanvas.current, base.current, shown.width, shown.height, preview);
    } catch (error) {
      fail(error);
    }
  }, [shown, history.present, preview, fail]);

  useEffect(() => {
    if (!toolbarElement) return;
    const observer = new ResizeObserver(() => {
      const box = toolbarElement.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) setToolbarSize({ width: box.width, height: box.height });
    });
    observer.observe(toolbarElement);
    return () => observer.disconnect();
  }, [toolbarElement]);

  const layout = shown ? fit(shown.width, shown.height, page.width, page.height) : null;
  const editable = phase === "selected" && selection !== null && selection.width >= 2 && selection.height >= 2;

  const toImage = (clientX: number, clientY: number): Point | null => {
    if (!layout || !shown) return null;
    const p = { x: (clientX - layout.x) / layout.scale, y: (clientY - layout.y) / layout.scale };
    return clampPoint(p, { x: 0, y: 0, width: shown.width, height: shown.height });
  };

  const toScreen = (r: Rect): Rect =>
    layout
      ? {
          x: layout.x + r.x * layout.scale,
          y: layout.y + r.y * layout.scale,
          width: r.width * layout.scale,
          height: r.height * layout.scale,
        }
      : r;

  // Commits the text being typed and answers the resulting history.
  const commitText = (): History => {
    if (!draft) return history;
    setDraft(null);
    if (draft.text.trim() === "") return history;
    const next = push(history, {
      tool: "text",
      start: draft.point,
      end: draft.point,
      color: draft.color,
      width: draft.width,
      text: draft.text,
    });
    setHistory(next);
    return next;
  };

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
    if (next === "fullscreen" && display) {
      setSelection({ x: 0, y: 0, width: display.width, height: display.height });
      setPhase("selected");
    } else {
      setSelection(null);
      setPhase("awaiting");
    }
  };

  const exportImage = (): string => {
    if (!shown || !base.current || !selection) throw new Error("请先选择截图区域");
    // The base already shows every committed mark; only a text still being
    // typed has to be drawn into it first.
    const list = commitText().present;
    if (list !== history.present) drawBase(base.current, shown.image, shown.width, shown.height, list);
    return exportSelection(base.current, selection, shown.width, shown.height);
  };

  const run = async (work: () => Promise<void>) => {
    if (!editable || busy || gesture.current) return;
    setBusy(true);
    setStatus("");
    try {
      await work();
    } catch (error) {
      setStatus(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const finish = (action: FinishAction) =>
    run(async () => {
      const url = exportImage();
      if (action !== "save") {
        await screenshotApi.finish(url, action);
        return;
      }
      const path = await save({
        title: "保存截图",
        defaultPath: defaultSaveName(new Date()),
        filters: [{ name: "PNG 图片", extensions: ["png"] }],
      });
      if (path) await screenshotApi.finish(url, "save", withPngExtension(path));
    });

  // A stored image is never stored twice: after it only the cancel remains.
  const attach = () =>
    run(async () => {
      if (!attached) {
        const url = exportImage();
        if (!project) throw new Error("请选择要保存到的项目");
        await screenshotApi.attach(url, project, task);
        setAttached(true);
      }
      try {
        await screenshotApi.cancel(captureId.current);
      } catch (error) {
        throw new Error(ATTACHED_PREFIX + errorText(error));
      }
    });

  const cancel = async () => {
    if (busy && !windowPending.current) return;
    windowRequest.current += 1;
    windowPending.current = false;
    gesture.current = null;
    setPreview(null);
    setBusy(true);
    try {
      await screenshotApi.cancel(captureId.current);
    } catch (error) {
      setStatus(errorText(error));
      setBusy(false);
    }
  };

  const captureWindow = async (id: number) => {
    if (!display) return;
    const request = ++windowRequest.current;
    windowPending.current = true;
    setBusy(true);
    setStatus("");
    try {
      const reply = await screenshotApi.window(id, captureId.current);
      const image = await loadImage(reply.imageDataUrl);
      if (request !== windowRequest.current) return;
      const ratio = display.image.naturalWidth / display.width;
      const next = { image, width: reply.pixelWidth / ratio, height: reply.pixelHeight / ratio };
      setShown(next);
      setSelection({ x: 0, y: 0, width: next.width, height: next.height });
      setWindowCaptured(true);
      setHover(null);
      setHistory(EMPTY_HISTORY);
      setPhase("selected");
    } catch (error) {
      if (request === windowRequest.current) setStatus(errorText(error));
    } finally {
      if (request === windowRequest.current) {
        windowPending.current = false;
        setBusy(false);
      }
    }
  };

  const windowAt = (p: Point) => capture?.windows.find((w) => contains(w, p)) ?? null;

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as Element).closest("[data-screenshot-ui]")) return;
    const p = toImage(event.clientX, event.clientY);
    if (!p || !shown || busy) return;
    commitText();
    if (tool) {
      if (!editable || !selection || !contains(selection, p)) return;
      if (tool === "text") {
        setDraft({ point: p, text: "", color, width });
        return;
      }
      const annotation: Annotation = { tool, start: p, end: p, color, width, ...(tool === "pen" ? { points: [p] } : {}) };
      gesture.current = { kind: "draw", pointerId: event.pointerId, annotation };
      setPreview(annotation);
    } else if (mode === "window" && !windowCaptured) {
      const target = windowAt(p);
      if (target) void captureWindow(target.id);
      return;
    } else if (mode === "region" && !windowCaptured) {
      gesture.current = { kind: "select", pointerId: event.pointerId, start: p };
      setSelection({ x: p.x, y: p.y, width: 0, height: 0 });
      setPhase("selecting");
      setHistory(EMPTY_HISTORY);
    } else return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const startResize = (event: ReactPointerEvent<HTMLButtonElement>, handle: Handle) => {
    if (event.button !== 0 || !selection || busy) return;
    event.stopPropagation();
    commitText();
    gesture.current = { kind: "resize", pointerId: event.pointerId, handle, from: selection };
    setPhase("selecting");
    event.currentTarget.closest<HTMLElement>(".screenshot-editor")?.setPointerCapture?.(event.pointerId);
  };

  const applyPoint = (p: Point) => {
    const g = gesture.current;
    if (!g || !shown) return;
    if (g.kind === "select") setSelection(span(g.start, p));
    else if (g.kind === "resize") setSelection(resize(g.from, g.handle, p, shown.width, shown.height));
    else setPreview({ ...g.annotation });
  };

  // Moves are coalesced to one state update per frame; a draw keeps every
  // pen point though.
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = toImage(event.clientX, event.clientY);
    if (!p) return;
    const g = gesture.current;
    if (g?.kind === "draw" && selection) {
      const q = clampPoint(p, selection);
      g.annotation = { ...g.annotation, end: q, ...(g.annotation.points ? { points: [...g.annotation.points, q] } : {}) };
    }
    latestPoint.current = p;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const latest = latestPoint.current;
      if (!latest) return;
      setPointer(latest);
      if (gesture.current) applyPoint(latest);
      else if (mode === "window" && !windowCaptured) setHover(windowAt(latest));
    });
  };

  const endGesture = (event: ReactPointerEvent<HTMLDivElement>, abandoned: boolean) => {
    const g = gesture.current;
    if (!g || g.pointerId !== event.pointerId || !shown) return;
    gesture.current = null;
    cancelAnimationFrame(frame.current);
    frame.current = 0;
    const p = toImage(event.clientX, event.clientY) ?? g.kind;
    if (g.kind === "select") {
      const rect = abandoned || typeof p === "string" ? null : span(g.start, p);
      setSelection(isRegion(rect) ? rect : null);
      setPhase(isRegion(rect) ? "selected" : "awaiting");
    } else if (g.kind === "resize") {
      const rect = abandoned || typeof p === "string" ? g.from : resize(g.from, g.handle, p, shown.width, shown.height);
      setSelection(isRegion(rect) ? rect : g.from);
      setPhase("selected");
    } else {
      const a = g.annotation;
      const long = Math.hypot(a.end.x - a.start.x, a.end.y - a.start.y) >= MIN_SHAPE;
      if (!abandoned && (a.tool === "pen" || long)) setHistory(push(history, a));
      setPreview(null);
    }
  };

  const handlers = useRef({ onKey: (_: KeyboardEvent) => {} });
  handlers.current.onKey = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (busy && !windowPending.current) return;
      void cancel();
      return;
    }
    if (busy) return;
    if (pickerOpen) {
      if (event.key === "Tab") cycleFocus(event);
      return;
    }
    if (isTyping(event.target)) return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "z") {
      event.preventDefault();
      commitText();
      setHistory((h) => (event.shiftKey ? redo(h) : undo(h)));
    } else if (event.key === "Enter") {
      event.preventDefault();
      void finish("copy");
    }
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handlers.current.onKey(event);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const chooseTool = (next: Tool) => {
    commitText();
    setTool((current) => (current === next ? null : next));
  };

  const openPicker = () => {
    commitText();
    setPickerOpen(true);
    setStatus("");
  };

  const closePicker = () => {
    setPickerOpen(false);
    pickerButton.current?.focus();
  };

  if (!shown || !layout) {
    return status ? (
      <div className="screenshot-editor screenshot-phase-awaiting" aria-label="截图编辑器" data-selection-phase="awaiting">
        <div className="screenshot-status" role="alert" data-screenshot-ui>
          {status}
        </div>
      </div>
    ) : null;
  }

  const screenSelection = selection ? toScreen(selection) : null;
  const pixels =
    selection && selection.width > 0 && selection.height > 0
      ? toPixels(selection, shown.width, shown.height, shown.image.naturalWidth, shown.image.naturalHeight)
      : null;
  const dimension = pixels
    ? `${pixels.width} × ${pixels.height}`
    : mode === "window" && !windowCaptured
      ? hover?.title || "点击截取窗口"
      : "";
  const toolbarAt = screenSelection && editable ? toolbarPosition(screenSelection, page, toolbarSize) : null;
  const classes = ["screenshot-editor", `screenshot-phase-${phase}`, tool ? `screenshot-tool-${tool}` : ""];
  const hoverRect = hover && mode === "window" && !windowCaptured ? toScreen(hover) : null;
  const labelRect = screenSelection ?? hoverRect;

  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      aria-label="截图编辑器"
      data-selection-phase={phase}
      onPointerDown={onPointerDown}
      onMouseDown={(e) => {
        // The press that places a text box leaves the keyboard with the box.
        if (tool === "text" && !(e.target as Element).closest("[data-screenshot-ui]")) e.preventDefault();
      }}
      onPointerMove={onPointerMove}
      onPointerUp={(e) => endGesture(e, false)}
      onPointerCancel={(e) => endGesture(e, true)}
      onLostPointerCapture={(e) => endGesture(e, true)}
      onPointerLeave={() => !gesture.current && setPointer(null)}
      onContextMenu={(e) => e.preventDefault()}
    >
      <canvas
        ref={base}
        className="screenshot-canvas"
        style={{ left: layout.x, top: layout.y, width: layout.width, height: layout.height }}
      />
      <canvas
        ref={previewCanvas}
        className="screenshot-canvas"
        style={{ left: layout.x, top: layout.y, width: layout.width, height: layout.height }}
      />
      <Dimmer page={page} hole={screenSelection} />
      {hoverRect && <div className="screenshot-window-hover" style={box(hoverRect)} />}
      {screenSelection && <div className="screenshot-selection" style={box(screenSelection)} />}
      {phase === "awaiting" && mode === "region" && pointer && layout && (
        <PointerGuide at={{ x: layout.x + pointer.x * layout.scale, y: layout.y + pointer.y * layout.scale }} />
      )}
      {labelRect && dimension && (
        <div
          className="screenshot-dimension"
          data-screenshot-ui
          style={{ left: labelRect.x, top: labelRect.y < 34 ? labelRect.y + 8 : labelRect.y - 31 }}
        >
          {dimension}
        </div>
      )}
      {mode === "region" && editable && !tool && !busy && screenSelection &&
        HANDLES.map((handle) => (
          <button
            key={handle}
            type="button"
            className="screenshot-handle"
            data-screenshot-ui
            aria-label={`调整截图区域 ${handle}`}
            style={handleAt(screenSelection, handle)}
            onPointerDown={(e) => startResize(e, handle)}
          />
        ))}
      {draft && (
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
          onChange={(e) => setDraft({ ...draft, text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              commitText();
            }
          }}
        />
      )}
      {toolbarAt && (
        <div
          ref={setToolbarElement}
          className={`screenshot-toolbar${page.width < 581 ? " screenshot-toolbar-compact" : ""}`}
          role="toolbar"
          aria-label="截图工具栏"
          data-screenshot-ui
          style={{ left: toolbarAt.x, top: toolbarAt.y }}
        >
          <div className="screenshot-toolbar-row">
            {mode === "region" && (
              <button
                type="button"
                title="重新选择区域"
                aria-pressed={!tool}
                disabled={busy}
                onClick={() => resetForMode("region")}
              >
                <ScreenshotIcon name="region" />
                <span>重新选择区域</span>
              </button>
            )}
            {TOOLS.map((t) => (
              <button
                key={t.tool}
                type="button"
                title={t.hint}
                aria-pressed={tool === t.tool}
                disabled={busy}
                onClick={() => chooseTool(t.tool)}
              >
                <ScreenshotIcon name={t.tool} />
                <span>{t.label}</span>
              </button>
            ))}
            <button
              type="button"
              title="撤销 Ctrl+Z"
              disabled={busy || history.past.length === 0}
              onClick={() => {
                commitText();
                setHistory(undo);
              }}
            >
              <ScreenshotIcon name="undo" />
              <span>撤销</span>
            </button>
            <button
              type="button"
              title="重做 Shift+Ctrl+Z"
              disabled={busy || history.future.length === 0}
              onClick={() => setHistory(redo)}
            >
              <ScreenshotIcon name="redo" />
              <span>重做</span>
            </button>
            <select
              aria-label="截图模式"
              title="切换截图模式"
              value={mode}
              disabled={busy}
              onChange={(e) => resetForMode(e.target.value as CaptureMode)}
            >
              {MODES.map((m) => (
                <option key={m.mode} value={m.mode}>
                  {m.label}
                </option>
              ))}
            </select>
            <button type="button" title="取消 Esc" aria-label="取消截图" disabled={busy} onClick={() => void cancel()}>
              <ScreenshotIcon name="close" />
            </button>
          </div>
          <div className="screenshot-toolbar-row">
            <div role="group" aria-label="标注颜色" className="screenshot-colors">
              {COLORS.map((c) => (
                <button
                  key={c}
                  type="button"
                  title={c}
                  aria-label={`颜色 ${c}`}
                  aria-pressed={color === c}
                  disabled={busy}
                  className="screenshot-swatch"
                  style={{ background: c }}
                  onClick={() => setColor(c)}
                />
              ))}
            </div>
            <select
              aria-label="线条粗细"
              value={width}
              disabled={busy}
              onChange={(e) => setWidth(Number(e.target.value))}
            >
              {WIDTHS.map((w) => (
                <option key={w.width} value={w.width}>
                  {w.label}
                </option>
              ))}
            </select>
            <button ref={pickerButton} type="button" title="保存到项目或子项目" disabled={busy} onClick={openPicker}>
              <ScreenshotIcon name="folder" />
              <span>存到项目</span>
            </button>
            <button type="button" title="悬浮贴图" disabled={busy} onClick={() => void finish("pin")}>
              <ScreenshotIcon name="pin" />
              <span>贴图</span>
            </button>
            <button type="button" title="保存 PNG" disabled={busy} onClick={() => void finish("save")}>
              <ScreenshotIcon name="save" />
              <span>保存</span>
            </button>
            <button
              type="button"
              className="screenshot-primary"
              title="复制并结束 Enter"
              disabled={busy}
              onClick={() => void finish("copy")}
            >
              <ScreenshotIcon name="copy" />
              <span>复制</span>
              <kbd>↵</kbd>
            </button>
          </div>
        </div>
      )}
      <Presence present={pickerOpen} kind="dialog">
        <ProjectPicker
          target={capture?.target?.componentId ?? ""}
          project={project}
          task={task}
          busy={busy}
          attached={attached}
          onProject={(id) => {
            setProject(id);
            setTask("");
          }}
          onTask={setTask}
          onError={setStatus}
          onConfirm={() => void attach()}
          onClose={closePicker}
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

// Moves focus to the next (or, with Shift, previous) enabled control of the
// picker, wrapping around.
function cycleFocus(event: KeyboardEvent) {
  const picker = document.querySelector<HTMLElement>(".screenshot-picker");
  if (!picker) return;
  const items = [
    ...picker.querySelectorAll<HTMLElement>("button:not(:disabled), select:not(:disabled), input:not(:disabled), [tabindex='0']"),
  ];
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
  items[next].focus();
}

const box = (r: Rect) => ({ left: r.x, top: r.y, width: r.width, height: r.height });

function handleAt(r: Rect, handle: Handle) {
  const x = handle.includes("w") ? r.x : handle.includes("e") ? r.x + r.width : r.x + r.width / 2;
  const y = handle.includes("n") ? r.y : handle.includes("s") ? r.y + r.height : r.y + r.height / 2;
  return { left: x - 4, top: y - 4 };
}

function Dimmer({ page, hole }: { page: { width: number; height: number }; hole: Rect | null }) {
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

function PointerGuide({ at }: { at: Point }) {
  return (
    <>
      <div className="screenshot-guide-x" style={{ top: at.y }} />
      <div className="screenshot-guide-y" style={{ left: at.x }} />
      <div className="screenshot-guide-ring" style={{ left: at.x - 10, top: at.y - 10 }} />
    </>
  );
}
