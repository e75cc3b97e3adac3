import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import type { AutostartStatus } from "./api";
import { AutostartToggle } from "./AutostartToggle";
import { deferred } from "../../shared/testing/deferred";

let bridge: MockBridge;
const OFF: AutostartStatus = { enabled: false, needsRepair: false, message: "关闭时不会在登录后自动启动。" };
const ON: AutostartStatus = { enabled: true, needsRepair: false, message: "已开启，下次登录时启动。" };
const OUTDATED: AutostartStatus = { enabled: true, needsRepair: true, message: "启动项指向旧版本，请点击修复。" };


const settle = () => act(async () => {});
const toggle = () => screen.getByRole("switch", { name: /开机启动/ });
const line = () => document.querySelector(".vael-detail-autostart-status")?.textContent;

beforeEach(() => (bridge = installMockBridge("vael-detail-settings")));
afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe("AutostartToggle", () => {
  it("sends one change for a double toggle, reports busy, and a focus read started before it loses", async () => {
    const stale = deferred<AutostartStatus>();
    const change = deferred<AutostartStatus>();
    let reads = 0;
    bridge.invoke.mockImplementation((cmd) => {
      if (cmd === "autostart_status") return ++reads === 1 ? Promise.resolve(OFF) : stale.promise;
      if (cmd === "autostart_set") return change.promise;
      return Promise.resolve(null);
    });
    const onBusy = vi.fn();
    render(<AutostartToggle onBusy={onBusy} />);
    await settle();
    expect(line()).toBe(OFF.message);
    expect(toggle()).toHaveProperty("checked", false);

    fireEvent(window, new Event("focus"));
    fireEvent.click(toggle());
    fireEvent.click(toggle());
    await settle();
    expect(bridge.argsOf("autostart_set")).toEqual([{ enabled: true }]);
    expect(onBusy.mock.calls).toEqual([[true]]);
    expect(line()).toBe("正在更新启动设置…");

    await act(async () => change.resolve(ON));
    await act(async () => stale.resolve(OFF));
    expect(line()).toBe(ON.message);
    expect(toggle()).toHaveProperty("checked", true);
    expect(onBusy.mock.calls).toEqual([[true], [false]]);
  });

  it("re-reads after a failed change and shows both, and repairs an outdated item", async () => {
    const answers: Record<string, () => Promise<unknown>> = {
      autostart_status: async () => OUTDATED,
      autostart_set: async () => {
        throw "系统未接受登录项变更，请在系统设置的登录项中检查";
      },
    };
    bridge.invoke.mockImplementation((cmd) => answers[cmd]?.() ?? Promise.resolve(null));
    render(<AutostartToggle onBusy={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "修复启动项" }));
    await settle();
    expect(bridge.argsOf("autostart_set")).toEqual([{ enabled: true }]);
    expect(screen.getByRole("alert").textContent).toBe("系统未接受登录项变更，请在系统设置的登录项中检查");
    expect(line()).toBe(OUTDATED.message);
    expect(bridge.argsOf("autostart_status")).toHaveLength(2);
  });

  it("offers to read again when the first read fails or answers nothing", async () => {
    let answer: () => Promise<unknown> = async () => null;
    bridge.invoke.mockImplementation((cmd) => (cmd === "autostart_status" ? answer() : Promise.resolve(null)));
    render(<AutostartToggle onBusy={() => {}} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("启动状态暂不可用重新读取");
    expect(toggle()).toHaveProperty("disabled", true);
    expect(line()).toBe("正在读取启动状态…");

    answer = async () => ON;
    fireEvent.click(screen.getByRole("button", { name: "重新读取" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(toggle()).toHaveProperty("checked", true);
  });
});
