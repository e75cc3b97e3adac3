import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { STORED_LAUNCHER_SETTINGS } from "../../shared/testing/records";
import DetailPage from "./DetailPage";
import { UpdatePanel } from "./UpdatePanel";
import type { UpdateStatus } from "./updatePanel";
import { deferred } from "../../shared/testing/deferred";

let bridge: MockBridge;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const LABEL = "vael-detail-settings-0123456789abcdef0123";

function status(fields: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    currentVersion: "0.3.0",
    phase: "idle",
    version: null,
    notes: null,
    downloaded: 0,
    total: null,
    lastChecked: null,
    message: "",
    backupPath: null,
    revision: 1,
    ...fields,
  };
}


const settle = () => act(async () => {});
const calls = (cmd: string) => bridge.argsOf(cmd).length;
const panel = () => screen.getByRole("region", { name: "版本与更新" });
const button = (name: string) => within(panel()).getByRole("button", { name }) as HTMLButtonElement;
const enabledButtons = () =>
  within(panel())
    .queryAllByRole("button")
    .filter((element) => !(element as HTMLButtonElement).disabled);
const fire = (payload: UpdateStatus) => act(() => bridge.fire("app-update-state", payload));

function install() {
  bridge = installMockBridge(LABEL);
  bridge.invoke.mockImplementation(async (cmd, args) => answers[cmd]?.(args as Record<string, unknown>) ?? null);
}

async function renderPanel(props: { settingsDirty?: boolean; settingsBusy?: boolean } = {}) {
  install();
  render(<UpdatePanel settingsDirty={props.settingsDirty ?? false} settingsBusy={props.settingsBusy ?? false} />);
  await settle();
}

beforeEach(() => {
  answers = { app_update_status: () => status() };
});

afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe("the update panel", () => {
  it("reads the status once subscribed and keeps the newest revision from events and reads", async () => {
    answers.app_update_status = () => status({ revision: 5, message: "当前已是最新版。", phase: "current" });
    await renderPanel();
    expect(calls("app_update_status")).toBe(1);
    expect(within(panel()).getByText("当前版本 0.3.0")).toBeTruthy();
    expect(within(panel()).getByRole("status").textContent).toBe("当前已是最新版。");

    await fire(status({ revision: 4, message: "旧的" }));
    expect(within(panel()).getByRole("status").textContent).toBe("当前已是最新版。");
    await fire(status({ revision: 5, phase: "checking", message: "正在检查更新…" }));
    expect(within(panel()).getByRole("status").textContent).toBe("正在检查更新…");
    expect(button("正在检查…").disabled).toBe(true);

    // A read that answers an older revision than an event already shown.
    await fire(status({ revision: 7, phase: "available", version: "0.4.0", notes: "  修复若干问题  ", message: "发现新版本，可查看说明后下载。" }));
    answers.app_update_status = () => status({ revision: 6, message: "旧的" });
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(calls("app_update_status")).toBe(2);
    expect(within(panel()).getByRole("status").textContent).toBe("发现新版本，可查看说明后下载。");
    expect(within(panel()).getByText("新版本 0.4.0")).toBeTruthy();
    expect(within(panel()).getByText("修复若干问题").textContent).toBe("修复若干问题");
    expect(button("下载新版").disabled).toBe(false);

    await fire(status({ revision: 8, phase: "available", version: "0.4.0", notes: " ", lastChecked: "2026-12-19 10:00" }));
    expect(within(panel()).getByText("此版本未提供更新说明。")).toBeTruthy();
    expect(within(panel()).getByText("上次检查：2026-12-19 10:00")).toBeTruthy();
  });

  it.each([
    { downloaded: 13_107_200, total: null, value: null, text: "12.5 MB" },
    { downloaded: 1_572_864, total: 3_145_728, value: "50", text: "50% · 1.5 MB / 3.0 MB" },
    { downloaded: 3_200_000, total: 3_145_728, value: "100", text: "100% · 3.1 MB / 3.0 MB" },
  ])("shows a download of $downloaded of $total bytes as $text", async ({ downloaded, total, value, text }) => {
    answers.app_update_status = () =>
      status({ phase: "downloading", version: "0.4.0", downloaded, total, message: "正在下载，现有功能可以继续使用。" });
    await renderPanel();
    const bar = within(panel()).getByRole("progressbar", { name: "新版下载进度" });
    expect(bar.getAttribute("value")).toBe(value);
    expect(bar.nextElementSibling?.textContent).toBe(text);
    // Only the cancel works while the download keeps the panel busy.
    expect(enabledButtons().map((element) => element.textContent)).toEqual(["取消下载"]);
    answers.app_update_cancel_download = () => Promise.reject("更新状态暂不可用");
    fireEvent.click(button("取消下载"));
    await settle();
    expect(calls("app_update_cancel_download")).toBe(1);
    expect(within(panel()).getByRole("alert").textContent).toBe("更新状态暂不可用");
  });

  it("starts one check for two quick clicks, shows its failure and clears it with the next command", async () => {
    const check = deferred();
    answers.app_update_check = () => check.promise;
    await renderPanel();
    // Both clicks land before React renders again.
    const checkButton = button("检查更新");
    act(() => {
      checkButton.click();
      checkButton.click();
    });
    await settle();
    expect(calls("app_update_check")).toBe(1);
    expect(button("检查更新").disabled).toBe(true);

    await act(async () => check.reject("请从已安装的Nimbrett待办应用中更新"));
    expect(within(panel()).getByRole("alert").textContent).toBe("请从已安装的Nimbrett待办应用中更新");
    // The command ends with a read of the status.
    expect(calls("app_update_status")).toBe(2);
    expect(button("检查更新").disabled).toBe(false);

    answers.app_update_check = () => null;
    fireEvent.click(button("检查更新"));
    await settle();
    expect(calls("app_update_check")).toBe(2);
    expect(within(panel()).queryByRole("alert")).toBeNull();
  });

  it("says a failed check once, as the alert, while the status records it", async () => {
    const failure = "暂时无法检查更新，请检查网络后重试。找不到服务器（域名无法解析）";
    await renderPanel();
    answers.app_update_check = () => Promise.reject(failure);
    answers.app_update_status = () => status({ phase: "error", message: failure, revision: 2 });
    fireEvent.click(button("检查更新"));
    await settle();
    expect(within(panel()).getAllByText(failure)).toHaveLength(1);
    expect(within(panel()).getByRole("alert").textContent).toBe(failure);
    expect(within(panel()).queryByRole("status")).toBeNull();

    // The next command clears the alert: the recorded message shows again.
    const next = deferred<null>();
    answers.app_update_check = () => next.promise;
    fireEvent.click(button("检查更新"));
    await settle();
    expect(within(panel()).getByRole("status").textContent).toBe(failure);
    await act(async () => next.resolve(null));
  });

  it("names an empty status answer and offers to read again", async () => {
    answers.app_update_status = () => null;
    await renderPanel();
    expect(within(panel()).getByText("当前版本 读取中…")).toBeTruthy();
    expect(within(panel()).getByRole("alert").textContent).toBe("更新状态暂不可用");
    answers.app_update_status = () => status({ phase: "current" });
    fireEvent.click(button("重新读取"));
    await settle();
    expect(within(panel()).getByText("当前版本 0.3.0")).toBeTruthy();
    expect(within(panel()).queryByRole("button", { name: "重新读取" })).toBeNull();
  });

  it.each([
    ["focus", () => act(() => void window.dispatchEvent(new Event("focus")))],
    ["重新读取", () => act(() => void fireEvent.click(button("重新读取")))],
  ])("after a failed subscription reads no status until %s", async (_name, retry) => {
    install();
    bridge.subscribe.mockImplementation(() => Promise.reject("事件通道未就绪"));
    render(<UpdatePanel settingsDirty={false} settingsBusy={false} />);
    await settle();
    expect(within(panel()).getByRole("alert").textContent).toBe("事件通道未就绪");
    expect(calls("app_update_status")).toBe(0);
    expect(button("检查更新").disabled).toBe(true);
    await retry();
    await settle();
    expect(calls("app_update_status")).toBe(1);
    expect(button("检查更新").disabled).toBe(false);
  });

  it.each([
    ["preparing", "正在保存组件内容…"],
    ["awaiting-save", "请处理其他窗口的未保存内容。"],
    ["installing", "正在备份并安装更新，请稍候…"],
  ] as const)("enables no button in %s and shows its message", async (phase, message) => {
    answers.app_update_status = () => status({ phase, version: "0.4.0", message });
    await renderPanel();
    expect(enabledButtons()).toEqual([]);
    expect(within(panel()).getByRole("status").textContent).toBe(message);
  });

  it.each([
    { settingsDirty: true, settingsBusy: false, hint: "请先保存当前设置，再安装更新。" },
    { settingsDirty: false, settingsBusy: true, hint: "正在保存设置，完成后即可更新。" },
    { settingsDirty: false, settingsBusy: false, hint: null },
  ])("ready with dirty $settingsDirty and busy $settingsBusy", async ({ settingsDirty, settingsBusy, hint }) => {
    answers.app_update_status = () =>
      status({ phase: "ready", version: "0.4.0", backupPath: "/home/u/updates/backups/1", message: "下载与校验完成。可现在更新，也可关闭设置稍后处理。" });
    await renderPanel({ settingsDirty, settingsBusy });
    expect(button("重启并更新").disabled).toBe(hint !== null);
    expect(within(panel()).queryByText(hint ?? "请先保存当前设置，再安装更新。") !== null).toBe(hint !== null);
    expect(within(panel()).getByText("升级前备份：/home/u/updates/backups/1")).toBeTruthy();
    if (hint !== null) return;
    fireEvent.click(button("重启并更新"));
    await settle();
    expect(bridge.argsOf("app_update_install")).toEqual([{}]);
  });

  it("stops following the status when taken down", async () => {
    await renderPanel();
    cleanup();
    await act(() => bridge.fire("app-update-state", status({ revision: 9 })));
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(calls("app_update_status")).toBe(1);
  });
});

