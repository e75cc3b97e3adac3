import { StrictMode, useEffect } from "react";
import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onNativeEvent } from "./nativeEvents";
import { installMockBridge, removeMockBridge, type MockBridge } from "./testing/mockBridge";

let bridge: MockBridge;

beforeEach(() => {
  bridge = installMockBridge();
});

afterEach(() => {
  removeMockBridge();
  vi.restoreAllMocks();
});

function Listener({ onPayload }: { onPayload: (p: unknown) => void }) {
  useEffect(() => onNativeEvent("component-window-set-changed", onPayload), [onPayload]);
  return null;
}

function fire(event: string, payload: unknown) {
  act(() => {
    void bridge.fire(event, payload);
  });
}

describe("onNativeEvent", () => {
  it("shares one native subscription between two page parts under StrictMode", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(
      <StrictMode>
        <Listener key="a" onPayload={first} />
        <Listener key="b" onPayload={second} />
      </StrictMode>,
    );
    await act(async () => {});
    expect(bridge.subscribe).toHaveBeenCalledTimes(1);
    expect(bridge.subscribe.mock.calls[0][0]).toBe("component-window-set-changed");

    fire("component-window-set-changed", { labels: ["main"] });
    expect(first).toHaveBeenCalledTimes(1);
    expect(first).toHaveBeenCalledWith({ labels: ["main"] });
    expect(second).toHaveBeenCalledTimes(1);

    // Removing one handler leaves the other working.
    view.rerender(
      <StrictMode>
        <Listener key="b" onPayload={second} />
      </StrictMode>,
    );
    fire("component-window-set-changed", 2);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenLastCalledWith(2);
    expect(bridge.subscribe).toHaveBeenCalledTimes(1);
  });

  it("re-dispatches the payload as the window event fesk-native:{name}", async () => {
    const seen = vi.fn();
    window.addEventListener("fesk-native:shortcuts-changed", (e) => seen((e as CustomEvent).detail));
    onNativeEvent("shortcuts-changed", () => {});
    await Promise.resolve();
    fire("shortcuts-changed", "[]");
    expect(seen).toHaveBeenCalledWith("[]");
  });

  it("tries again after a failed subscription and reports it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.subscribe.mockImplementationOnce(() => Promise.reject("bridge not ready"));
    onNativeEvent("task-details-updated", () => {});
    await act(async () => {});
    expect(error).toHaveBeenCalledWith("原生事件监听未就绪：task-details-updated", "bridge not ready");

    const handler = vi.fn();
    onNativeEvent("task-details-updated", handler);
    await act(async () => {});
    expect(bridge.subscribe).toHaveBeenCalledTimes(2);
    fire("task-details-updated", { componentId: "c" });
    expect(handler).toHaveBeenCalledWith({ componentId: "c" });
  });
});
