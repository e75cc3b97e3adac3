import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge } from "../../shared/testing/mockBridge";
import ScreenshotPin, { zoomStep } from "./ScreenshotPin";

afterEach(() => {
  cleanup();
  removeMockBridge();
  window.history.replaceState(null, "", "/");
});

describe("pin zoom", () => {
  const base = { width: 400, height: 300 };
  it.each([
    ["stays at the lower limit", 0.3, 1 / 1.15, 0.3],
    ["stops at the upper limit", 2.4, 1.15, 2.5],
    ["steps in", 1, 1.15, 1.15],
  ])("%s", (_, factor, step, expected) => {
    expect(zoomStep(factor, step, base).factor).toBeCloseTo(expected);
  });

  it("never makes the window smaller than 180 × 100", () => {
    expect(zoomStep(1, 1 / 1.15, { width: 160, height: 100 })).toMatchObject({ width: 180, height: 100 });
  });
});

describe("pin page", () => {
  it("shows the failure of a pin that is gone and no image", async () => {
    window.history.replaceState(null, "", "/?view=screenshot-pin&id=p9");
    const bridge = installMockBridge("screenshot-pin-p9");
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "screenshot_pin_image" ? Promise.reject("贴图已关闭") : Promise.resolve(null),
    );
    render(<ScreenshotPin />);
    await act(async () => {});
    expect(bridge.argsOf("screenshot_pin_image")).toEqual([{ id: "p9" }]);
    expect(screen.getByRole("alert").textContent).toBe("贴图已关闭");
    expect(screen.queryByAltText("截图贴图")).toBeNull();
  });

  it("drops a second zoom while the first resize runs, then shows the rounded factor", async () => {
    window.history.replaceState(null, "", "/?view=screenshot-pin&id=p1");
    const bridge = installMockBridge("screenshot-pin-p1");
    let resolveResize = () => {};
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "plugin:window|set_size"
        ? new Promise<null>((resolve) => (resolveResize = () => resolve(null)))
        : Promise.resolve("data:image/png;base64,AA=="),
    );
    render(<ScreenshotPin />);
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("放大贴图"));
    fireEvent.click(screen.getByLabelText("放大贴图"));
    expect(bridge.argsOf("plugin:window|set_size")).toHaveLength(1);
    await act(async () => resolveResize());
    expect(screen.getByText("115%")).toBeTruthy();
  });

  it("follows a resize by the window manager: the label and the next step start from the real size", async () => {
    window.history.replaceState(null, "", "/?view=screenshot-pin&id=p2");
    const bridge = installMockBridge("screenshot-pin-p2");
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "screenshot_pin_image" ? Promise.resolve("data:image/png;base64,AA==") : Promise.resolve(null),
    );
    const resize = (width: number, height: number) =>
      act(() => {
        Object.assign(window, { innerWidth: width, innerHeight: height });
        window.dispatchEvent(new Event("resize"));
      });
    resize(400, 300);
    render(<ScreenshotPin />);
    await act(async () => {});
    fireEvent.load(screen.getByAltText("截图贴图"));

    resize(600, 460);
    expect(screen.getByText("150%")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("放大贴图"));
    await act(async () => {});
    const [asked] = bridge.argsOf("plugin:window|set_size") as { value: { width: number; height: number } }[];
    expect(asked.value.width).toBeCloseTo(400 * 1.5 * 1.15);
    expect(asked.value.height).toBeCloseTo(300 * 1.5 * 1.15);
    expect(screen.getByText("173%")).toBeTruthy();
    // The window's answer to that step leaves the factor as stepped.
    resize(690, 517.5);
    expect(screen.getByText("173%")).toBeTruthy();
  });
});
