// The floating toolbar beside a selection: the marking tools, undo and redo,
// the capture mode, the mark's colour and width, and the ways to finish.
import type { ReactNode, Ref } from "react";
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
const FINISHES: readonly { action: FinishAction; title: string; label: string; primary?: true }[] = [
  { action: "pin", title: "悬浮贴图", label: "贴图" },
  { action: "save", title: "保存 PNG", label: "保存" },
  { action: "copy", title: "复制并结束 Enter", label: "复制", primary: true },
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

// A toolbar button: its icon and its label, or for an icon-only button the
// name in `ariaLabel`.
function ToolButton(props: {
  icon: string;
  title: string;
  label?: string;
  ariaLabel?: string;
  pressed?: boolean;
  primary?: boolean;
  disabled: boolean;
  onClick: () => void;
  ref?: Ref<HTMLButtonElement>;
  children?: ReactNode;
}) {
  return (
    <button
      ref={props.ref}
      type="button"
      className={props.primary ? "screenshot-primary" : undefined}
      title={props.title}
      aria-label={props.ariaLabel}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <ScreenshotIcon name={props.icon} />
      {props.label && <span>{props.label}</span>}
      {props.children}
    </button>
  );
}

export function EditorToolbar(p: EditorToolbarProps) {
  const { tool, busy } = p;
  return (
    <div
      ref={p.onElement}
      className={`screenshot-toolbar${p.compact ? " screenshot-toolbar-compact" : ""}`}
      role="toolbar"
      aria-label="截图工具栏"
      data-screenshot-ui
      style={{ left: p.at.x, top: p.at.y }}
    >
      <div className="screenshot-toolbar-row">
        {p.mode === "region" && (
          <ToolButton
            icon="region"
            title="重新选择区域"
            label="重新选择区域"
            pressed={!tool}
            disabled={busy}
            onClick={() => p.onMode("region")}
          />
        )}
        {TOOLS.map((t) => (
          <ToolButton
            key={t.tool}
            icon={t.tool}
            title={t.hint}
            label={t.label}
            pressed={tool === t.tool}
            disabled={busy}
            onClick={() => p.onTool(t.tool)}
          />
        ))}
        <ToolButton icon="undo" title="撤销 Ctrl+Z" label="撤销" disabled={busy || !p.canUndo} onClick={p.onUndo} />
        <ToolButton icon="redo" title="重做 Shift+Ctrl+Z" label="重做" disabled={busy || !p.canRedo} onClick={p.onRedo} />
        <select
          aria-label="截图模式"
          title="切换截图模式"
          value={p.mode}
          disabled={busy}
          onChange={(e) => p.onMode(e.target.value as CaptureMode)}
        >
          {MODES.map((m) => (
            <option key={m.mode} value={m.mode}>
              {m.label}
            </option>
          ))}
        </select>
        <ToolButton icon="close" title="取消 Esc" ariaLabel="取消截图" disabled={busy} onClick={p.onCancel} />
      </div>
      <div className="screenshot-toolbar-row">
        <div role="group" aria-label="标注颜色" className="screenshot-colors">
          {COLORS.map((c) => (
            <button
              key={c}
              type="button"
              title={c}
              aria-label={`颜色 ${c}`}
              aria-pressed={p.color === c}
              disabled={busy}
              className="screenshot-swatch"
              style={{ background: c }}
              onClick={() => p.onColor(c)}
            />
          ))}
        </div>
        <select aria-label="线条粗细" value={p.width} disabled={busy} onChange={(e) => p.onWidth(Number(e.target.value))}>
          {WIDTHS.map((w) => (
            <option key={w.width} value={w.width}>
              {w.label}
            </option>
          ))}
        </select>
        <ToolButton
          ref={p.pickerButton}
          icon="folder"
          title="保存到项目或子项目"
          label="存到项目"
          disabled={busy}
          onClick={p.onPicker}
        />
        {FINISHES.map((f) => (
          <ToolButton
            key={f.action}
            icon={f.action}
            title={f.title}
            label={f.label}
            primary={f.primary}
            disabled={busy}
            onClick={() => p.onFinish(f.action)}
          >
            {f.primary && <kbd>↵</kbd>}
          </ToolButton>
        ))}
      </div>
    </div>
  );
}
