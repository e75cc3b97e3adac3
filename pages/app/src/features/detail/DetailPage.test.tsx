import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { LauncherSettings } from "../../shared/launcher/settings";
import type { TaskRecord } from "../../shared/records";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { componentRecord, STORED_LAUNCHER_SETTINGS, taskRecord } from "../../shared/testing/records";
import DetailPage from "./DetailPage";
import { deferred } from "../../shared/testing/deferred";

let bridge: MockBridge;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const STORED = STORED_LAUNCHER_SETTINGS;

const task = (id: string, fields: Partial<TaskRecord> = {}) => taskRecord(id, "p1", { content: `子项 ${id}`, ...fields });


function openWindow(query: string, label: string) {
  bridge = installMockBridge(label);
  window.history.replaceState(null, "", `/?view=vael-detail&${query}`);
  bridge.invoke.mockImplementation(async (cmd, args) => answers[cmd]?.(args as Record<string, unknown>) ?? null);
  render(<DetailPage />);
  return settle();
}

beforeEach(() => {
  stubResizeObserver();
  answers = {
    get_launcher_settings: () => STORED,
    save_launcher_settings: ({ settings }) => settings,
    get_storage_status: () => ({ directory: "/data", databasePath: "", isDefault: true, available: true, message: null }),
    get_component: () => componentRecord({ id: "p1", kind: "project", title: "发布计划" }),
    list_tasks: () => [task("t1"), task("t2", { completedAt: "2026-01-02T00:00:00Z" })],
    get_text_formats: () => null,
  };
  document.documentElement.dataset.feskMotionReady = "true";
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  delete document.documentElement.dataset.feskMotionReady;
  document.documentElement.removeAttribute("data-fesk-motion");
});

const settle = () => act(async () => {});
const frame = () => act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
const calls = (cmd: string) => bridge.argsOf(cmd).length;
const previews = () =>
  bridge
    .argsOf("plugin:event|emit")
    .map((args) => args as { event: string; payload: { appearance: unknown; revision: number } })
    .filter((args) => args.event === "launcher-appearance-preview")
    .map((args) => args.payload);
const slider = (name: string) => screen.getByRole("slider", { name });
const root = () => document.querySelector<HTMLElement>(".vael-detail")!;

describe("the close guard", () => {
  type Case = [kind: string, dirty: boolean, saving: boolean, answer: boolean | null, cancelled: boolean, destroyed: boolean];
  it.each<Case>([
    ["project", false, false, null, false, true],
    ["settings", false, false, null, false, true],
    ["settings", true, false, true, false, true],
    ["settings", true, false, false, true, false],
    ["settings", false, true, null, true, false],
    ["settings", true, true, null, true, false],
  ])("%s, dirty %s, saving %s, answer %s: cancelled %s, destroyed %s", async (kind, dirty, saving, answer, cancelled, destroyed) => {
    const save = deferred<LauncherSettings>();
    answers.save_launcher_settings = () => save.promise;
    answers["plugin:dialog|message"] = () => answer;
    await openWindow(kind === "project" ? "kind=project&id=p1" : "kind=settings", `vael-detail-${kind}-1`);
    if (dirty || saving) fireEvent.change(slider("玻璃浓度"), { target: { value: "0.7" } });
    if (saving) fireEvent.click(screen.getByRole("button", { name: "保存" }));
    if (saving && !dirty) await act(async () => save.resolve({ ...STORED, opacity: 0.7 }));
    if (saving && !dirty) {
      // A save that ended is no save running: start another one.
      answers.save_launcher_settings = () => new Promise(() => {});
      fireEvent.change(slider("玻璃浓度"), { target: { value: "0.6" } });
      fireEvent.click(screen.getByRole("button", { name: "保存" }));
    }
    await settle();
    const cancelsBefore = calls("cancel_application_quit");

    await act(() => bridge.fire("shell://close-requested"));
    await settle();

    expect(calls("plugin:dialog|message")).toBe(dirty && !saving ? 1 : 0);
    expect(calls("cancel_application_quit") > cancelsBefore).toBe(cancelled);
    expect(calls("plugin:window|destroy")).toBe(destroyed ? 1 : 0);
    if (kind === "settings" && destroyed) expect(previews().at(-1)?.appearance).toBeNull();
  });

  it("asks with the discard question", async () => {
    answers["plugin:dialog|message"] = () => false;
    await openWindow("kind=settings", "vael-detail-settings-1");
    fireEvent.change(slider("文字大小"), { target: { value: "16" } });
    await act(() => bridge.fire("shell://close-requested"));
    expect(bridge.argsOf("plugin:dialog|message")[0]).toEqual({
      message: "当前修改尚未保存。要放弃修改并关闭吗？",
      title: "保留修改",
      kind: "warning",
      buttons: "okCancel",
      okLabel: "放弃并关闭",
      cancelLabel: "继续编辑",
    });
  });
});

