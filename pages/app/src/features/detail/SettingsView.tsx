// The settings window's tabs: the launcher's appearance, its interaction,
// the application and its data, and the update.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { afterPaint } from "../../shared/motion/afterPaint";
import { usePanelSwitch } from "../../shared/motion/motion";
import { onNativeEvent } from "../../shared/nativeEvents";
import { ScreenshotSettings } from "../../shared/screenshot-settings/ScreenshotSettings";
import type { StorageStatus } from "../../shared/records";
import { confirm, open } from "../../shared/shell/dialog";
import { isInShell } from "../../shared/shell/client";
import { detailApi, type Preferences } from "./api";
import { AutostartToggle } from "./AutostartToggle";
import { ShortcutSection } from "./ShortcutSection";
import { UpdatePanel } from "./UpdatePanel";
import { failureText } from "../../shared/shell/failureText";

type Act = (action: () => Promise<unknown>) => Promise<void>;

const TABS = [
  ["appearance", "外观"],
  ["interaction", "交互与快捷键"],
  ["application", "应用"],
  ["update", "更新"],
] as const;
type Tab = (typeof TABS)[number][0];

interface SettingsViewProps {
  working: LauncherSettings;
  setWorking(next: LauncherSettings): void;
  dirty: boolean;
  saving: boolean;
  loaded: boolean;
  storage: StorageStatus | null;
  setStorage(status: StorageStatus): void;
  setStatus(text: string): void;
  setMessage(text: string): void;
  act: Act;
  // The launch-at-login switch counts as saving while it changes.
  onAutostartBusy(busy: boolean): void;
}

export function SettingsView(props: SettingsViewProps) {
  const [tab, setTab] = useState<Tab>("appearance");
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const panel = usePanelSwitch<HTMLDivElement>(tab, tab === "appearance" ? -1 : 1);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const onAutostartBusy = (busy: boolean) => {
    setAutostartBusy(busy);
    props.onAutostartBusy(busy);
  };

  useEffect(() => {
    if (!isInShell()) return;
    let alive = true;
    detailApi.updateStatus().then(
      (status) => {
        if (alive && typeof status?.message === "string" && status.message.startsWith("更新未完成")) setTab("update");
      },
      () => {},
    );
    return () => void (alive = false);
  }, []);

  const onTabKey = (event: KeyboardEvent) => {
    const at = TABS.findIndex(([name]) => name === tab);
    const moves: Record<string, number> = {
      ArrowRight: (at + 1) % TABS.length,
      ArrowLeft: (at + TABS.length - 1) % TABS.length,
      Home: 0,
      End: TABS.length - 1,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    setTab(TABS[next][0]);
    tabs.current[next]?.focus();
  };

  return (
    <fieldset className="vael-detail-settings" disabled={props.saving}>
      <div className="vael-detail-tabs" role="tablist" aria-label="应用设置分类" onKeyDown={onTabKey}>
        {TABS.map(([name, label], index) => (
          <button
            key={name}
            ref={(element) => void (tabs.current[index] = element)}
            type="button"
            role="tab"
            id={`settings-tab-${name}`}
            aria-selected={tab === name}
            aria-controls="settings-tab-panel"
            tabIndex={tab === name ? 0 : -1}
            onClick={() => setTab(name)}
          >
            {label}
          </button>
        ))}
      </div>
      <div ref={panel} id="settings-tab-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
        {tab === "appearance" && <AppearanceTab {...props} />}
        {tab === "interaction" && <InteractionTab {...props} />}
        {tab === "application" && <ApplicationTab {...props} onAutostartBusy={onAutostartBusy} />}
        {/* Kept mounted on every tab, so that the status stays current. */}
        {props.loaded && (
          <UpdatePanel
            hidden={tab !== "update"}
            settingsDirty={props.dirty}
            settingsBusy={props.saving || autostartBusy}
          />
        )}
      </div>
    </fieldset>
  );
}

interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  title?: string;
  ariaLabel?: string;
  onChange(value: number): void;
}

function Slider({ label, value, min, max, step, shown, title, ariaLabel, onChange }: SliderProps) {
  return (
    <label className="vael-detail-slider" title={title}>
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-label={ariaLabel ?? label}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <output>{shown}</output>
    </label>
  );
}

function Toggle(props: { label: string; checked: boolean; note?: string; title?: string; onChange(on: boolean): void }) {
  return (
    <label className="vael-detail-toggle" title={props.title}>
      <input type="checkbox" checked={props.checked} onChange={(event) => props.onChange(event.target.checked)} />
      <span>{props.label}</span>
      {props.note && <small>{props.note}</small>}
    </label>
  );
}

