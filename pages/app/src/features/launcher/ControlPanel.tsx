// The quick control panel the orb opens on right-click: which list the fan
// shows, new items, search, capture, the calendar, the management sections
// and the launcher's own switches.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Presence } from "../../shared/motion/Presence";
import { ControlIcon, type ControlIconName } from "../../shared/launcher/icons";
import type { LauncherSide } from "../../shared/launcher/settings";
import { MODE_LABELS, type FanMode } from "./entries";
import { failureText } from "../../shared/shell/failureText";

export const CONTROL_SECTIONS: readonly { label: string; icon: ControlIconName; section: string }[] = [
  { label: "年度重点", icon: "annual", section: "annual-focus" },
  { label: "模块管理", icon: "modules", section: "settings" },
  { label: "周期复盘", icon: "review", section: "review" },
  { label: "AI 模型", icon: "ai", section: "ai-settings" },
  { label: "全部项目", icon: "projects", section: "library" },
];

const MODES: readonly FanMode[] = ["project", "note", "analysis"];

export type CreateKind = "project" | "note";

interface ControlPanelProps {
  side: LauncherSide;
  x: number;
  mode: FanMode;
  captureShortcut: string | null;
  onMode(mode: FanMode): void;
  // Resolves once the item exists; rejects with the failure text.
  onCreate(kind: CreateKind): Promise<void>;
  onDetail(kind: "search" | "calendar" | "settings"): void;
  onCapture(): void;
  onSection(section: string): void;
  onToggleLauncher(): void;
  onToggleComponents(): void;
  onQuit(): void;
}

export function ControlPanel(props: ControlPanelProps) {
  const [choicesOpen, setChoicesOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState("");
  const newButton = useRef<HTMLButtonElement>(null);
  const choices = useRef<HTMLDivElement>(null);
  const creatingNow = useRef(false);

  useEffect(() => {
    if (!choicesOpen) return;
    const frame = requestAnimationFrame(() => choices.current?.querySelector<HTMLButtonElement>("button")?.focus());
    return () => cancelAnimationFrame(frame);
  }, [choicesOpen]);

  const create = async (kind: CreateKind) => {
    if (creatingNow.current) return;
    creatingNow.current = true;
    setCreating(true);
    setCreateError("");
    try {
      await props.onCreate(kind);
    } catch (error) {
      setCreateError(failureText(error));
    } finally {
      creatingNow.current = false;
      setCreating(false);
    }
  };

  // Escape inside the popover closes only the popover.
  const onChoicesKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    event.stopPropagation();
    setChoicesOpen(false);
    newButton.current?.focus();
  };

  return (
    <div
      className={`vael-controls ${props.side}`}
      role="dialog"
      aria-modal="true"
      aria-label="Nimbrett待办快捷控制面板"
      data-hit="true"
      style={{ left: props.x }}
    >
      <div className="vael-controls-body">
        <div className="vael-modes" role="group" aria-label="切换内容">
          {MODES.map((mode) => (
            <button
              key={mode}
              type="button"
              aria-pressed={mode === props.mode}
              data-initial-focus={mode === props.mode ? "true" : undefined}
              onClick={() => props.onMode(mode)}
            >
              {MODE_LABELS[mode]}
            </button>
          ))}
        </div>
        <div className="vael-actions">
          <button
            ref={newButton}
            type="button"
            aria-expanded={choicesOpen}
            aria-controls="vael-new-choices"
            onClick={() => {
              setChoicesOpen((open) => !open);
              setCreateError("");
            }}
          >
            <ControlIcon name="plus" />
            <span>新建</span>
          </button>
          <button type="button" onClick={() => props.onDetail("search")}>
            <ControlIcon name="search" />
            <span>搜索</span>
          </button>
          <button
            type="button"
            title={props.captureShortcut ? `截屏 · ${props.captureShortcut}` : "截屏"}
            onClick={props.onCapture}
          >
            <ControlIcon name="capture" />
            <span>截屏</span>
          </button>
          <button type="button" onClick={() => props.onDetail("calendar")}>
            <ControlIcon name="calendar" />
            <span>日历</span>
          </button>
          <Presence present={choicesOpen} kind="content">
            <div
              ref={choices}
              id="vael-new-choices"
              className="vael-new-choices"
              role="group"
              aria-label="选择新建内容"
              data-local-escape="true"
              onKeyDown={onChoicesKey}
            >
              <button type="button" disabled={creating} onClick={() => void create("project")}>
                新建项目
              </button>
              <button type="button" disabled={creating} onClick={() => void create("note")}>
                新建笔记
              </button>
              {creating ? <p className="vael-new-status">正在创建…</p> : null}
              {createError ? (
                <p className="vael-new-error" role="alert">
                  {createError}
                </p>
              ) : null}
            </div>
          </Presence>
        </div>
        <div className="vael-sections">
          {CONTROL_SECTIONS.map(({ label, icon, section }) => (
            <button key={section} type="button" onClick={() => props.onSection(section)}>
              <ControlIcon name={icon} />
              <span>{label}</span>
            </button>
          ))}
          <button type="button" onClick={() => props.onDetail("settings")}>
            <ControlIcon name="settings" />
            <span>应用设置</span>
          </button>
        </div>
        <div className="vael-controls-footer">
          <button type="button" onClick={props.onToggleLauncher}>
            <ControlIcon name="visibility" />
            <span>隐藏/显示悬浮球</span>
          </button>
          <button type="button" onClick={props.onToggleComponents}>
            <ControlIcon name="modules" />
            <span>显示／隐藏组件</span>
          </button>
          <button type="button" onClick={props.onQuit}>
            <ControlIcon name="quit" />
            <span>退出</span>
          </button>
        </div>
      </div>
    </div>
  );
}

interface EntryMenuProps {
  x: number;
  y: number;
  title: string;
  isProject: boolean;
  onDetail(): void;
  onAnalyze(): void;
}

export function EntryMenu({ x, y, title, isProject, onDetail, onAnalyze }: EntryMenuProps) {
  return (
    <div className="vael-context" role="menu" data-hit="true" style={{ left: x, top: y }}>
      <p className="vael-context-title">{title}</p>
      <button type="button" role="menuitem" onClick={onDetail}>
        查看详情
      </button>
      {isProject ? (
        <button type="button" role="menuitem" onClick={onAnalyze}>
          ✧ AI 分析项目
        </button>
      ) : null}
    </div>
  );
}
