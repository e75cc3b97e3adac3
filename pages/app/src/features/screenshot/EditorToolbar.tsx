// The floating toolbar beside a selection: the marking tools, undo and redo,
// the capture mode, the mark's colour and width, and the ways to finish.
import type { Ref } from "react";
import { ScreenshotIcon } from "./ScreenshotIcon";
import type { CaptureMode, FinishAction } from "./api";
import type { Point, Tool } from "./canvas";

export const TOOLS: readonly { tool: Tool; label: string; hint: string }[] = [
  { tool: "arrow", label: "箭头", hint: "箭头" },
  { tool: "rectangle", label: "矩形", hint: "矩形" },
  { tool: "text", label: "文字", hint: "文字 · Enter 确认" },
  { tool: "pen", label: "画笔", hint: "画笔" },
  { tool: "mosaic", label: "马赛克", hint: "马赛克" },
  { tool: "redact", label: "实色遮挡", hint: "实色遮挡：完全覆盖敏感信息" },
];
export const COLORS = ["#fa6b65", "#ffd66d", "#77ddb7", "#81bfff", "#ffffff"];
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

export interface EditorToolbarProps {
  at: Point;
  compact: boolean;
  mode: CaptureMode;
  tool: Tool | null;
  color: string;
  width: number;
  busy: boolean;
  canUndo: boolean;
  canRedo: boolean;
  onElement: (element: HTMLDivElement | null) => void;
  pickerButton: Ref<HTMLButtonElement>;
  onMode: (mode: CaptureMode) => void;
  onTool: (tool: Tool) => void;
  onUndo: () => void;
  onRedo: () => void;
  onColor: (color: string) => void;
  onWidth: (width: number) => void;
  onPicker: () => void;
  onFinish: (action: FinishAction) => void;
  onCancel: () => void;
}

export function EditorToolbar({
  at,
  compact,
  mode,
  tool,
  color,
  width,
  busy,
  canUndo,
  canRedo,
  onElement,
  pickerButton,
  onMode,
  onTool,
  onUndo,
  onRedo,
  onColor,
  onWidth,
  onPicker,
  onFinish,
  onCancel,
}: EditorToolbarProps) {
  return (
    <div
      ref={onElement}
      className={`screenshot-toolbar${compact ? " screenshot-toolbar-compact" : ""}`}
      role="toolbar"
      aria-label="截图工具栏"
      data-screenshot-ui
      style={{ left: at.x, top: at.y }}
    >
      <div className="screenshot-toolbar-row">
        {mode === "region" && (
          <button
            type="button"
            title="重新选择区域"
            aria-pressed={!tool}
            disabled={busy}
            onClick={() => onMode("region")}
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
            onClick={() => onTool(t.tool)}
          >
            <ScreenshotIcon name={t.tool} />
            <span>{t.label}</span>
          </button>
        ))}
        <button
          type="button"
          title="撤销 Ctrl+Z"
          disabled={busy || !canUndo}
          onClick={onUndo}
        >
          <ScreenshotIcon name="undo" />
          <span>撤销</span>
        </button>
        <button
          type="button"
          title="重做 Shift+Ctrl+Z"
          disabled={busy || !canRedo}
          onClick={onRedo}
        >
          <ScreenshotIcon name="redo" />
          <span>重做</span>
        </button>
        <select
          aria-label="截图模式"
          title="切换截图模式"
          value={mode}
          disabled={busy}
          onChange={(e) => onMode(e.target.value as CaptureMode)}
        >
          {MODES.map((m) => (
            <option key={m.mode} value={m.mode}>
              {m.label}
            </option>
          ))}
        </select>
        <button type="button" title="取消 Esc" aria-label="取消截图" disabled={busy} onClick={onCancel}>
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
              onClick={() => onColor(c)}
            />
          ))}
        </div>
        <select
          aria-label="线条粗细"
          value={width}
          disabled={busy}
          onChange={(e) => onWidth(Number(e.target.value))}
        >
          {WIDTHS.map((w) => (
            <option key={w.width} value={w.width}>
              {w.label}
            </option>
          ))}
        </select>
        <button ref={pickerButton} type="button" title="保存到项目或子项目" disabled={busy} onClick={onPicker}>
          <ScreenshotIcon name="folder" />
          <span>存到项目</span>
        </button>
        <button type="button" title="悬浮贴图" disabled={busy} onClick={() => onFinish("pin")}>
          <ScreenshotIcon name="pin" />
          <span>贴图</span>
        </button>
        <button type="button" title="保存 PNG" disabled={busy} onClick={() => onFinish("save")}>
          <ScreenshotIcon name="save" />
          <span>保存</span>
        </button>
        <button
          type="button"
          className="screenshot-primary"
          title="复制并结束 Enter"
          disabled={busy}
          onClick={() => onFinish("copy")}
        >
          <ScreenshotIcon name="copy" />
          <span>复制</span>
          <kbd>↵</kbd>
        </button>
      </div>
    </div>
  );
}