function AppearanceTab({ working, setWorking }: SettingsViewProps) {
  return (
    <section>
      <h2>悬浮入口外观</h2>
      <Slider
        label="玻璃浓度"
        value={working.opacity}
        min={0.2}
        max={0.85}
        step={0.01}
        shown={`${Math.round(working.opacity * 100)}%`}
        title="调整悬浮球、扇面、快捷面板与详情的玻璃浓度；桌面组件单独设置。"
        onChange={(opacity) => setWorking({ ...working, opacity })}
      />
      <Slider
        label="文字大小"
        value={working.fontSize}
        min={12}
        max={18}
        step={1}
        shown={`${working.fontSize} px`}
        title="调整悬浮界面的文字大小；桌面组件单独设置。"
        onChange={(fontSize) => setWorking({ ...working, fontSize })}
      />
      <Slider
        label="悬浮球大小"
        value={working.orbSize}
        min={44}
        max={72}
        step={2}
        shown={`${working.orbSize} px`}
        title="仅调整悬浮球与 logo 的大小。"
        onChange={(orbSize) => setWorking({ ...working, orbSize })}
      />
    </section>
  );
}

// The capture section closes the tab.
function InteractionTab({ working, setWorking }: SettingsViewProps) {
  return (
    <>
      <section>
        <h2>交互</h2>
        <Toggle
          label="贴边后自动隐藏"
          checked={working.autoHide}
          onChange={(autoHide) => setWorking({ ...working, autoHide })}
        />
        <Slider
          label="离开后收起"
          ariaLabel="离开后收起延迟"
          value={working.hideDelay}
          min={300}
          max={1500}
          step={100}
          shown={`${(working.hideDelay / 1000).toFixed(1)} 秒`}
          onChange={(hideDelay) => setWorking({ ...working, hideDelay })}
        />
        <Toggle
          label="减少动态效果"
          note="用于组件、菜单、详情和管理窗口"
          title="同时遵循系统的辅助功能设置"
          checked={working.reduceMotion}
          onChange={(reduceMotion) => setWorking({ ...working, reduceMotion })}
        />
        <ShortcutSection />
      </section>
      <ScreenshotSettings />
    </>
  );
}

function ApplicationTab({ dirty, storage, setStorage, setStatus, act, onAutostartBusy }: SettingsViewProps) {
  return (
    <section>
      <h2>应用与数据</h2>
      <AutostartToggle onBusy={onAutostartBusy} />
      <CloseConfirmationToggle />
      <div className="vael-detail-actions">
        <button type="button" onClick={() => void act(() => detailApi.showWelcome())}>
          使用入门
        </button>
      </div>
      <p className="vael-detail-storage">{storage?.directory ?? ""}</p>
      <div className="vael-detail-actions">
        <button type="button" onClick={() => void act(() => detailApi.revealStorage())}>
          打开数据位置
        </button>
        <button
          type="button"
          disabled={dirty}
          title={dirty ? "请先保存外观与交互设置" : undefined}
          onClick={() =>
            void act(async () => {
              const folder = await open({ directory: true, multiple: false, title: "选择便笺数据目录" });
              if (typeof folder !== "string") return;
              if (!(await confirm(`将当前数据迁移到：\n${folder}\n迁移完成后需重新启动应用。`, "更改数据位置"))) return;
              // The move holds the application's main thread while it copies.
              setStatus("正在迁移数据…");
              await afterPaint();
              await detailApi.changeStorage(folder);
              setStorage(await detailApi.storageStatus());
              setStatus("数据位置已更改，请重启应用");
            })
          }
        >
          更改数据位置
        </button>
        <button type="button" onClick={() => void act(() => launcherApi.management("ai-settings"))}>
          AI 模型设置
        </button>
      </div>
    </section>
  );
}

function CloseConfirmationToggle() {
  const [skip, setSkip] = useState(false);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState("");

  useEffect(() => {
    let alive = true;
    detailApi.preferences().then(
      (preferences) => alive && setSkip(preferences.skipCloseConfirmation),
      (error: unknown) => alive && setAlert(failureText(error)),
    );
    const stop = isInShell()
      ? onNativeEvent<Preferences>("preferences-changed", (preferences) => setSkip(preferences.skipCloseConfirmation))
      : undefined;
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  const change = async (ticked: boolean) => {
    setBusy(true);
    try {
      const preferences = await detailApi.setCloseConfirmation(!ticked);
      setSkip(preferences.skipCloseConfirmation);
      setAlert("");
    } catch (error) {
      setAlert(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="vael-detail-preference">
      <label className="vael-detail-toggle">
        <input type="checkbox" checked={!skip} disabled={busy} onChange={(event) => void change(event.target.checked)} />
        <span>关闭项目与笔记时提示</span>
      </label>
      {alert && <p role="alert">{alert}</p>}
    </div>
  );
}
