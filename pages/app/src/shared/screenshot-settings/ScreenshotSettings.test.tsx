import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { ScreenshotSettings } from "./ScreenshotSettings";

afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe("screenshot settings", () => {
  it("shows the heading and three capture buttons and asks for no permission status", async () => {
    const bridge = installMockBridge("vael-detail-settings-main");
    render(<ScreenshotSettings />);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(screen.getByRole("heading").textContent).toBe("截屏");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["区域截屏", "窗口截屏", "当前屏幕"]);
    await act(async () => void fireEvent.click(screen.getByText("窗口截屏")));
    expect(bridge.invoke.mock.calls.map(([cmd, args]) => [cmd, args])).toEqual([["screenshot_start", { mode: "window" }]]);
  });

  it("ignores a second press while a start runs and shows a failed start", async () => {
    const bridge = installMockBridge("vael-detail-settings-main");
    let fail = (_: string) => {};
    bridge.invoke.mockImplementation(() => new Promise((_, reject) => (fail = reject)));
    render(<ScreenshotSettings />);
    fireEvent.click(screen.getByText("区域截屏"));
    fireEvent.click(screen.getByText("当前屏幕"));
    expect(bridge.argsOf("screenshot_start")).toEqual([{ mode: "region" }]);
    await act(async () => fail("截图服务暂不可用"));
    expect(screen.getByRole("alert").textContent).toBe("截图服务暂不可用");
    expect(screen.getByText("当前屏幕").hasAttribute("disabled")).toBe(false);
  });
});
