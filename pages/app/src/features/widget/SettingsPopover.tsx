// The widget's settings: text size and colour, material, tint and glass
// strength, the lock, and the close action.
import { useRef, useState, type KeyboardEvent } from "react";
import { usePanelSwitch } from "../../shared/motion/motion";
import { MAX_OPACITY, PAPER_COLOR, type Appearance } from "./appearance";

const FONT_PRESETS = [
  ["柔白", "#f5f7fb"],
  ["墨色", "#3d3730"],
  ["蓝", "#739be7"],
  ["青", "#56cbb0"],
  ["粉", "#ed8d9e"],
  ["金", "#e6bb6e"],
] as const;

const TABS = [
  ["text", "文字"],
  ["look", "外观"],
] as const;
type Tab = (typeof TABS)[number][0];

interface SettingsPopoverProps {
  appearance: Appearance;
  locked: boolean;
  closeLabel: string | null;
  saving: boolean;
  error: string;
  onChange(change: Partial<Appearance>): void;
  onToggleLock(): void;
  onCloseComponent(): void;
  onRetry(): void;
  onClose(): void;
}

export function SettingsPopover(props: SettingsPopoverProps) {
  const { appearance, locked, closeLabel, saving, error, onChange } = props;
  const [tab, setTab] = useState<Tab>("text");
  const page = usePanelSwitch<HTMLDivElement>(tab, tab === "look" ? 1 : -1);
  const tabButtons = useRef<(HTMLButtonElement | null)[]>([]);

  const moveTab = (event: KeyboardEvent) => {
    const index = TABS.findIndex(([id]) => id === tab);
    const next = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: TABS.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const wrapped = (next + TABS.length) % TABS.length;
    setTab(TABS[wrapped][0]);
    tabButtons.current[wrapped]?.focus();
  };

  return (
    <div
      className="widget-settings"
      role="dialog"
      aria-label="组件设置"
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      <div className="widget-settings-header">
        <h2>组件设置</h2>
        <button type="button" className="widget-settings-close" aria-label="关闭组件设置" onClick={props.onClose}>
          ×
        </button>
      </div>
      <div className="widget-settings-tabs" role="tablist" aria-label="设置分类" data-active={tab} onKeyDown={moveTab}>
        {TABS.map(([id, label], index) => (
          <button
            key={id}
            ref={(button) => void (tabButtons.current[index] = button)}
            type="button"
            role="tab"
            aria-selected={tab === id}
            tabIndex={tab === id ? 0 : -1}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div ref={page} className="widget-settings-page" role="tabpanel">
        {tab === "text" ? (
          <TextSettings appearance={appearance} onChange={onChange} />
        ) : (
          <LookSettings appearance={appearance} onChange={onChange} />
        )}
      </div>
      {saving && <p className="widget-settings-status">正在保存设置…</p>}
      {error && (
        <p className="widget-state-error" role="alert">
          {error}
          <button type="button" disabled={saving} onClick={props.onRetry}>
            重试保存
          </button>
        </p>
      )}
      <div className="widget-settings-footer">
        <label>
          <input type="checkbox" checked={locked} onChange={props.onToggleLock} />
          锁定位置与大小
        </label>
        {closeLabel && (
          <button type="button" className="widget-close-action" onClick={props.onCloseComponent}>
            {closeLabel}
          </button>
        )}
      </div>
    </div>
  );
}

interface PageProps {
  appearance: Appearance;
  onChange(change: Partial<Appearance>): void;
}

function TextSettings({ appearance, onChange }: PageProps) {
  return (
    <>
      <label className="widget-settings-row">
        <span>默认字号</span>
        <input
          type="range"
          aria-label="组件字号"
          min={12}
          max={28}
          step={1}
          value={appearance.fontSize}
          onChange={(event) => onChange({ fontSize: Number(event.target.value) })}
        />
        <output>{appearance.fontSize}</output>
      </label>
      <div className="widget-settings-row">
        <span>默认颜色</span>
        <div className="widget-swatches" role="group" aria-label="字体预设颜色">
          {FONT_PRESETS.map(([name, value]) => (
            <button
              key={value}
              type="button"
              className="widget-swatch"
              aria-label={name}
              title={name}
              aria-pressed={appearance.fontColor === value}
              style={{ background: value }}
              onClick={() => onChange({ fontColor: value })}
            />
          ))}
          <label className="widget-swatch widget-swatch-custom" title="自定义颜色">
            ＋
            <input
              type="color"
              aria-label="自定义字体颜色"
              value={appearance.fontColor.toLowerCase()}
              onChange={(event) => onChange({ fontColor: event.target.value })}
            />
          </label>
        </div>
      </div>
    </>
  );
}

function LookSettings({ appearance, onChange }: PageProps) {
  const transparent = appearance.materialMode === "transparent";
  const percent = Math.round(appearance.backgroundOpacity * 100);
  return (
    <>
      <div className="widget-settings-row">
        <span>材质</span>
        <div className="widget-segments" role="group" aria-label="组件材质">
          <button type="button" aria-pressed={!transparent} onClick={() => onChange({ materialMode: "glass" })}>
            毛玻璃
          </button>
          <button
            type="button"
            aria-pressed={transparent}
            onClick={() => onChange({ materialMode: "transparent" })}
          >
            全透明
          </button>
        </div>
      </div>
      <div className="widget-settings-row">
        <span>底色</span>
        <div className="widget-segments" role="group" aria-label="组件背景底色">
          <button
            type="button"
            aria-pressed={appearance.backgroundColor !== PAPER_COLOR}
            onClick={() => onChange({ backgroundColor: "#09121e", fontColor: "#f5f7fb" })}
          >
            深墨
          </button>
          <button
            type="button"
            aria-pressed={appearance.backgroundColor === PAPER_COLOR}
            onClick={() => onChange({ backgroundColor: PAPER_COLOR, fontColor: "#3d3730" })}
          >
            暖白
          </button>
        </div>
      </div>
      <label className="widget-settings-row">
        <span>玻璃浓度</span>
        <input
          type="range"
          aria-label="组件背景浓度"
          min={0}
          max={MAX_OPACITY}
          step={0.05}
          disabled={transparent}
          value={appearance.backgroundOpacity}
          onChange={(event) => onChange({ backgroundOpacity: Number(event.target.value) })}
        />
        <output>{percent}%</output>
      </label>
    </>
  );
}