describe("the settings window's update tab", () => {
  const STORED = STORED_LAUNCHER_SETTINGS;

  beforeEach(() => {
    stubResizeObserver();
    answers.get_launcher_settings = () => STORED;
    answers.save_launcher_settings = ({ settings }) => settings;
    answers.get_storage_status = () => ({ directory: "/data", databasePath: "", isDefault: true, available: true, message: null });
    document.documentElement.dataset.feskMotionReady = "true";
    document.documentElement.setAttribute("data-fesk-motion", "reduce");
  });

  afterEach(() => {
    delete document.documentElement.dataset.feskMotionReady;
    document.documentElement.removeAttribute("data-fesk-motion");
  });

  async function openSettings() {
    install();
    window.history.replaceState(null, "", "/?view=vael-detail&kind=settings");
    render(<DetailPage />);
    await settle();
  }

  it("opens on 更新 after a failed install, with the install offered again", async () => {
    answers.app_update_status = () =>
      status({ phase: "ready", version: "0.4.0", message: "更新未完成：无法替换应用程序" });
    await openSettings();
    expect(screen.getByRole("tab", { name: "更新" }).getAttribute("aria-selected")).toBe("true");
    expect(panel().hidden).toBe(false);
    expect(within(panel()).getByRole("status").textContent).toBe("更新未完成：无法替换应用程序");
    expect(button("重启并更新").disabled).toBe(false);
  });

  it("opens on 外观 otherwise, keeps the panel current there, and closes the install while settings are unsaved", async () => {
    answers.app_update_status = () => status({ phase: "ready", version: "0.4.0", message: "下载与校验完成。" });
    await openSettings();
    expect(screen.getByRole("tab", { name: "外观" }).getAttribute("aria-selected")).toBe("true");
    // Mounted and read, though another tab is shown.
    expect(document.querySelector<HTMLElement>('section[aria-label="版本与更新"]')?.hidden).toBe(true);
    expect(calls("app_update_status")).toBe(2);

    fireEvent.change(screen.getByRole("slider", { name: "玻璃浓度" }), { target: { value: "0.7" } });
    fireEvent.click(screen.getByRole("tab", { name: "更新" }));
    await settle();
    expect(button("重启并更新").disabled).toBe(true);
    expect(within(panel()).getByText("请先保存当前设置，再安装更新。")).toBeTruthy();

    const saving = deferred<LauncherSettings>();
    answers.save_launcher_settings = () => saving.promise;
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await settle();
    expect(within(panel()).getByText("正在保存设置，完成后即可更新。")).toBeTruthy();
    await act(async () => saving.resolve({ ...STORED, opacity: 0.7 }));
    expect(button("重启并更新").disabled).toBe(false);
    expect(within(panel()).queryByText("请先保存当前设置，再安装更新。")).toBeNull();
  });
});