describe("settings", () => {
  it("previews each change, saves over the stored side and position, and gives up a pending exit", async () => {
    await openWindow("kind=settings", "vael-detail-settings-1");
    fireEvent.change(slider("玻璃浓度"), { target: { value: "0.7" } });
    await frame();
    expect(previews().at(-1)?.appearance).toEqual({ opacity: 0.7, fontSize: 14, orbSize: 56, reduceMotion: false });
    expect(document.querySelector(".vael-detail-footer-status")?.textContent).toBe("正在预览 · 修改尚未保存");
    expect(root().style.getPropertyValue("--vael-opacity")).toBe("0.7");

    // The orb moved while the window was open.
    answers.get_launcher_settings = () => ({ ...STORED, side: "right", anchorY: 0.8 });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await settle();
    expect(bridge.argsOf("save_launcher_settings")).toEqual([
      { settings: { ...STORED, side: "right", anchorY: 0.8, opacity: 0.7 } },
    ]);
    expect(document.querySelector(".vael-detail-footer-status")?.textContent).toBe("已保存，重启后也会保留");
    expect(previews().at(-1)?.appearance).toBeNull();
    expect(calls("cancel_application_quit")).toBe(1);
  });

  it("application tab: the close prompt follows the preference and 使用入门 reports its failure", async () => {
    answers.autostart_status = () => ({ enabled: true, needsRepair: false, message: "已开启，下次登录时启动。" });
    answers.get_preferences = () => ({ skipCloseConfirmation: false, onboardingComplete: true, launcherHidden: false });
    answers.set_preference = ({ enabled }) =>
      enabled ? { skipCloseConfirmation: true, onboardingComplete: true, launcherHidden: false } : Promise.reject("设置未保存：磁盘已满");
    answers.show_welcome = () => Promise.reject("悬浮入口暂不可用");
    await openWindow("kind=settings", "vael-detail-settings-1");
    fireEvent.click(screen.getByRole("tab", { name: "应用" }));
    await settle();
    expect(screen.getByRole("switch", { name: /开机启动/ })).toHaveProperty("checked", true);
    const prompt = screen.getByRole("checkbox", { name: "关闭项目与笔记时提示" }) as HTMLInputElement;
    expect(prompt.checked).toBe(true);
    fireEvent.click(prompt);
    await settle();
    expect(bridge.argsOf("set_preference")).toEqual([{ key: "skip_close_confirmation", enabled: true }]);
    expect(prompt.checked).toBe(false);
    fireEvent.click(prompt);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("设置未保存：磁盘已满");
    expect(prompt.checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "使用入门" }));
    await settle();
    expect(document.querySelector(".vael-detail-alert")?.textContent).toBe("悬浮入口暂不可用");
  });

  it("takes no change before the stored settings are read, so a quit then still asks", async () => {
    const stored = deferred<LauncherSettings>();
    answers.get_launcher_settings = () => stored.promise;
    await openWindow("kind=settings", "vael-detail-settings-1");
    expect(slider("玻璃浓度").matches(":disabled")).toBe(true);
    stored.resolve(STORED);
    await settle();
    expect(slider("玻璃浓度").matches(":disabled")).toBe(false);
    fireEvent.change(slider("玻璃浓度"), { target: { value: "0.7" } });
    await frame();
    expect(document.querySelector(".vael-detail-footer-status")?.textContent).toBe("正在预览 · 修改尚未保存");
  });

  it("Escape does nothing while dirty and closes when clean", async () => {
    await openWindow("kind=settings", "vael-detail-settings-1");
    fireEvent.change(slider("悬浮球大小"), { target: { value: "60" } });
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(calls("plugin:window|close")).toBe(0);
    fireEvent.change(slider("悬浮球大小"), { target: { value: "56" } });
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(calls("plugin:window|close")).toBe(1);
  });
});

describe("other windows", () => {
  it("load with the defaults when the settings cannot be read, and say why", async () => {
    answers.get_launcher_settings = () => Promise.reject("悬浮入口配置格式错误：line 1 column 2");
    await openWindow("kind=project&id=p1", "vael-detail-project-1");
    expect(screen.getByRole("alert").textContent).toBe("悬浮入口配置格式错误：line 1 column 2");
    expect([...document.querySelectorAll(".vael-detail-task-text")].map((el) => el.textContent)).toEqual([
      "子项 t1",
      "子项 t2",
    ]);
    expect(document.querySelector(".vael-detail-meta")?.textContent).toBe("进行中1 / 2 已完成");
    expect(root().style.getPropertyValue("--vael-opacity")).toBe("0.48");
  });

  it("follow the newest preview of a session until new settings arrive", async () => {
    await openWindow("kind=project&id=p1", "vael-detail-project-1");
    expect(bridge.argsOf("plugin:event|emit")).toContainEqual({ event: "launcher-appearance-preview-request", payload: null });
    const look = (opacity: number) => ({ opacity, fontSize: 14, orbSize: 56, reduceMotion: false });
    await act(() => bridge.fire("launcher-appearance-preview", { sessionId: "s", revision: 2, appearance: look(0.8) }));
    await act(() => bridge.fire("launcher-appearance-preview", { sessionId: "s", revision: 1, appearance: look(0.3) }));
    await act(() => bridge.fire("launcher-appearance-preview", { sessionId: "other", revision: 9, appearance: null }));
    expect(root().style.getPropertyValue("--vael-opacity")).toBe("0.8");
    await act(() => bridge.fire("launcher-settings-changed", { ...STORED, opacity: 0.4 }));
    expect(root().style.getPropertyValue("--vael-opacity")).toBe("0.4");
  });

  it("a project refreshes at once when one of its tasks was saved elsewhere", async () => {
    await openWindow("kind=project&id=p1", "vael-detail-project-1");
    answers.list_tasks = () => [task("t1", { completedAt: "2026-01-03T00:00:00Z" })];
    await act(() => bridge.fire("task-details-updated", { taskId: "t9", componentId: "other" }));
    expect(calls("list_tasks")).toBe(1);
    await act(() => bridge.fire("task-details-updated", { taskId: "t1", componentId: "p1" }));
    await settle();
    expect(document.querySelector(".vael-detail-task.is-completed")?.textContent).toContain("✓");
  });

  it("shows a failed analysis with 重试, and the result of the retry", async () => {
    const runs: ReturnType<typeof deferred<Record<string, unknown>>>[] = [];
    answers.analyze_launcher_project = () => {
      runs.push(deferred());
      return runs.at(-1)!.promise;
    };
    await openWindow("kind=analyze&id=p1", "vael-detail-analyze-1");
    await act(async () => runs[0].reject("AI 服务暂不可用"));
    expect(screen.getByRole("alert").textContent).toContain("AI 服务暂不可用");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await act(async () => runs[1].resolve({ summary: "稳步推进", risks: ["人手紧"] }));
    expect(bridge.argsOf("analyze_launcher_project")).toEqual([
      { projectId: "p1", year: new Date().getFullYear() },
      { projectId: "p1", year: new Date().getFullYear() },
    ]);
    expect(document.querySelector(".vael-detail-summary")?.textContent).toBe("稳步推进");
    expect(document.querySelector(".vael-detail-section h2")?.textContent).toBe("需要留意");
  });
});
